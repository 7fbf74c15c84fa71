// pidmeter-serve's live page in Debian's chromium, headless: the server
// runs under the demux emulator in real time on the stream writer's five
// services, then the writer's second stream (a zap), then nothing, on two
// tuners (adapter0's demux, which goes away at the end, and adapter1's).
//
//   node live_page_test.mjs PIDMETER_SERVE LIBDEMUX_EMU TS_WRITER OUT_DIR
//
// The screenshots go into OUT_DIR (their paths are printed); with
// PIDMETER_DOCS_SCREENSHOTS=DIR the desktop and phone views go there too
// as live-page.png and live-page-phone.png (the README's).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {decodePng} from './png.mjs';
import {PATIENCE_MS, freePort, sleep, startServe, stop, waitFor, writeStream} from './processes.mjs';
import {Browser} from './webdriver.mjs';

const [SERVE, EMULATOR, WRITER, OUT] = process.argv.slice(2);
if (!OUT) throw new Error('usage: live_page_test.mjs PIDMETER_SERVE LIBDEMUX_EMU TS_WRITER OUT_DIR');

const MUX_RATE = 7520000;
const FIRST_MS = 500;       // stream A from here (the filter is set by then)
const FIRST_SECONDS = 30;   // A's length
const ZAP_MS = FIRST_MS + FIRST_SECONDS * 1000;  // stream B from here
const SECOND_SECONDS = 8;   // B's length; nothing comes after it
const QUIET_MS = ZAP_MS + SECOND_SECONDS * 1000;
const UNPLUG_MS = QUIET_MS + 6000;  // the adapter goes away
// Every stream PID of the five services a rate (bytes a second).
const FIRST_PIDS = ['256:100000:video', '257:24000:audio', '258:18400:teletext', '259:12500:other',
                    '260:24000:audio', '512:150000:video', '513:16000:audio', '514:24000:audio',
                    '768:120000:video', '769:16000:audio', '770:24000:audio', '1024:24000:audio',
                    '1025:24000:audio', '1280:12500:other', '1281:12500:other', '1282:60000:video'];
const SECOND_PIDS = ['2560:100000:video', '2561:24000:audio', '2562:18400:teletext',
                     '2576:120000:video', '2577:16000:audio', '2592:24000:audio'];
// What the page may load: its own origin's files alone (and the icon the
// browser asks for on its own, answered without one).
const ASSETS = ['/', '/live.css', '/live.js', '/uplot.css', '/uplot.js', '/live.json',
                '/history.json', '/favicon.ico'];
const SERIES_COLOUR = [0x3b, 0x7d, 0xd8];  // the first PID's line (live.js)

let dir;
let serve;
let browser;
let origin;
let openedAt;  // when the emulator's clock started: the first open of the demux
let firstRates;
let firstMap;

// The first tuner's groups as the page shows them: heading, rows and the
// state line; `index` another tuner's.
function shown(index = 0) {
  return browser.run((at) => ({
    state: document.querySelectorAll('.tuner')[at].querySelector('.state').textContent,
    groups: [...document.querySelectorAll('.tuner')[at].querySelectorAll('.groups section')].map((s) => {
      const heads = [...s.querySelectorAll('thead th')].map((th) => th.textContent);
      const cell = (r, head) => r.cells[heads.indexOf(head)].textContent;
      return {
        name: s.querySelector('h3 span').textContent,
        rows: [...s.querySelectorAll('tbody tr')].map((r) => ({
          pid: Number(r.dataset.pid), kind: cell(r, 'kind'), now: cell(r, 'now'),
        })),
      };
    }),
  }), index);
}

// Each table as the page shows it: the heads, the cells of every row and
// the columns its footer spans.
function tables() {
  return browser.run(() => [...document.querySelector('.tuner').querySelectorAll('.groups table')].map((t) => ({
    heads: [...t.tHead.rows[0].cells].map((c) => c.textContent),
    rows: [...t.tBodies[0].rows].map((r) => ({pid: Number(r.dataset.pid),
                                              cells: [...r.cells].map((c) => c.textContent)})),
    footer: [...t.tFoot.rows[0].cells].reduce((sum, c) => sum + c.colSpan, 0),
  })));
}

// What each head's cell holds of a PID's entry in /live.json: a text as
// it is, or a number (the hex too).
const CELLS = {
  'PID': (entry) => entry.pid,
  'hex': (entry) => entry.pid,
  'kind': (entry) => entry.kind,
  'now': (entry) => entry.kbit_s,
  'low': (entry) => entry.min_kbit_s,
  'high': (entry) => entry.max_kbit_s,
  'avg': (entry) => entry.avg_kbit_s,
  'CC errors': (entry) => entry.continuity_errors,
  'TE errors': (entry) => entry.transport_errors,
  // The counts alone, in the entry's order: "2.3a: 5, 2.5: 1" is "5 1".
  'TR 101 290': (entry) => (entry.tr101290 ? Object.values(entry.tr101290).join(' ') : '–'),
  'scrambled': (entry) => (100 * entry.scrambled_packets) / entry.packets,
  'detail': (entry) => entry.detail,
};

// The cells of a row that do not hold the entry's values, said in words.
// A number may be 1 % off, and 0.05 for its one decimal: the page's last
// poll may be a second older than the entry, and 20 s into a stream a
// rate or an average moves less than that in a second.
function cellsOff(heads, cells, entry) {
  const off = [];
  heads.forEach((head, at) => {
    const value = CELLS[head](entry);
    // A count that rose in the last minute has its mark.
    let cell = cells[at].replace(/^\u25B2 /, '');
    // A PID with no indicator counted (a clean stream's) has an empty
    // cell, compared as text below.
    if (head === 'TR 101 290' && cell !== '–' && value !== '–' && value !== '') {
      // Counts rise between two packets, not once a second as the rates
      // change: the page's, read up to a refresh before the fetch, may lag
      // the fetched ones by a second's events, and is never ahead of them.
      const shown = cell.split(', ').map((part) => Number(part.split(': ')[1]));
      const fetched = value.split(' ').map(Number);
      const lagging = shown.length === fetched.length &&
        shown.every((count, k) => count <= fetched[k] && count >= fetched[k] * 0.9);
      if (!lagging) off.push(head + ' ' + JSON.stringify(cells[at]) + ', not ' + value);
      return;
    }
    const number = Number(cell.replace(/ %$/, ''));  // the hex too: Number('0x0100')
    const near = Math.abs(number - value) <= 0.05 + 1e-9 + Math.abs(value) / 100;
    const same = typeof value === 'string' ? cell === value : near;
    if (!same) off.push(head + ' ' + JSON.stringify(cells[at]) + ', not ' + value);
  });
  return off;
}

// What differs between the page and the writer's plan: every PID of the
// map under its service's name, every PID of the stream at its rate.
function differences(page, rates, map) {
  const problems = [];
  for (const line of map.trim().split('\n')) {
    const [pid, , , , name] = line.split('\t');
    if (name === '-') continue;
    const group = page.groups.find((g) => g.name === name);
    if (!group) problems.push('no group ' + name);
    else if (!group.rows.some((r) => r.pid === Number(pid))) problems.push(name + ' lacks PID ' + pid);
  }
  for (const [pid, rate] of rates) {
    const rows = page.groups.flatMap((g) => g.rows).filter((r) => r.pid === pid);
    if (!rows.length) problems.push('PID ' + pid + ' is not shown');
    for (const row of rows) {
      if (!(Math.abs(Number(row.now) - rate) <= rate / 100)) {
        problems.push('PID ' + pid + ' at ' + row.now + ' kbit/s, not ' + rate.toFixed(1));
      }
    }
  }
  return problems;
}

async function saveScreenshot(name, docsName) {
  const png = await browser.screenshot();
  const file = path.join(OUT, name);
  fs.writeFileSync(file, png);
  console.log('screenshot: ' + file);
  const docs = process.env.PIDMETER_DOCS_SCREENSHOTS;
  if (docs && docsName) fs.copyFileSync(file, path.join(docs, docsName));
  return png;
}

before(async () => {
  fs.mkdirSync(OUT, {recursive: true});
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pidmeter-browser-'));
  const map = path.join(dir, 'map');
  firstRates = writeStream(WRITER, path.join(dir, 'a.ts'), FIRST_SECONDS, MUX_RATE,
                           ['--map-out', map, ...FIRST_PIDS]);
  firstMap = fs.readFileSync(map, 'utf8');
  writeStream(WRITER, path.join(dir, 'b.ts'), SECOND_SECONDS, MUX_RATE,
              ['--tables-set', '2', ...SECOND_PIDS]);
  const port = await freePort();
  origin = 'http://127.0.0.1:' + port;
  serve = startServe(SERVE, EMULATOR, dir, port,
                     'mode real\nnode /dev/dvb/adapter0/demux0\n' +
                     `ts ${dir}/a.ts muxrate ${MUX_RATE} every 2 start ${FIRST_MS}\n` +
                     `ts ${dir}/b.ts muxrate ${MUX_RATE} every 2 start ${ZAP_MS}\n` +
                     'node /dev/dvb/adapter1/demux0\n' +
                     `unplug /dev/dvb/adapter0/demux0 ${UNPLUG_MS}\n`,
                     ['0', '0', '1', '0']);
  await waitFor('the demux open', () => serve.callLog().includes('open /dev/dvb/adapter0/demux0'),
                PATIENCE_MS, 10);
  openedAt = Date.now();
  await waitFor('pidmeter-serve to listen', async () => {
    try {
      return (await fetch(origin + '/metrics')).ok;
    } catch {
      return false;
    }
  });
  browser = await Browser.start(dir, 1280, 1000);
  await browser.log('performance');  // the browser's own start page before ours
  await browser.open(origin + '/');
});

after(async () => {
  let code = 0;
  let err = '';
  try {
    if (browser) await browser.stop();
  } finally {
    if (serve) {
      code = await stop(serve);
      err = serve.failure ? String(serve.failure) : fs.readFileSync(path.join(dir, 'serve.err'), 'utf8');
    }
    if (dir) fs.rmSync(dir, {recursive: true, force: true});
  }
  assert.equal(code, 0, 'pidmeter-serve ended with ' + code + ': ' + err);
});

test('every PID under its service, at the writer\'s rate within 1 %', async () => {
  let problems = [];
  await waitFor('the writer\'s PIDs and rates on the page', async () => {
    problems = differences(await shown(), firstRates, firstMap);
    return problems.length === 0;
  }, FIRST_SECONDS * 1000 - 5000, 250).catch((e) => {
    throw new Error(e.message + ':\n' + problems.join('\n'));
  });
});

test('values change, the layout stays', async () => {
  const layout = () => browser.run(() => [...document.querySelectorAll('.tuner, .groups section, th, td')]
    .map((e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); }));
  const drawn = () => browser.run(() => [...document.querySelectorAll('canvas')].map((c) => c.toDataURL()));
  const before = await layout();
  const charts = await drawn();
  await sleep(2500);
  assert.notDeepEqual(await drawn(), charts, 'the charts stood still for 2.5 s');
  assert.deepEqual(await layout(), before);
});

// Each tuner in turn, by its numbers, its reception first in its part and
// above its groups; both carry the same stream, so the same groups.
test('each tuner in turn, its reception at the top of its part', async () => {
  const parts = await browser.run(() => [...document.querySelectorAll('.tuner')].map((part) => ({
    heading: part.querySelector('h2').textContent,
    first: part.querySelector('dl dt').textContent,
    reception: part.querySelector('.reception').textContent,
    above: Boolean(part.querySelector('dl').compareDocumentPosition(part.querySelector('.groups')) &
                   Node.DOCUMENT_POSITION_FOLLOWING),
  })));
  assert.deepEqual(parts.map((part) => part.heading), ['Adapter 0, demux 0', 'Adapter 1, demux 0']);
  for (const part of parts) {
    assert.equal(part.first, 'Reception');
    assert.ok(part.above, part.heading + ': the reception is not above the groups');
    assert.notEqual(part.reception, '–', part.heading);
  }
  const names = async (index) => (await shown(index)).groups.map((group) => group.name);
  assert.deepEqual(await names(1), await names(0));
});

test('dark when the system is dark', async () => {
  const colours = () => browser.run(() => [getComputedStyle(document.body).backgroundColor,
                                           getComputedStyle(document.body).color]);
  const light = await colours();
  await browser.devtools('Emulation.setEmulatedMedia',
                         {features: [{name: 'prefers-color-scheme', value: 'dark'}]});
  await sleep(1500);
  const dark = await colours();
  await saveScreenshot('live-page-dark.png');
  await browser.devtools('Emulation.setEmulatedMedia', {features: []});
  const brightness = (css) => css.match(/\d+/g).slice(0, 3).reduce((sum, c) => sum + Number(c), 0);
  assert.ok(brightness(light[0]) > 600 && brightness(light[1]) < 200, 'light: ' + light);
  assert.ok(brightness(dark[0]) < 200 && brightness(dark[1]) > 600, 'dark: ' + dark);
});

test('the keyboard reaches every group', async () => {
  await browser.run(() => document.activeElement.blur());
  const names = (await shown()).groups.map((g) => g.name);
  const reached = [];
  for (let k = 0; k < names.length * 2; k++) {
    await browser.keys('\uE004');
    reached.push(await browser.run(() => {
      const s = document.activeElement.closest('section');
      return s ? s.querySelector('h3 span').textContent : '';
    }));
  }
  assert.deepEqual([...new Set(reached.filter((n) => n))], names);
});

// Above the groups, every indicator of the stream by its name, its count
// one of those /live.json gave around the page's last poll.
test('the stream\'s TR 101 290 indicators at the top', async () => {
  const counts = async () => (await (await fetch(origin + '/live.json')).json()).tuners[0].stream.tr101290;
  let seen = [];
  await waitFor('the indicators as /live.json counts them', async () => {
    const before = await counts();
    await sleep(1200);
    seen = await browser.run(() => [...document.querySelector('.tuner .tr').children].map((li) => [li.dataset.name, li.textContent]));
    const after = await counts();
    return seen.length === Object.keys(after).length && seen.every(([name, text], at) => {
      const shown = Number(text.slice(text.lastIndexOf(': ') + 2));
      return name === Object.keys(after)[at] && before[name] <= shown && shown <= after[name];
    });
  }, 4000).catch((e) => {
    throw new Error(e.message + ': ' + JSON.stringify(seen));
  });
});

test('a cell under every head, a PID\'s cells its values in /live.json', async () => {
  const pages = await tables();
  assert.ok(pages.length > 1, pages.length + ' tables');
  for (const table of pages) {
    assert.deepEqual(table.heads, Object.keys(CELLS));
    assert.equal(table.footer, table.heads.length);
    for (const row of table.rows) assert.equal(row.cells.length, table.heads.length, 'PID ' + row.pid);
  }
  // 20 s into stream A the video's lowest second (its first, cut short),
  // its average and its highest lie apart, so two columns swapped show; a
  // fault fails within 5 s, before the zap.
  await sleep(openedAt + ZAP_MS - 10000 - Date.now());
  let off = [];
  await waitFor('PID 256\'s cells to be its /live.json values', async () => {
    const entry = (await (await fetch(origin + '/live.json')).json()).tuners[0].pids.find((p) => p.pid === 256);
    const table = (await tables())[0];
    const row = table.rows.find((r) => r.pid === 256);
    off = row ? cellsOff(table.heads, row.cells, entry) : ['no row'];
    return off.length === 0;
  }, 5000).catch((e) => {
    throw new Error(e.message + ': ' + off.join(', '));
  });
});

// Opened anew late in stream A, the page draws the seconds the server kept
// at once: the first PID's line spans them before the second poll.
test('the chart is drawn, the kept seconds at once', async () => {
  await sleep(openedAt + ZAP_MS - 6000 - Date.now());
  const kept = (Date.now() - openedAt - FIRST_MS) / 1000;
  const span = (await (await fetch(origin + '/history.json')).json()).seconds;
  await browser.open(origin + '/');
  const box = await waitFor('a chart', () => browser.run(() => {
    const c = document.querySelector('.groups section canvas');
    if (!c) return null;
    const r = c.getBoundingClientRect();
    return {x: r.x * devicePixelRatio, y: r.y * devicePixelRatio,
            w: r.width * devicePixelRatio, h: r.height * devicePixelRatio};
  }), PATIENCE_MS, 20);
  const image = decodePng(await saveScreenshot('live-page-desktop.png', 'live-page.png'));
  const columns = new Set();
  let other = 0;
  const background = image.at(Math.floor(box.x) + 1, Math.floor(box.y) + 1);
  for (let y = Math.ceil(box.y); y < Math.min(image.height, box.y + box.h); y++) {
    for (let x = Math.ceil(box.x); x < Math.min(image.width, box.x + box.w); x++) {
      const pixel = image.at(x, y);
      const off = (colour) => pixel.reduce((sum, c, k) => sum + Math.abs(c - colour[k]), 0);
      if (off(SERIES_COLOUR) < 40) columns.add(x);
      else if (off(background) > 40) other++;
    }
  }
  // The chart's width is the history's span; half the kept seconds will do.
  const seconds = (columns.size * span) / box.w;
  console.log('the chart showed ' + seconds.toFixed(1) + ' s of ' + kept.toFixed(1) + ' s at once');
  assert.ok(seconds > kept / 2, 'the first PID\'s line spans ' + seconds.toFixed(1) + ' s of ' +
            kept.toFixed(1) + ' s kept');
  assert.ok(other > box.w, 'axes and other lines: ' + other + ' pixels');
  // At a phone's width the page fits the screen (a wide table scrolls in
  // its own box) and the rate now is in sight.
  await browser.setSize(412, 915);
  await sleep(1500);
  await saveScreenshot('live-page-phone.png', 'live-page-phone.png');
  const phone = await browser.run(() => ({
    width: innerWidth,
    page: document.documentElement.scrollWidth,
    now: [...document.querySelectorAll('.groups thead th')].find((th) => th.textContent === 'now')
      .getBoundingClientRect().right,
  }));
  await browser.setSize(1280, 1000);
  assert.ok(phone.page <= phone.width, 'the page is ' + phone.page + ' px wide on ' + phone.width);
  assert.ok(phone.now <= phone.width, 'the rate now ends at ' + phone.now + ' px of ' + phone.width);
});

test('a zap shows the new service within 2 s', async () => {
  await sleep(openedAt + ZAP_MS - Date.now());
  await waitFor('Kanal Zwei on the page', async () =>
    (await shown()).groups.some((g) => g.name === 'Kanal Zwei' && g.rows.some((r) => r.pid === 2560)),
  PATIENCE_MS, 50);
  const after = Date.now() - (openedAt + ZAP_MS);
  console.log('Kanal Zwei came ' + after + ' ms after the zap');
  assert.ok(after <= 2000, 'Kanal Zwei came ' + after + ' ms after the zap');
});

test('the stream\'s end shows as quiet', async () => {
  await waitFor('the quiet stream on the page', async () => /quiet/.test((await shown()).state));
});

test('the demux going away shows, on its tuner alone', async () => {
  await sleep(openedAt + UNPLUG_MS - Date.now());
  await waitFor('the demux down on the page', async () => /demux is down/.test((await shown()).state));
  assert.match((await shown(1)).state, /quiet/);
});

test('nothing comes from another origin, and the console has no error', async () => {
  const requests = (await browser.log('performance'))
    .map((entry) => JSON.parse(entry.message).message)
    .filter((m) => m.method === 'Network.requestWillBeSent')
    // the browser's own pages (its start page) are not the page's doing
    .filter((m) => !m.params.documentURL.startsWith('chrome:'))
    .map((m) => m.params.request.url);
  assert.ok(requests.length > ASSETS.length, requests.join('\n'));
  for (const url of requests) {
    assert.ok(url.startsWith(origin + '/'), 'requested ' + url);
    assert.ok(ASSETS.includes(new URL(url).pathname), 'requested ' + url);
  }
  const errors = (await browser.log('browser')).filter((e) => e.level === 'SEVERE');
  assert.deepEqual(errors, []);
});

// pidmeter-serve's live page: polls /live.json once a second and draws each
// group of PIDs (a service, the PIDs of no service, the PIDs no table names)
// as a chart of the last ten minutes and a table. /history.json fills the
// charts when the page opens and after a pause of more than a minute.
'use strict';
(() => {
  const SECONDS = 600;
  const HEIGHT = 180;
  const COLORS = ['#3b7dd8', '#d9482b', '#2e9e52', '#e08a00', '#8f5bd1', '#1aa3b0',
                  '#c2458f', '#7a8b1c', '#8c6239', '#6b7280'];
  // As pidmeter-label has them: the PID, its rates, what it carries; the
  // detail last, where a phone's narrow screen cuts it.
  const HEADS = ['PID', 'hex', 'kind', 'now', 'low', 'high', 'avg', 'CC errors', 'scrambled',
                 'detail'];
  const $ = (id) => document.getElementById(id);
  const groups = new Map();  // key: {section, box, body, foot, rows, plot, sig}
  let xs = [];               // seconds on the wall clock, oldest first
  let hist = new Map();      // pid: kbit/s per second of xs, null where not seen
  let last = -1;             // the server's index of the newest second of xs

  const rate = (v) => (v == null ? '–' : v.toFixed(1));
  const clock = (t) => new Date(t * 1000).toTimeString().slice(0, 5);
  const hex = (p) => '0x' + p.toString(16).toUpperCase().padStart(4, '0');

  function el(tag, parent, text, attrs) {
    const e = document.createElement(tag);
    if (text != null) e.textContent = text;
    for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(e);
    return e;
  }

  async function get(path) {
    const r = await fetch(path, {cache: 'no-store'});
    if (!r.ok) throw new Error(path + ': ' + r.status);
    return r.json();
  }

  async function loadHistory() {
    const h = await get('/history.json');
    const n = Math.max(0, ...h.pids.map((p) => p.kbit_s.length));
    const base = Date.now() / 1000 - h.second;
    xs = Array.from({length: n}, (_, i) => base + h.second - n + 1 + i);
    hist = new Map(h.pids.map((p) => [p.pid, Array(n - p.kbit_s.length).fill(null).concat(p.kbit_s)]));
    last = h.second;
  }

  // Appends the seconds after `last` up to `second`: the live value for
  // the newest, nothing for the ones the poll missed.
  function advance(second, rates) {
    const base = xs.length ? xs[xs.length - 1] - last : Date.now() / 1000 - second;
    for (const p of rates.keys()) if (!hist.has(p)) hist.set(p, Array(xs.length).fill(null));
    for (let s = last + 1; s <= second; s++) {
      xs.push(base + s);
      for (const [p, a] of hist) a.push(s === second && rates.has(p) ? rates.get(p) : null);
    }
    last = second;
    const cut = xs.length - SECONDS;
    if (cut > 0) {
      xs.splice(0, cut);
      for (const [p, a] of hist) {
        a.splice(0, cut);
        if (a.every((v) => v == null)) hist.delete(p);
      }
    }
  }

  function series(pids) {
    return [xs].concat(pids.map((p) => hist.get(p) || Array(xs.length).fill(null)));
  }

  function makeChart(g, pids) {
    if (g.plot) g.plot.destroy();
    const css = getComputedStyle(document.body);
    const axis = {
      stroke: css.getPropertyValue('--fg').trim(),
      grid: {stroke: css.getPropertyValue('--grid').trim(), width: 1},
      ticks: {stroke: css.getPropertyValue('--grid').trim(), width: 1},
    };
    g.plot = new uPlot({
      width: g.box.clientWidth || 300,
      height: HEIGHT,
      legend: {show: false},
      cursor: {show: false},
      scales: {
        x: {time: true, range: () => (xs.length ? [xs[xs.length - 1] - SECONDS + 1, xs[xs.length - 1]] : [0, 1])},
        y: {range: (u, lo, hi) => [0, hi > 0 ? hi * 1.1 : 1]},
      },
      axes: [Object.assign({incrs: [60, 120, 300, 600], values: (u, t) => t.map(clock)}, axis),
             Object.assign({size: 60}, axis)],
      series: [{}].concat(pids.map((p, i) => ({
        label: String(p), stroke: COLORS[i % COLORS.length], width: 1.5, spanGaps: true,
      }))),
    }, series(pids), g.box);
  }

  function makeGroup(key) {
    const section = el('section', null, null, {tabindex: '0', 'aria-labelledby': key + '-h'});
    section.dataset.key = key;
    const h = el('h2', section, null, {id: key + '-h'});
    const g = {section, sig: '', rows: new Map()};
    g.name = el('span', h, null, {dir: 'auto'});
    g.total = el('span', h, null, {class: 'num total'});
    g.sub = el('p', section, null, {class: 'sub', dir: 'auto'});
    g.box = el('div', section, null, {class: 'chart', role: 'img'});
    // Focusable: a keyboard scrolls a table wider than a phone's screen.
    g.scroll = el('div', section, null, {class: 'scroll', tabindex: '0', role: 'region'});
    const table = el('table', g.scroll);
    g.caption = el('caption', table);
    const head = el('tr', el('thead', table));
    HEADS.forEach((t) => el('th', head, t, {scope: 'col'}));
    g.body = el('tbody', table);
    const foot = el('tr', el('tfoot', table));
    el('th', foot, 'Total', {scope: 'row', colspan: '3'});
    g.foot = el('td', foot, null, {class: 'num'});
    el('td', foot, null, {colspan: '6'});
    return g;
  }

  // Builds the rows and the chart anew when the group's PIDs changed.
  function fill(g, title, pids) {
    const sig = pids.join(',');
    if (g.sig === sig) return;
    g.sig = sig;
    g.body.textContent = '';
    g.rows.clear();
    pids.forEach((p, i) => {
      const tr = el('tr', g.body, null, {'data-pid': String(p)});
      const th = el('th', tr, null, {scope: 'row', class: 'num'});
      el('span', th, null, {class: 'swatch', 'aria-hidden': 'true'}).style.background = COLORS[i % COLORS.length];
      th.appendChild(document.createTextNode(String(p)));
      el('td', tr, hex(p), {class: 'num'});
      g.rows.set(p, [0, 1, 2, 3, 4, 5, 6, 7].map((k) => el('td', tr, null, {class: k && k < 7 ? 'num' : 'text'})));
    });
    const label = 'Rates of the PIDs of ' + title + ' in kbit/s, last 10 minutes';
    g.box.setAttribute('aria-label', label);
    g.caption.textContent = title + ': PIDs, rates in kbit/s';
    g.scroll.setAttribute('aria-label', 'Table of ' + title);
    makeChart(g, pids);
  }

  function update(g, pids, byPid) {
    for (const p of pids) {
      const d = byPid.get(p);
      const cells = g.rows.get(p);
      const share = d && d.packets ? (100 * d.scrambled_packets / d.packets).toFixed(1) + ' %' : '–';
      const text = d ? [d.kind, rate(d.kbit_s), rate(d.min_kbit_s), rate(d.max_kbit_s),
                        rate(d.avg_kbit_s), d.continuity_errors == null ? '–' : String(d.continuity_errors),
                        share, d.detail]
                     : ['not seen', '–', '–', '–', '–', '–', '–', ''];
      text.forEach((t, k) => { if (cells[k].textContent !== t) cells[k].textContent = t; });
    }
    g.plot.setData(series(pids));
  }

  function status(text, bad) {
    const s = $('state');
    if (s.textContent !== text) s.textContent = text;
    s.className = bad ? 'bad' : 'ok';
  }

  function render(d) {
    const dm = d.demux;
    const st = d.stream;
    $('rate').textContent = rate(st.kbit_s) + ' kbit/s';
    $('demux').textContent = (dm.up ? 'up' : 'down') + ', ' + dm.path + (dm.overflows ? ', ' + dm.overflows + ' overflows' : '');
    $('ts').textContent = st.transport_stream_id == null ? '–' : st.transport_stream_id + ', network ' + st.network_id;
    if (!dm.up) status('The demux is down: nothing comes from ' + dm.path + '; trying again every second.', true);
    else if (st.quiet) status('The stream is quiet: no packet for a second or more.', true);
    else status('Live: refreshed every second.', false);

    const byPid = new Map(d.pids.map((p) => [p.pid, p]));
    const sum = (list) => list.reduce((t, p) => t + p.kbit_s, 0);
    const want = d.services.map((s) => ({
      key: 's' + s.id,
      title: s.name || 'Service ' + s.id,
      sub: 'Service ' + s.id + ', PMT PID ' + s.pmt_pid + (s.provider ? ', ' + s.provider : ''),
      pids: s.pids,
      total: s.kbit_s,
    }));
    const other = d.pids.filter((p) => !p.services.length && p.kind);
    const none = d.pids.filter((p) => !p.services.length && !p.kind);
    if (other.length) want.push({key: 'other', title: 'PIDs of no service', sub: 'Named by the tables, listed by no service', pids: other.map((p) => p.pid), total: sum(other)});
    if (none.length) want.push({key: 'none', title: 'PIDs no table names', sub: 'In the stream, named by no table', pids: none.map((p) => p.pid), total: sum(none)});

    const main = $('groups');
    const keep = new Set(want.map((w) => w.key));
    for (const [k, g] of groups) {
      if (!keep.has(k)) { g.plot && g.plot.destroy(); g.section.remove(); groups.delete(k); }
    }
    want.forEach((w, i) => {
      let g = groups.get(w.key);
      if (!g) groups.set(w.key, (g = makeGroup(w.key)));
      if (main.children[i] !== g.section) main.insertBefore(g.section, main.children[i] || null);
      if (g.name.textContent !== w.title) { g.name.textContent = w.title; g.sig = ''; }
      g.sub.textContent = w.sub;
      fill(g, w.title, w.pids);
      g.total.textContent = rate(w.total) + ' kbit/s';
      g.foot.textContent = rate(w.total);
      update(g, w.pids, byPid);
    });
  }

  async function poll() {
    try {
      const d = await get('/live.json');
      if (last < 0 || d.second < last || d.second - last > 60) await loadHistory();
      if (d.second > last) advance(d.second, new Map(d.pids.map((p) => [p.pid, p.kbit_s])));
      render(d);
    } catch (e) {
      status('No answer from pidmeter-serve (' + e.message + '); trying again.', true);
    }
  }

  let next = performance.now();
  function tick() {
    poll().finally(() => {
      const now = performance.now();
      next = Math.max(next + 1000, now + 200);
      setTimeout(tick, next - now);
    });
  }

  new ResizeObserver(() => {
    for (const g of groups.values()) if (g.plot) g.plot.setSize({width: g.box.clientWidth, height: HEIGHT});
  }).observe($('groups'));
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    for (const g of groups.values()) g.sig = '';
  });
  tick();
})();

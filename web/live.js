// pidmeter-serve's live page: polls /live.json once a second and shows each
// tuner in turn, its reception at the top of its part, then each group of
// its PIDs (a service, the PIDs of no service, the PIDs no table names) as a
// chart of the seconds the server keeps and a table. /history.json fills
// the charts when the page opens, when a tuner comes and after a pause of
// more than a minute.
'use strict';
(() => {
  const HEIGHT = 180;
  const MINUTE = 60;
  const COLORS = ['#3b7dd8', '#d9482b', '#2e9e52', '#e08a00', '#8f5bd1', '#1aa3b0',
                  '#c2458f', '#7a8b1c', '#8c6239', '#6b7280'];
  const byId = (id) => document.getElementById(id);
  const rate = (value) => (value == null ? '–' : value.toFixed(1));
  const clock = (time) => new Date(time * 1000).toTimeString().slice(0, 5);
  const hex = (pid) => '0x' + pid.toString(16).toUpperCase().padStart(4, '0');
  // TR 101 290's indicators by the document's numbers, for the short texts.
  const CODES = {TS_sync_loss: '1.1', Sync_byte_error: '1.2', PAT_error_2: '1.3', Continuity_count_error: '1.4',
                 PMT_error_2: '1.5', PID_error: '1.6', Transport_error: '2.1', CRC_error: '2.2',
                 PCR_repetition_error: '2.3a', PCR_discontinuity_indicator_error: '2.3b',
                 PCR_accuracy_error: '2.4', PTS_error: '2.5', CAT_error: '2.6'};
  const ROSE = '▲ ';  // beside the colour: a count that rose in the last minute
  const risen = new Map();  // key: {value, at}, at the last rise (ms)
  function rose(key, value) {
    const seen = risen.get(key);
    const now = Date.now();
    if (!seen || value == null) { risen.set(key, {value, at: -Infinity}); return false; }
    if (value > seen.value) seen.at = now;
    seen.value = value;
    return now - seen.at < MINUTE * 1000;
  }
  const pidIndicators = (row) => Object.entries(row.tr101290 || {});
  const sum = (list) => list.reduce((total, entry) => total + entry, 0);
  // As pidmeter-label has them: the PID, its rates, what it carries; the
  // detail last, where a phone's narrow screen cuts it. Each cell's text
  // from the PID's entry in /live.json, {pid} when not seen.
  const COLUMNS = [
    {head: 'PID', class: 'num', cell: (row) => String(row.pid)},
    {head: 'hex', class: 'num', cell: (row) => hex(row.pid)},
    {head: 'kind', class: 'text', cell: (row) => row.kind ?? 'not seen'},
    {head: 'now', class: 'num', cell: (row) => rate(row.kbit_s)},
    {head: 'low', class: 'num', cell: (row) => rate(row.min_kbit_s)},
    {head: 'high', class: 'num', cell: (row) => rate(row.max_kbit_s)},
    {head: 'avg', class: 'num', cell: (row) => rate(row.avg_kbit_s)},
    {head: 'CC errors', class: 'num', cell: (row) => String(row.continuity_errors ?? '–'), count: (row) => row.continuity_errors},
    {head: 'TE errors', class: 'num', cell: (row) => String(row.transport_errors ?? '–'), count: (row) => row.transport_errors},
    {head: 'TR 101 290', class: 'text',
     cell: (row) => (row.tr101290 ? pidIndicators(row).map(([name, value]) => CODES[name] + ': ' + value).join(', ') : '–'),
     title: (row) => pidIndicators(row).map(([name, value]) => name + ' ' + value).join(', '),
     count: (row) => (row.tr101290 ? sum(pidIndicators(row).map((entry) => entry[1])) : null)},
    {head: 'scrambled', class: 'num',
     cell: (row) => (row.packets ? (100 * row.scrambled_packets / row.packets).toFixed(1) + ' %' : '–')},
    {head: 'detail', class: 'text', cell: (row) => row.detail ?? ''},
  ];
  const NOW = COLUMNS.findIndex((column) => column.head === 'now');  // the footer's total below it
  // By "adapter-demux": the tuner's part of the page and its history.
  //   groups   key: {section, box, body, foot, rows, plot, sig}; rows: pid: text nodes
  //   kept     seconds of history: /history.json's
  //   times    seconds on the wall clock, oldest first
  //   history  pid: kbit/s per second of times, null where not seen
  //   last     the server's index of the newest second of times
  const tuners = new Map();
  const tunerKey = (id) => id.adapter + '-' + id.demux;

  function el(tag, parent, text, attrs) {
    const node = document.createElement(tag);
    if (text != null) node.textContent = text;
    for (const name in attrs || {}) node.setAttribute(name, attrs[name]);
    if (parent) parent.appendChild(node);
    return node;
  }

  async function get(path) {
    const answer = await fetch(path, {cache: 'no-store'});
    if (!answer.ok) throw new Error(path + ': ' + answer.status);
    return answer.json();
  }

  function makeTuner(id) {
    const key = 't' + tunerKey(id);
    const part = el('article', null, null, {'aria-labelledby': key + '-h', class: 'tuner'});
    part.dataset.tuner = tunerKey(id);
    el('h2', part, 'Adapter ' + id.adapter + ', demux ' + id.demux, {id: key + '-h'});
    const fields = el('dl', part);
    const field = (term, attrs) => {
      const pair = el('div', fields);
      el('dt', pair, term);
      return el('dd', pair, '–', attrs);
    };
    const tuner = {key, part, groups: new Map(), kept: 0, times: [], history: new Map(), last: -1};
    tuner.reception = field('Reception', {class: 'reception'});
    tuner.rate = field('Stream', {class: 'num rate'});
    tuner.ts = field('Stream id', {class: 'ts'});
    tuner.demux = field('Demux', {class: 'demux'});
    tuner.state = el('p', part, 'Loading…', {class: 'state', role: 'status', 'aria-live': 'polite'});
    tuner.tr = el('ul', part, null, {class: 'tr', 'aria-label': 'TR 101 290, first and second priority: events since the start'});
    tuner.tr.hidden = true;
    tuner.main = el('div', part, null, {class: 'groups'});
    return tuner;
  }

  async function loadHistory() {
    const held = await get('/history.json');
    for (const part of held.tuners) {
      const tuner = tuners.get(tunerKey(part.tuner));
      if (!tuner) continue;
      const length = Math.max(0, ...part.pids.map((entry) => entry.kbit_s.length));
      const base = Date.now() / 1000 - part.second;
      tuner.times = Array.from({length}, (_, index) => base + part.second - length + 1 + index);
      tuner.history = new Map(part.pids.map((entry) => [entry.pid, Array(length - entry.kbit_s.length).fill(null).concat(entry.kbit_s)]));
      tuner.last = part.second;
      tuner.kept = held.seconds;
    }
  }

  // Appends the seconds after the tuner's last up to `second`: the live
  // value for the newest, nothing for the ones the poll missed.
  function advance(tuner, second, rates) {
    const {times, history} = tuner;
    const base = times.length ? times[times.length - 1] - tuner.last : Date.now() / 1000 - second;
    for (const pid of rates.keys()) if (!history.has(pid)) history.set(pid, Array(times.length).fill(null));
    for (let at = tuner.last + 1; at <= second; at++) {
      times.push(base + at);
      for (const [pid, values] of history) values.push(at === second && rates.has(pid) ? rates.get(pid) : null);
    }
    tuner.last = second;
    const cut = times.length - tuner.kept;
    if (cut > 0) {
      times.splice(0, cut);
      for (const [pid, values] of history) {
        values.splice(0, cut);
        if (values.every((value) => value == null)) history.delete(pid);
      }
    }
  }

  function series(tuner, pids) {
    return [tuner.times].concat(pids.map((pid) => tuner.history.get(pid) || Array(tuner.times.length).fill(null)));
  }

  function makeChart(tuner, group, pids) {
    if (group.plot) group.plot.destroy();
    const css = getComputedStyle(document.body);
    const grid = {stroke: css.getPropertyValue('--grid').trim(), width: 1};
    const axis = {stroke: css.getPropertyValue('--fg').trim(), grid, ticks: grid};
    group.plot = new uPlot({
      width: group.box.clientWidth || 300,
      height: HEIGHT,
      legend: {show: false},
      cursor: {show: false},
      scales: {
        // The tuner's history may be loaded anew: its arrays as they are then.
        x: {time: true, range: () => {
          const {times, kept} = tuner;
          return times.length ? [times[times.length - 1] - kept + 1, times[times.length - 1]] : [0, 1];
        }},
        y: {range: (plot, low, high) => [0, high > 0 ? high * 1.1 : 1]},
      },
      axes: [Object.assign({incrs: [1, 2, 5, 10].map((minutes) => minutes * MINUTE),
                            values: (plot, ticks) => ticks.map(clock)}, axis),
             Object.assign({size: 60}, axis)],
      series: [{}].concat(pids.map((pid, index) => ({
        label: String(pid), stroke: COLORS[index % COLORS.length], width: 1.5, spanGaps: true,
      }))),
    }, series(tuner, pids), group.box);
  }

  function makeGroup(key) {
    const section = el('section', null, null, {tabindex: '0', 'aria-labelledby': key + '-h'});
    section.dataset.key = key;
    const heading = el('h3', section, null, {id: key + '-h'});
    const group = {section, sig: '', rows: new Map()};
    group.name = el('span', heading, null, {dir: 'auto'});
    group.total = el('span', heading, null, {class: 'num total'});
    group.sub = el('p', section, null, {class: 'sub', dir: 'auto'});
    group.box = el('div', section, null, {class: 'chart', role: 'img'});
    // Focusable: a keyboard scrolls a table wider than a phone's screen.
    group.scroll = el('div', section, null, {class: 'scroll', tabindex: '0', role: 'region'});
    const table = el('table', group.scroll);
    group.caption = el('caption', table);
    const head = el('tr', el('thead', table));
    COLUMNS.forEach((column) => el('th', head, column.head, {scope: 'col'}));
    group.body = el('tbody', table);
    const foot = el('tr', el('tfoot', table));
    el('th', foot, 'Total', {scope: 'row', colspan: NOW});
    group.foot = el('td', foot, null, {class: 'num'});
    el('td', foot, null, {colspan: COLUMNS.length - NOW - 1});
    return group;
  }

  // Builds the rows and the chart anew when the group's PIDs changed.
  function fill(tuner, group, title, pids) {
    const sig = pids.join(',');
    if (group.sig === sig) return;
    group.sig = sig;
    group.body.textContent = '';
    group.rows.clear();
    pids.forEach((pid, index) => {
      const tr = el('tr', group.body, null, {'data-pid': String(pid)});
      group.rows.set(pid, COLUMNS.map((column, at) => {
        const cell = el(at ? 'td' : 'th', tr, null, at ? {class: column.class} : {scope: 'row', class: column.class});
        if (!at) el('span', cell, null, {class: 'swatch', 'aria-hidden': 'true'}).style.background = COLORS[index % COLORS.length];
        return cell.appendChild(document.createTextNode(''));
      }));
    });
    const minutes = Math.round(tuner.kept / MINUTE);
    group.box.setAttribute('aria-label', 'Rates of the PIDs of ' + title + ' in kbit/s, last ' + minutes + ' minutes');
    group.caption.textContent = title + ': PIDs, rates in kbit/s';
    group.scroll.setAttribute('aria-label', 'Table of ' + title);
    makeChart(tuner, group, pids);
  }

  function update(tuner, group, pids, byPid) {
    for (const pid of pids) {
      const row = byPid.get(pid) || {pid};
      group.rows.get(pid).forEach((text, at) => {
        const column = COLUMNS[at];
        const up = column.count ? rose(tuner.key + ':' + pid + ':' + at, column.count(row)) : false;
        const value = (up ? ROSE : '') + column.cell(row);
        if (text.data !== value) text.data = value;
        text.parentNode.classList.toggle('rose', up);
        if (column.title) text.parentNode.title = column.title(row);
      });
    }
    group.plot.setData(series(tuner, pids));
  }

  function status(line, text, bad) {
    if (line.textContent !== text) line.textContent = text;
    line.classList.toggle('bad', bad);
    line.classList.toggle('ok', !bad);
  }

  // The stream's indicators at the top of its groups; none without the
  // whole stream.
  function indicators(tuner, counts) {
    const list = tuner.tr;
    list.hidden = !counts;
    for (const [name, value] of Object.entries(counts || {})) {
      let item = list.querySelector('[data-name="' + name + '"]');
      if (!item) item = el('li', list, null, {'data-name': name, title: name});
      const up = rose(tuner.key + ':' + name, value);
      const text = (up ? ROSE : '') + CODES[name] + ' ' + name.replace(/_/g, ' ') + ': ' + value;
      if (item.textContent !== text) item.textContent = text;
      item.classList.toggle('rose', up);
      item.classList.toggle('some', value > 0);
    }
  }

  // The front end in a few words: its lock, CNR, strength and tuning.
  function reception(frontend) {
    if (!frontend) return '–';
    if (!frontend.up) return 'no front end at ' + frontend.path;
    const words = [frontend.locked ? 'locked' : 'no lock'];
    if (frontend.cnr_db != null) words.push('CNR ' + frontend.cnr_db.toFixed(1) + ' dB');
    if (frontend.signal_strength_dbm != null) words.push(frontend.signal_strength_dbm.toFixed(1) + ' dBm');
    if (frontend.delivery_system) words.push(frontend.delivery_system + (frontend.modulation ? ' ' + frontend.modulation : ''));
    return words.join(', ');
  }

  function render(tuner, live) {
    const {demux, stream, frontend} = live;
    const show = (node, text) => { if (node.textContent !== text) node.textContent = text; };
    show(tuner.reception, reception(frontend));
    show(tuner.rate, rate(stream.kbit_s) + ' kbit/s');
    show(tuner.demux, (demux.up ? 'up' : 'down') + ', ' + demux.path + (demux.overflows ? ', ' + demux.overflows + ' overflows' : ''));
    show(tuner.ts, stream.transport_stream_id == null ? '–' : stream.transport_stream_id + ', network ' + stream.network_id);
    const line = tuner.state;
    if (!demux.up) status(line, 'The demux is down: nothing comes from ' + demux.path + '; trying again every second.', true);
    else if (frontend && frontend.up && !frontend.locked) status(line, 'No lock: the front end ' + frontend.path + ' has lost the signal.', true);
    else if (stream.quiet) status(line, 'The stream is quiet: no packet for a second or more.', true);
    else status(line, 'Live: refreshed every second.', false);
    indicators(tuner, stream.tr101290);

    const byPid = new Map(live.pids.map((entry) => [entry.pid, entry]));
    const rates = (list) => sum(list.map((entry) => entry.kbit_s));
    const want = live.services.map((service) => ({
      key: tuner.key + '-s' + service.id,
      title: service.name || 'Service ' + service.id,
      sub: 'Service ' + service.id + ', PMT PID ' + service.pmt_pid + (service.provider ? ', ' + service.provider : ''),
      pids: service.pids,
      total: service.kbit_s,
    }));
    const other = live.pids.filter((entry) => !entry.services.length && entry.kind);
    const none = live.pids.filter((entry) => !entry.services.length && !entry.kind);
    if (other.length) want.push({key: tuner.key + '-other', title: 'PIDs of no service', sub: 'Named by the tables, listed by no service', pids: other.map((entry) => entry.pid), total: rates(other)});
    if (none.length) want.push({key: tuner.key + '-none', title: 'PIDs no table names', sub: 'In the stream, named by no table', pids: none.map((entry) => entry.pid), total: rates(none)});

    const main = tuner.main;
    const groups = tuner.groups;
    const keep = new Set(want.map((wish) => wish.key));
    for (const [key, group] of groups) {
      if (!keep.has(key)) { group.plot && group.plot.destroy(); group.section.remove(); groups.delete(key); }
    }
    want.forEach((wish, index) => {
      let group = groups.get(wish.key);
      if (!group) groups.set(wish.key, (group = makeGroup(wish.key)));
      if (main.children[index] !== group.section) main.insertBefore(group.section, main.children[index] || null);
      if (group.name.textContent !== wish.title) { group.name.textContent = wish.title; group.sig = ''; }
      group.sub.textContent = wish.sub;
      fill(tuner, group, wish.title, wish.pids);
      group.total.textContent = rate(wish.total) + ' kbit/s';
      group.foot.textContent = rate(wish.total);
      update(tuner, group, wish.pids, byPid);
    });
  }

  async function poll() {
    try {
      const live = await get('/live.json');
      const page = byId('tuners');
      let stale = false;
      live.tuners.forEach((part, index) => {
        const key = tunerKey(part.tuner);
        if (!tuners.has(key)) tuners.set(key, makeTuner(part.tuner));
        const tuner = tuners.get(key);
        if (page.children[index] !== tuner.part) page.insertBefore(tuner.part, page.children[index] || null);
        stale = stale || tuner.last < 0 || part.second < tuner.last || part.second - tuner.last > MINUTE;
      });
      if (stale) await loadHistory();
      for (const part of live.tuners) {
        const tuner = tuners.get(tunerKey(part.tuner));
        if (part.second > tuner.last) advance(tuner, part.second, new Map(part.pids.map((entry) => [entry.pid, entry.kbit_s])));
        render(tuner, part);
      }
      status(byId('state'), live.tuners.length ? 'Live: ' + live.tuners.length + (live.tuners.length === 1 ? ' tuner' : ' tuners') + ', refreshed every second.'
                                               : 'No tuner yet: pidmeter-serve measures none.', !live.tuners.length);
    } catch (error) {
      status(byId('state'), 'No answer from pidmeter-serve (' + error.message + '); trying again.', true);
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

  const everyGroup = () => [...tuners.values()].flatMap((tuner) => [...tuner.groups.values()]);
  new ResizeObserver(() => {
    for (const group of everyGroup()) if (group.plot) group.plot.setSize({width: group.box.clientWidth, height: HEIGHT});
  }).observe(byId('tuners'));
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    for (const group of everyGroup()) group.sig = '';
  });
  tick();
})();

'use strict';
// CSI live view: listens to the server's "frame" and "counters" events and
// draws the selected station. Everything the page shows is kept in `view`.

const HISTORY = 200;  // heatmap rows: the last records shown per station

const view = {
  stations: new Map(),  // MAC -> {rows: [frame...] newest last, counters}
  selected: null,
  chain: 0,
  paused: false,
  frames: 0,
  counters: null,
  dirty: false,
};
window.liveView = view;

const $ = (id) => document.getElementById(id);

// Viridis-like colour map, 256 entries of [r, g, b].
const COLOURS = (() => {
  const stops = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];
  const table = [];
  for (let i = 0; i < 256; i++) {
    const x = (i / 255) * (stops.length - 1);
    const k = Math.min(Math.floor(x), stops.length - 2);
    const f = x - k;
    table.push(stops[k].map((c, j) => Math.round(c + f * (stops[k + 1][j] - c))));
  }
  return table;
})();

function station(mac) {
  let s = view.stations.get(mac);
  if (!s) {
    s = { rows: [], counters: null };
    view.stations.set(mac, s);
  }
  return s;
}

function onFrame(frame) {
  const s = station(frame.mac);
  s.rows.push(frame);
  if (s.rows.length > HISTORY) s.rows.shift();
  view.frames++;
  if (view.selected === null) selectStation(frame.mac);
  if (frame.mac === view.selected) view.dirty = true;
}

function onCounters(counters) {
  view.counters = counters;
  for (const c of counters.stations) station(c.mac).counters = c;
  if (view.selected === null && counters.stations.length > 0) selectStation(counters.stations[0].mac);
  updateStationList();
  showCounters();
}

function selectStation(mac) {
  view.selected = mac;
  updateStationList();
  updateChains();
  view.dirty = true;
  showCounters();
}

function updateStationList() {
  const select = $('station');
  const macs = [...view.stations.keys()].sort();
  if ([...select.options].map((o) => o.value).join() !== macs.join()) {
    select.replaceChildren(...macs.map((m) => new Option(m, m)));
  }
  if (view.selected !== null) select.value = view.selected;
}

function latest() {
  const s = view.stations.get(view.selected);
  return s && s.rows.length ? s.rows[s.rows.length - 1] : null;
}

function updateChains() {
  const frame = latest();
  const chains = frame ? frame.rx : 1;
  const select = $('chain');
  if (select.options.length !== chains) {
    select.replaceChildren(...Array.from({ length: chains }, (_, i) => new Option(String(i), String(i))));
  }
  if (view.chain >= chains) view.chain = 0;
  select.value = String(view.chain);
}

function text(id, value) {
  const e = $(id);
  const t = value === undefined || value === null ? '-' : String(value);
  if (e.textContent !== t) e.textContent = t;
}

function showCounters() {
  const all = view.counters;
  if (!all) return;
  text('lost', all.lost);
  text('duplicated', all.duplicated);
  text('elapsed', all.elapsed.toFixed(1));
  text('viewers', all.viewers);
  text('frames-dropped', all.frames_dropped);
  const s = view.stations.get(view.selected);
  const c = s && s.counters;
  const frame = latest();
  text('rate', c && c.rate.toFixed(1));
  text('received', c && c.received);
  text('good', c && c.good);
  text('bad', c && c.bad);
  text('bad-checksum', c && c.checksum);
  text('bad-noack', c && c.noack);
  text('bad-read', c && c.read);
  text('bad-ps', c && c.ps);
  text('bad-generic', c && c.generic);
  text('rssi', frame && frame.rssi);
  const body = $('stations').tBodies[0];
  const rows = [...view.stations.entries()].sort().map(([mac, st]) => {
    const tr = document.createElement('tr');
    tr.dataset.mac = mac;
    if (mac === view.selected) tr.className = 'selected';
    const last = st.rows.length ? st.rows[st.rows.length - 1] : null;
    const k = st.counters || {};
    for (const v of [mac, k.rate !== undefined ? k.rate.toFixed(1) : '-', k.received, k.good, k.bad, last && last.rssi]) {
      const td = document.createElement('td');
      td.textContent = v === undefined || v === null ? '-' : String(v);
      tr.appendChild(td);
    }
    tr.addEventListener('click', () => selectStation(mac));
    return tr;
  });
  body.replaceChildren(...rows);
}

const toDb = (a) => 20 * Math.log10(Math.max(a, 1e-3));

function drawHeatmap(rows) {
  const canvas = $('heatmap');
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!rows.length) return;
  const nsc = rows[rows.length - 1].sub.length;
  const usable = rows.filter((r) => r.sub.length === nsc && r.amp.length > view.chain);
  let lo = Infinity;
  let hi = -Infinity;
  for (const r of usable) {
    for (const a of r.amp[view.chain]) {
      const d = toDb(a);
      if (d < lo) lo = d;
      if (d > hi) hi = d;
    }
  }
  if (!(hi > lo)) hi = lo + 1;
  const image = new ImageData(nsc, HISTORY);
  // Columns in subcarrier order, whatever order the record carries them in.
  const sub = rows[rows.length - 1].sub;
  const order = sub.map((x, i) => i).sort((a, b) => sub[a] - sub[b]);
  usable.slice().reverse().forEach((r, y) => {
    const amp = r.amp[view.chain];
    for (let x = 0; x < nsc; x++) {
      const c = COLOURS[Math.round(((toDb(amp[order[x]]) - lo) / (hi - lo)) * 255)];
      const o = (y * nsc + x) * 4;
      image.data[o] = c[0];
      image.data[o + 1] = c[1];
      image.data[o + 2] = c[2];
      image.data[o + 3] = 255;
    }
  });
  const off = document.createElement('canvas');
  off.width = nsc;
  off.height = HISTORY;
  off.getContext('2d').putImageData(image, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(off, 0, 0, canvas.width, canvas.height);
  text('heat-min', lo.toFixed(1) + ' dB');
  text('heat-max', hi.toFixed(1) + ' dB');
}

function drawLine(id, xs, ys, colour) {
  const canvas = $(id);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!ys || !ys.length) return;
  const pad = 30;
  const x0 = Math.min(...xs);
  const x1 = Math.max(...xs);
  let y0 = Math.min(...ys);
  let y1 = Math.max(...ys);
  if (!(y1 > y0)) y1 = y0 + 1;
  const px = (x) => pad + ((x - x0) / Math.max(x1 - x0, 1)) * (canvas.width - 2 * pad);
  const py = (y) => canvas.height - pad / 2 - ((y - y0) / (y1 - y0)) * (canvas.height - pad);
  ctx.strokeStyle = '#999';
  ctx.strokeRect(pad, pad / 2, canvas.width - 2 * pad, canvas.height - pad);
  ctx.fillStyle = '#555';
  ctx.font = '10px sans-serif';
  ctx.fillText(y1.toPrecision(3), 2, pad / 2 + 8);
  ctx.fillText(y0.toPrecision(3), 2, canvas.height - pad / 2);
  ctx.fillText(String(x0), pad, canvas.height - 2);
  ctx.fillText(String(x1), canvas.width - pad - 12, canvas.height - 2);
  ctx.strokeStyle = colour;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  // Points in subcarrier order, whatever order the record carries them in.
  const order = xs.map((x, i) => i).sort((a, b) => xs[a] - xs[b]);
  order.forEach((i, n) => (n ? ctx.lineTo(px(xs[i]), py(ys[i])) : ctx.moveTo(px(xs[i]), py(ys[i]))));
  ctx.stroke();
}

function draw() {
  if (!view.dirty || view.paused) return;
  view.dirty = false;
  const s = view.stations.get(view.selected);
  const rows = s ? s.rows : [];
  updateChains();
  drawHeatmap(rows);
  const frame = latest();
  drawLine('amplitude', frame ? frame.sub : [], frame && frame.amp[view.chain] ? frame.amp[view.chain].map(toDb) : [], '#1f77b4');
  drawLine('phase', frame ? frame.sub : [], frame && frame.phase[view.chain], '#d62728');
}

function connect() {
  const source = new EventSource('events');
  source.addEventListener('open', () => {
    $('conn').textContent = 'live';
    $('conn').className = 'up';
  });
  source.addEventListener('error', () => {
    $('conn').textContent = 'disconnected';
    $('conn').className = 'down';
  });
  source.addEventListener('frame', (e) => {
    if (!view.paused) onFrame(JSON.parse(e.data));
  });
  source.addEventListener('counters', (e) => {
    if (!view.paused) onCounters(JSON.parse(e.data));
  });
}

$('station').addEventListener('change', (e) => selectStation(e.target.value));
$('chain').addEventListener('change', (e) => {
  view.chain = Number(e.target.value);
  view.dirty = true;
});
$('pause').addEventListener('click', () => {
  view.paused = !view.paused;
  $('pause').textContent = view.paused ? 'Resume' : 'Pause';
  view.dirty = true;
});
setInterval(draw, 50);
connect();

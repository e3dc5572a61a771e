// Morvane Live's page: the controls the server describes (from
// morvane-gen's option table and the ranges a run checks), a shaded
// preview, a WebGL view of the heights, and the command line that makes
// the map on the screen.
'use strict';

const live = {
  controls: [],
  settings: {},
  formats: [],
  largestSide: 0,
  inFlight: null,   // the AbortController of the render under way
  timer: 0,
  polling: 0,
  lastMesh: null,
  shown: null,      // the settings of the map on the screen, which the command line describes
  undone: [],       // the settings before each change, the last last (Undo)
  redone: [],       // the settings Undo left, the last last (Redo)
};
window.morvaneLive = live;

const $ = (id) => document.getElementById(id);

async function call(path, body, signal) {
  const init = body === undefined ? {method: 'GET'}
    : {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)};
  if (signal) init.signal = signal;
  const response = await fetch(path, init);
  const kind = response.headers.get('Content-Type') || '';
  if (!response.ok) {
    let message = response.status + ' ' + response.statusText;
    try { message = (await response.json()).error; } catch (e) { /* not JSON */ }
    const error = new Error(message);
    error.status = response.status;
    throw error;
  }
  return kind.startsWith('application/json') && !path.endsWith('/config') ? response.json()
    : {name: nameOf(response), bytes: new Uint8Array(await response.arrayBuffer())};
}

function nameOf(response) {
  const found = /filename="([^"]+)"/.exec(response.headers.get('Content-Disposition') || '');
  return found ? found[1] : 'terrain';
}

function say(text, isError) {
  $('status').textContent = text;
  $('status').classList.toggle('error', !!isError);
}

// --- the controls
function idOf(option) { return option.replace(/^--/, ''); }

function build(description) {
  live.controls = description.controls;
  live.largestSide = description.largest_side;
  live.formats = description.formats;
  live.flags = description.flags || [];
  const form = $('controls');
  form.addEventListener('submit', (e) => e.preventDefault());
  for (const c of live.controls) {
    const box = document.createElement('div');
    box.className = 'control';
    box.id = 'control-' + idOf(c.option);
    const label = document.createElement('label');
    label.textContent = c.label + ' ';
    if (c.unit) label.insertAdjacentHTML('beforeend', '<span class="unit"></span>');
    if (c.unit) label.querySelector('.unit').textContent = '(' + c.unit + ')';
    label.title = c.help || '';
    box.appendChild(label);
    const inputs = document.createElement('div');
    inputs.className = 'inputs';
    box.appendChild(inputs);
    if (c.kind === 'side' || c.kind === 'choice') {
      const select = document.createElement('select');
      select.id = 'c-' + idOf(c.option);
      for (const v of c.choices) select.add(new Option(String(v), String(v)));
      select.value = String(c.start);
      select.addEventListener('change', () => changed(c, c.kind === 'side' ? Number(select.value) : select.value));
      inputs.appendChild(select);
      live.settings[c.option] = c.start;
    } else if (c.kind === 'pair') {
      const on = document.createElement('input');
      on.type = 'checkbox';
      on.id = 'c-' + idOf(c.option) + '-on';
      const lo = numberInput(c, '-lo', 0);
      const hi = numberInput(c, '-hi', 1000);
      const update = () => changed(c, on.checked ? [Number(lo.value), Number(hi.value)] : null);
      for (const e of [on, lo, hi]) e.addEventListener('change', update);
      inputs.append(on, lo, document.createTextNode('to'), hi);
      live.settings[c.option] = null;
    } else {
      const number = numberInput(c, '', c.start);
      inputs.appendChild(number);
      if (c.kind === 'seed') {
        const random = document.createElement('button');
        random.type = 'button';
        random.id = 'seed-random';
        random.textContent = 'random';
        random.addEventListener('click', () => {
          const drawn = new Uint32Array(1);
          crypto.getRandomValues(drawn);
          number.value = String(drawn[0]);
          changed(c, drawn[0]);
        });
        inputs.appendChild(random);
      }
      if (c.kind === 'number') {
        const slider = document.createElement('input');
        slider.type = 'range';
        slider.id = 'slider-' + idOf(c.option);
        inputs.insertBefore(slider, number);
        slider.addEventListener('input', () => { number.value = slider.value; changed(c, Number(slider.value)); });
        number.addEventListener('input', () => { slider.value = number.value; });
      }
      // A seed goes as its digits: JavaScript's numbers are doubles, and a
      // seed past 2^53 would come out another.
      number.addEventListener('change', () => changed(c, c.kind === 'seed' ? number.value.trim() : Number(number.value)));
      live.settings[c.option] = c.start;
    }
    if (c.default !== undefined && c.default !== null) {
      const d = document.createElement('span');
      d.className = 'default';
      d.textContent = ' default ' + c.default;
      label.appendChild(d);
    }
    form.appendChild(box);
  }
  limit(description);
  for (const f of live.formats) $('format').add(new Option(f.name + ' (' + (f.extensions[0] || '') + ')', f.name));
  $('format').value = description.default_format;
  $('format').addEventListener('change', showCommand);
}

function numberInput(c, suffix, value) {
  const input = document.createElement('input');
  input.type = 'number';
  input.id = 'c-' + idOf(c.option) + suffix;
  input.step = 'any';
  input.value = String(value);
  return input;
}

// The sliders' ends from the ranges the run checks, for the map's size.
function limit(description) {
  for (const c of description.controls) {
    const slider = $('slider-' + idOf(c.option));
    const number = $('c-' + idOf(c.option));
    if (!number || !c.range) continue;
    const r = {...c.range, highest: c.range.highest === null ? Infinity : c.range.highest,
               lowest: c.range.lowest === null ? -Infinity : c.range.lowest};
    // The slider's end: the range's, or less where more would spoil the
    // map (the warp's, half the feature size).
    const top = r.slider_highest !== undefined ? r.slider_highest : r.highest;
    // A wide range (the erosion's steps, the erodibility) is typed, not slid.
    const wide = !isFinite(top) || top - r.lowest > 1000 || top <= 0.01;
    const lowest = c.option === '--erode' ? 0 : r.lowest;
    number.min = String(lowest);
    if (isFinite(r.highest)) number.max = String(r.highest);
    if (r.whole) number.step = '1';
    // A whole number above the new highest comes down to it.
    if (r.whole && isFinite(r.highest) && Number(live.settings[c.option]) > r.highest) {
      live.settings[c.option] = r.highest;
      number.value = String(r.highest);
    }
    if (slider) {
      slider.hidden = wide;
      slider.min = String(lowest);
      slider.max = String(isFinite(top) ? (r.highest_taken === false ? top * 0.999 : top) : lowest + 1);
      slider.step = r.whole || top - lowest >= 50 ? '1' : String((top - lowest) / 200);
      slider.value = number.value;
    }
  }
}

async function changed(c, value) {
  const before = live.settings[c.option];
  live.undone.push(JSON.stringify(live.settings));
  if (live.undone.length > 200) live.undone.shift();  // a page kept open all day holds no more
  live.redone = [];
  undoShown();
  live.settings[c.option] = value;
  if (c.option === '--routing') followRouting(before, value);
  keepInAddress();
  if (c.kind === 'side' || c.option === '--feature-size') {
    await followRanges();  // the ranges follow the map: its side, and the octaves its feature size takes
  }
  erosionShown();
  schedule();
}

// The settings in the page's address (its fragment, never sent to the
// server), so that a reload or a shared link gives the same map.
function keepInAddress() {
  history.replaceState(null, '', '#' + encodeURIComponent(JSON.stringify(live.settings)));
}

// The settings an address holds, each set on its control; those the page
// has no control for, or of the wrong kind, are passed over.
function restoreFromAddress() {
  let kept;
  try {
    kept = JSON.parse(decodeURIComponent(location.hash.slice(1)));
  } catch (e) { return; }
  restoreSettings(kept);
}

// The settings a pasted command line or --config JSON gives the page's
// controls (morvane-gen checks them when the map is made); an Error for
// text that is neither, or a map that is not square.
function settingsFromText(text) {
  text = text.trim();
  const given = text.startsWith('{') ? settingsFromRecord(JSON.parse(text)) : settingsFromWords(splitWords(text));
  // What the text does not give is the default, with the routing it gives.
  const routing = given['--routing'] === 'd8' ? 'd8' : 'mfd';
  const kept = {};
  for (const c of live.controls) {
    if (c.option === 'size') continue;
    kept[c.option] = c.defaults ? c.defaults[routing] : c.kind === 'pair' ? null : c.option === '--erode' ? 0 : c.start;
  }
  return Object.assign(kept, given);
}

function settingsFromRecord(record) {
  const at = (path) => path.split('.').reduce((o, k) => (o && typeof o === 'object' ? o[k] : undefined), record);
  const kept = {};
  const width = at('parameters.width');
  const height = at('parameters.height');
  if (width !== undefined) {
    if (width !== height) throw new Error('the page makes square maps, and this record\'s is ' + width + ' × ' + height);
    kept.size = width;
  }
  for (const c of live.controls) {
    if (!c.config_key) continue;
    let value = at(c.config_key);
    if (value === undefined || value === null) continue;
    if (c.kind === 'pair' && typeof value === 'object' && 'low' in value) value = [value.low, value.high];
    if (c.kind === 'seed') value = String(value);
    kept[c.option] = value;
  }
  if (record.wrap === true) kept['--edge'] = 'wrap';
  return kept;
}

// A command line's words, as a POSIX shell splits them (quotes and
// backslashes), no expansion.
function splitWords(text) {
  const words = [];
  let word = null;
  for (let i = 0; i < text.length; ++i) {
    const ch = text[i];
    if (/\s/.test(ch)) { if (word !== null) { words.push(word); word = null; } continue; }
    word = word || '';
    if (ch === "'") {
      const end = text.indexOf("'", i + 1);
      if (end < 0) throw new Error('the command line has an unclosed quote');
      word += text.slice(i + 1, end);
      i = end;
    } else if (ch === '"') {
      let j = i + 1;
      for (; j < text.length && text[j] !== '"'; ++j) word += text[j] === '\\' && j + 1 < text.length ? text[++j] : text[j];
      if (j >= text.length) throw new Error('the command line has an unclosed quote');
      i = j;
    } else if (ch === '\\' && i + 1 < text.length) {
      word += text[++i];
    } else {
      word += ch;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

function settingsFromWords(words) {
  if (words.length && /(^|\/)morvane-(gen|mpi)$/.test(words[0])) words = words.slice(1);
  const kept = {};
  const positional = [];
  for (let i = 0; i < words.length; ++i) {
    const word = words[i];
    if (word === '--') { positional.push(...words.slice(i + 1)); break; }
    if (!word.startsWith('-') || word === '-' || /^-[0-9.]/.test(word)) { positional.push(word); continue; }
    const eq = word.indexOf('=');
    const name = eq > 0 ? word.slice(0, eq) : word;
    if (name === '--wrap') { kept['--edge'] = 'wrap'; continue; }
    if (live.flags.includes(name) || /^-[a-zA-Z]$/.test(name)) continue;
    const value = eq > 0 ? word.slice(eq + 1) : words[++i];
    const c = live.controls.find((x) => x.option === name);
    if (!c || value === undefined) continue;  // another option's value, passed over
    if (c.kind === 'pair') kept[name] = value.split(',').map(Number);
    else if (c.kind === 'choice' || c.kind === 'seed') kept[name] = value;
    else kept[name] = Number(value);
  }
  // OUTPUT WIDTH HEIGHT: the page's map is square.
  if (positional.length >= 3) {
    if (positional[1] !== positional[2]) {
      throw new Error('the page makes square maps, and this command line\'s is ' + positional[1] + ' × ' + positional[2]);
    }
    kept.size = Number(positional[1]);
  }
  return kept;
}

async function restorePasted() {
  let kept;
  try {
    kept = settingsFromText($('paste').value);
  } catch (e) {
    say('the pasted text is neither a command line nor a --config JSON the page reads: ' + e.message, true);
    return;
  }
  live.undone.push(JSON.stringify(live.settings));
  live.redone = [];
  restoreSettings(kept);
  settled();
}

// The ranges for the map's side and feature size (the octaves it takes);
// on a failure the ranges stay.
async function followRanges() {
  try {
    limit(await call('/api/controls?side=' + live.settings.size + '&feature_size=' +
                     Number(live.settings['--feature-size'])));
  } catch (e) { /* the ranges stay */ }
}

// After the settings were set at once (pasted, undone): the buttons, the
// address, the ranges, and the map follow.
async function settled() {
  undoShown();
  keepInAddress();
  await followRanges();
  erosionShown();
  schedule();
}

// Undo and Redo: the settings before the last change, and back; the map
// follows.
async function stepSettings(from, to) {
  if (from.length === 0) return;
  to.push(JSON.stringify(live.settings));
  restoreSettings(JSON.parse(from.pop()));
  settled();
}

function undoShown() {
  $('undo').disabled = live.undone.length === 0;
  $('redo').disabled = live.redone.length === 0;
}

// Each setting of `kept` on its control; those the page has no control
// for, or of the wrong kind, are passed over.
function restoreSettings(kept) {
  if (!kept || typeof kept !== 'object') return;
  for (const c of live.controls) {
    if (!(c.option in kept)) continue;
    const value = kept[c.option];
    const id = 'c-' + idOf(c.option);
    if (c.kind === 'side' || c.kind === 'choice') {
      const select = $(id);
      if (value === null && c.kind === 'choice') {
        select.selectedIndex = 0;  // no choice given: the option's own default, its first
      } else if (![...select.options].some((o) => o.value === String(value))) {
        continue;
      } else {
        select.value = String(value);
      }
    } else if (c.kind === 'pair') {
      if (value !== null && !(Array.isArray(value) && value.length === 2)) continue;
      $(id + '-on').checked = value !== null;
      if (value !== null) { $(id + '-lo').value = String(value[0]); $(id + '-hi').value = String(value[1]); }
    } else {
      if (typeof value !== 'number' && !(c.kind === 'seed' && typeof value === 'string')) continue;
      $(id).value = String(value);
      if ($('slider-' + idOf(c.option))) $('slider-' + idOf(c.option)).value = String(value);
    }
    live.settings[c.option] = value;
  }
}

// A number left at the old routing's default takes the new one's (d8
// erodes at its own erodibility); one the user set stays.
function followRouting(before, after) {
  for (const c of live.controls) {
    if (!c.defaults || !(before in c.defaults) || !(after in c.defaults)) continue;
    if (Number(live.settings[c.option]) !== Number(c.defaults[before])) continue;
    live.settings[c.option] = c.defaults[after];
    const number = $('c-' + idOf(c.option));
    const slider = $('slider-' + idOf(c.option));
    if (number) number.value = String(c.defaults[after]);
    if (slider) slider.value = String(c.defaults[after]);
  }
}

function erosionShown() {
  const eroding = Number(live.settings['--erode'] || 0) > 0;
  for (const c of live.controls) {
    if (c.erosion) $('control-' + idOf(c.option)).classList.toggle('off', !eroding);
  }
  $('show-flow').disabled = !eroding;
}

// The settings the server takes: the erosion's parameters only with steps.
function request() {
  const settings = {size: live.settings.size};
  const eroding = Number(live.settings['--erode'] || 0) > 0;
  for (const c of live.controls) {
    if (c.option === 'size') continue;
    if (c.erosion && !eroding) continue;
    settings[c.option] = live.settings[c.option];
  }
  return settings;
}

// --- rendering: a newer request stops the older one, here and on the server
function schedule() {
  clearTimeout(live.timer);
  live.timer = setTimeout(renderNow, 120);
}

async function renderNow() {
  if (live.inFlight) live.inFlight.abort();
  const controller = new AbortController();
  live.inFlight = controller;
  const side = live.settings.size;
  const wanted = request();
  say('making the ' + side + '² map…');
  $('views').classList.add('pending');  // the controls are ahead of the map until it is drawn
  startPolling();
  try {
    const made = await call('/api/render', {settings: wanted}, controller.signal);
    if (live.inFlight !== controller) return;
    $('preview').src = made.preview;
    wearPreview(made.preview);
    $('flow').src = made.flow || '';
    $('flow').hidden = !(made.flow && $('show-flow').checked);
    live.lastMesh = made.mesh;
    live.shown = wanted;
    live.rendered = (live.rendered || 0) + 1;
    drawMesh(made.mesh);
    $('views').classList.remove('stale', 'pending');
    showProblem(null);
    showCommand();
    if (!$('config').hidden) showConfig();
    say(side + '² in ' + made.seconds.toFixed(2) + ' s');
  } catch (e) {
    if (live.inFlight !== controller) return;  // a newer map was asked for
    // Cancelled or refused: the map on the screen, its command line and its
    // downloads keep the settings it was made with; the stale map is dimmed.
    $('views').classList.remove('pending');
    $('views').classList.add('stale');
    const cancelled = e.name === 'AbortError' || e.status === 409;
    say((cancelled ? 'cancelled' : e.message) +
        ' — the map shows the settings it was made with, not the controls', true);
    if (!cancelled) showProblem(e.message);
  } finally {
    if (live.inFlight === controller) {
      live.inFlight = null;
      stopPolling();
    }
  }
}

function startPolling() {
  stopPolling();
  const started = Date.now();
  live.polling = setInterval(async () => {
    if (Date.now() - started < 400) return;  // a small map needs no bar
    try {
      const p = await call('/api/progress');
      if (!p.running) return;
      $('progress').hidden = false;
      $('cancel').hidden = false;
      $('progress').value = p.percent;
      say(p.stage + ' ' + p.percent + '%');
    } catch (e) { /* the next poll tells */ }
  }, 250);
}

function stopPolling() {
  clearInterval(live.polling);
  $('progress').hidden = true;
  $('cancel').hidden = true;
}

// morvane-gen's refusal beside the control it names first ("--octaves 16:
// ..."), where it stays in view until a map is drawn; none for null.
function showProblem(message) {
  for (const old of document.querySelectorAll('.problem')) old.remove();
  if (!message) return;
  const named = /^(--[a-z-]+)/.exec(message);
  const box = named && $('control-' + idOf(named[1]));
  if (!box) return;
  const problem = document.createElement('div');
  problem.className = 'problem';
  problem.setAttribute('role', 'alert');
  problem.textContent = message;
  box.appendChild(problem);
}

// The settings of the map on the screen (the controls' before the first).
function shownSettings() { return live.shown || request(); }

async function showCommand() {
  try {
    const shown = await call('/api/command', {settings: shownSettings(), format: $('format').value});
    $('command').textContent = shown.command;
  } catch (e) {
    $('command').textContent = e.message;
  }
}

// The file the shown command line writes, made by it: {name, bytes}.
live.download = () => call('/api/download', {settings: shownSettings(), format: $('format').value});
live.config = () => call('/api/config', {settings: shownSettings(), format: $('format').value});

async function showConfig() {
  try {
    const made = await live.config();
    $('config').textContent = new TextDecoder().decode(made.bytes);
    $('config').hidden = false;
  } catch (e) { say(e.message, true); }
}

function save(made, kind) {
  const url = URL.createObjectURL(new Blob([made.bytes], {type: kind}));
  const a = document.createElement('a');
  a.href = url;
  a.download = made.name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// --- the 3D view, WebGL written for it
const view = {gl: null, yaw: 0.7, pitch: 0.6, distance: 2.6, program: null, buffers: null, count: 0, side: 0};

function setUp3d() {
  const canvas = $('view3d');
  const gl = canvas.getContext('webgl', {preserveDrawingBuffer: true, antialias: true});
  if (!gl) { say('this browser has no WebGL: the 3D view is off', true); return; }
  view.gl = gl;
  const vertex = `
    attribute vec3 position; attribute vec3 normal; attribute float height;
    uniform mat4 projection; uniform mat4 camera; uniform float exaggeration;
    varying vec3 v_normal; varying vec2 v_place;
    void main() {
      v_normal = normalize(vec3(normal.x * exaggeration, normal.y, normal.z * exaggeration));
      v_place = vec2((position.x + 1.0) * 0.5, (position.z + 1.0) * 0.5);
      gl_Position = projection * camera * vec4(position.x, position.y * exaggeration, position.z, 1.0);
    }`;
  // The 3D view wears the 2D preview itself: one colour ramp for both,
  // with the sea where morvane-gen's preview paints the map's sea (a
  // ramp of its own painted every low place blue); the view's light
  // models the relief over the preview's shading.
  const fragment = `
    precision mediump float;
    uniform sampler2D preview;
    varying vec3 v_normal; varying vec2 v_place;
    void main() {
      vec3 colour = texture2D(preview, v_place).rgb;
      float light = max(dot(normalize(v_normal), normalize(vec3(-0.5, 0.8, -0.4))), 0.0);
      gl_FragColor = vec4(colour * (0.55 + 0.6 * light), 1.0);
    }`;
  const program = gl.createProgram();
  for (const [kind, text] of [[gl.VERTEX_SHADER, vertex], [gl.FRAGMENT_SHADER, fragment]]) {
    const shader = gl.createShader(kind);
    gl.shaderSource(shader, text);
    gl.compileShader(shader);
    gl.attachShader(program, shader);
  }
  gl.linkProgram(program);
  view.program = program;
  gl.enable(gl.DEPTH_TEST);
  // The preview as the surface's colour: grey until the first arrives.
  view.texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, view.texture);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array([128, 128, 128, 255]));
  for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR],
                               [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) {
    gl.texParameteri(gl.TEXTURE_2D, name, value);
  }
  let dragging = null;
  canvas.addEventListener('pointerdown', (e) => { dragging = [e.clientX, e.clientY]; canvas.setPointerCapture(e.pointerId); });
  canvas.addEventListener('pointerup', () => { dragging = null; });
  canvas.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    view.yaw += (e.clientX - dragging[0]) * 0.01;
    view.pitch = Math.min(1.5, Math.max(0.05, view.pitch + (e.clientY - dragging[1]) * 0.01));
    dragging = [e.clientX, e.clientY];
    draw();
  });
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    view.distance = Math.min(8, Math.max(0.8, view.distance * Math.exp(e.deltaY * 0.001)));
    draw();
  }, {passive: false});
  $('exaggeration').addEventListener('input', draw);
}

// Zoom (the wheel, about the pointer) and pan (a drag) on the 2D view: both
// images move together; a double click shows the whole map again.
const flat = {zoom: 1, x: 0, y: 0};

function placeFlat() {
  const transform = 'translate(' + flat.x + 'px, ' + flat.y + 'px) scale(' + flat.zoom + ')';
  for (const id of ['preview', 'flow']) $(id).style.transform = transform;
}

function setUp2d() {
  const box = $('map2d');
  box.addEventListener('wheel', (e) => {
    e.preventDefault();
    const rect = box.getBoundingClientRect();
    const px = e.clientX - rect.left;
    const py = e.clientY - rect.top;
    const zoom = Math.min(16, Math.max(1, flat.zoom * Math.exp(-e.deltaY * 0.0015)));
    // The place under the pointer stays under it.
    flat.x = px - (px - flat.x) * zoom / flat.zoom;
    flat.y = py - (py - flat.y) * zoom / flat.zoom;
    flat.zoom = zoom;
    if (zoom === 1) { flat.x = 0; flat.y = 0; }
    placeFlat();
  }, {passive: false});
  let dragging = null;
  box.addEventListener('pointerdown', (e) => { dragging = [e.clientX, e.clientY]; box.setPointerCapture(e.pointerId); });
  box.addEventListener('pointerup', () => { dragging = null; });
  box.addEventListener('pointermove', (e) => {
    if (!dragging || flat.zoom === 1) return;
    flat.x += e.clientX - dragging[0];
    flat.y += e.clientY - dragging[1];
    dragging = [e.clientX, e.clientY];
    placeFlat();
  });
  box.addEventListener('dblclick', () => { flat.zoom = 1; flat.x = 0; flat.y = 0; placeFlat(); });
}
live.flat = flat;

// The preview onto the 3D surface, drawn again once it is in.
function wearPreview(source) {
  const gl = view.gl;
  if (!gl) return;
  const image = new Image();
  image.onload = () => {
    gl.bindTexture(gl.TEXTURE_2D, view.texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
    live.worn = (live.worn || 0) + 1;
    draw();
  };
  image.src = source;
}

function drawMesh(mesh) {
  const gl = view.gl;
  if (!gl) return;
  const raw = atob(mesh.heights);
  const n = mesh.side;
  const h = new Float32Array(n * n);
  for (let i = 0; i < n * n; ++i) h[i] = (raw.charCodeAt(2 * i) | (raw.charCodeAt(2 * i + 1) << 8)) / 65535;
  // True to scale: the heights' span against the map's width of 2 is the
  // relief (the height range, or the erosion's 1000 m without one) over
  // the map's width on the ground (its nodes 10 m apart); the slider
  // exaggerates it.
  const shown = live.shown || {};
  const range = shown['--height-range'];
  const relief = Array.isArray(range) ? Math.abs(range[1] - range[0]) : 1000;
  const scale = 2 * relief / ((Number(shown.size || 513) - 1) * 10);
  const positions = new Float32Array(n * n * 3);
  const normals = new Float32Array(n * n * 3);
  const step = 2 / (n - 1);
  for (let y = 0; y < n; ++y) {
    for (let x = 0; x < n; ++x) {
      const i = y * n + x;
      positions.set([-1 + x * step, h[i] * scale, -1 + y * step], 3 * i);
      const dx = (h[y * n + Math.min(x + 1, n - 1)] - h[y * n + Math.max(x - 1, 0)]) * scale;
      const dz = (h[Math.min(y + 1, n - 1) * n + x] - h[Math.max(y - 1, 0) * n + x]) * scale;
      const nx = -dx, ny = 2 * step, nz = -dz;
      const length = Math.hypot(nx, ny, nz);
      normals.set([nx / length, ny / length, nz / length], 3 * i);
    }
  }
  const indices = new Uint32Array((n - 1) * (n - 1) * 6);
  let k = 0;
  for (let y = 0; y + 1 < n; ++y) {
    for (let x = 0; x + 1 < n; ++x) {
      const i = y * n + x;
      indices.set([i, i + n, i + 1, i + 1, i + n, i + n + 1], k);
      k += 6;
    }
  }
  gl.getExtension('OES_element_index_uint');
  const buffer = (kind, data) => { const b = gl.createBuffer(); gl.bindBuffer(kind, b); gl.bufferData(kind, data, gl.STATIC_DRAW); return b; };
  if (view.buffers) for (const b of Object.values(view.buffers)) gl.deleteBuffer(b);
  view.buffers = {
    position: buffer(gl.ARRAY_BUFFER, positions),
    normal: buffer(gl.ARRAY_BUFFER, normals),
    height: buffer(gl.ARRAY_BUFFER, h),
    index: buffer(gl.ELEMENT_ARRAY_BUFFER, indices),
  };
  view.count = indices.length;
  draw();
}

function perspective(fovy, aspect, near, far) {
  const f = 1 / Math.tan(fovy / 2), d = near - far;
  return [f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / d, -1, 0, 0, 2 * far * near / d, 0];
}

function lookAt(eye, target) {
  const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
  const norm = (a) => { const l = Math.hypot(...a); return [a[0] / l, a[1] / l, a[2] / l]; };
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const z = norm(sub(eye, target)), x = norm(cross([0, 1, 0], z)), y = cross(z, x);
  return [x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x, eye), -dot(y, eye), -dot(z, eye), 1];
}

function draw() {
  const gl = view.gl;
  if (!gl || !view.buffers) return;
  const canvas = gl.canvas;
  gl.viewport(0, 0, canvas.width, canvas.height);
  gl.clearColor(0.06, 0.08, 0.09, 1);
  gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
  gl.useProgram(view.program);
  const attribute = (name, buffer, size) => {
    const at = gl.getAttribLocation(view.program, name);
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.enableVertexAttribArray(at);
    gl.vertexAttribPointer(at, size, gl.FLOAT, false, 0, 0);
  };
  attribute('position', view.buffers.position, 3);
  attribute('normal', view.buffers.normal, 3);
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, view.texture);
  gl.uniform1i(gl.getUniformLocation(view.program, 'preview'), 0);
  const eye = [view.distance * Math.cos(view.pitch) * Math.sin(view.yaw), view.distance * Math.sin(view.pitch),
               view.distance * Math.cos(view.pitch) * Math.cos(view.yaw)];
  gl.uniformMatrix4fv(gl.getUniformLocation(view.program, 'projection'), false,
                      perspective(0.8, canvas.width / canvas.height, 0.05, 20));
  gl.uniformMatrix4fv(gl.getUniformLocation(view.program, 'camera'), false, lookAt(eye, [0, 0.1, 0]));
  gl.uniform1f(gl.getUniformLocation(view.program, 'exaggeration'), Number($('exaggeration').value));
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, view.buffers.index);
  gl.drawElements(gl.TRIANGLES, view.count, gl.UNSIGNED_INT, 0);
  live.drawn = (live.drawn || 0) + 1;
}

// --- start
async function start() {
  setUp3d();
  setUp2d();
  $('cancel').addEventListener('click', () => call('/api/cancel', {}).catch(() => {}));
  $('undo').addEventListener('click', () => stepSettings(live.undone, live.redone));
  $('restore').addEventListener('click', restorePasted);
  $('redo').addEventListener('click', () => stepSettings(live.redone, live.undone));
  $('show-flow').addEventListener('change', () => { $('flow').hidden = !$('show-flow').checked || !$('flow').src; });
  $('copy').addEventListener('click', () => navigator.clipboard.writeText($('command').textContent));
  $('download').addEventListener('click', async () => {
    try { save(await live.download(), 'application/octet-stream'); } catch (e) { say(e.message, true); }
  });
  $('show-config').addEventListener('click', showConfig);
  try {
    build(await call('/api/controls'));
  } catch (e) {
    say(e.message, true);
    return;
  }
  if (location.hash.length > 1) restoreFromAddress();
  await followRanges();
  erosionShown();
  renderNow();
}

start();

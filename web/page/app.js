// The arena page: a source editor with the compiler's warnings, the players
// of a match, the arena, the link of a match and the lessons. The engine and
// the compiler come from the WebAssembly module; this file only connects
// controls, and keeps what the player made in the browser's storage.
import KravlonModule from './kravlon.js';
import { loadEngine } from './engine.js';
import { ArenaController, cssColor } from './arena.js';
import { examples } from './examples.js';
import { lessons } from './lessons.js';
import { SourceColours } from './editor.js';
import { ArenaTools } from './tools.js';

const $ = (id) => document.getElementById(id);
const engine = await loadEngine(KravlonModule);
const { facts } = engine;
const lastAddress = facts.memSize - 1;
const players = [];     // {name, cells, color}: the list the table shows
let compiled = null;    // the last successful compile: {name, cells}
let lastMatch = null;   // the match on show, set up from exactly the listed players, or null

function notice(text) { $('notice').textContent = text; }

const hexBytes = (hex) => Uint8Array.from({ length: hex.length / 2 }, (_, i) => parseInt(hex.substr(i * 2, 2), 16));
function base64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

// ---- the editor ----
// A file opened with Open... is compiled from its own bytes until the
// player edits it: the text area turns a lone CR into a line break, hides
// a byte order mark and holds Latin-1 bytes as other characters, none of
// which kravlon-compile does to the file.
const source = $('source');
const gutter = $('gutter');
let fileBytes = null;
let fileLatin1 = false;        // fileBytes are not UTF-8: the editor shows them one character a byte
let pristine = source.value;   // the text the page last put in; anything else is the player's
let replacing = false;         // the page itself is changing the text
function updateGutter() {
  const lines = source.value.split('\n').length;
  if (gutter.dataset.lines === String(lines)) return;
  gutter.dataset.lines = String(lines);
  gutter.textContent = Array.from({ length: lines }, (_, i) => i + 1).join('\n');
}
source.addEventListener('input', () => {
  updateGutter();
  if (replacing) return;
  fileBytes = null;
  fileLatin1 = false;
  compiled = null;
  $('add-player').disabled = true;
  $('download').disabled = true;
  saveSoon();
});
source.addEventListener('scroll', () => { gutter.scrollTop = source.scrollTop; });
// ---- the editor's colours and underlines (editor.js) ----
const colours = new SourceColours(engine, source, { fileName: () => `${$('source-name').value.trim() || 'program'}.kvs` });
source.addEventListener('keydown', (e) => { if (e.key === 'Enter' && e.ctrlKey) { e.preventDefault(); compileSource(); } });

// Puts text into the editor through the browser's editing command, so that
// Ctrl+Z brings back what was there; a browser without it gets the text set.
function replaceSource(name, text, bytes = null) {
  replacing = true;
  try {
    source.focus();
    source.select();
    if (!(document.execCommand && document.execCommand('insertText', false, text)) || source.value !== text.replace(/\r\n?/g, '\n')) source.value = text;
  } finally {
    replacing = false;
  }
  source.setSelectionRange(0, 0);
  source.scrollTop = 0;
  fileBytes = bytes;
  fileLatin1 = !!bytes && !isUtf8(bytes);
  pristine = source.value;
  $('source-name').value = name;
  updateGutter();
  compileSource();
  save();
}

// True when the editor may take other text: it holds only what the page
// put there, or the player agrees to replace it.
function mayReplace(what) {
  if (source.value === pristine || source.value.trim() === '') return true;
  return window.confirm(`Replace the text in the editor with ${what}? Your text is not saved anywhere else; Ctrl+Z in the editor brings it back.`);
}

// Selects the place of a diagnostic: line and column count from 1, the column in UTF-8 bytes.
function selectPlace(line, column, length) {
  const lines = source.value.split('\n');
  let at = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) at += lines[i].length + 1;
  const text = lines[line - 1] ?? '';
  // A Latin-1 file's columns are its bytes, one a character as the editor shows it.
  const size = fileLatin1 ? (t) => t.length : (t) => new TextEncoder().encode(t).length;
  const charAt = (bytes) => { let c = 0; while (c < text.length && size(text.slice(0, c + 1)) <= bytes) c++; return c; };
  const start = at + charAt(column - 1);
  const end = at + charAt(column - 1 + Math.max(length, 0));
  source.focus();
  source.setSelectionRange(start, Math.max(end, start));
}

function compileSource() {
  const name = $('source-name').value.trim() || 'program';
  const result = engine.compile(fileBytes ?? source.value, `${name}.kvs`);
  const list = $('warnings');
  list.replaceChildren();
  for (const d of result.diagnostics) {
    const item = document.createElement('li');
    const link = document.createElement('button');
    link.className = `diagnostic ${d.severity}`;
    link.textContent = d.text;
    link.addEventListener('click', () => selectPlace(d.line, d.column, d.length));
    item.append(link);
    list.append(item);
  }
  if (result.error) {
    compiled = null;
    $('compile-status').textContent = 'Not compiled: the source has an error.';
  } else if (result.cells.length === 0) {
    compiled = null;
    $('compile-status').textContent = 'The program is empty: it has no cells.';
  } else {
    compiled = { name, cells: result.cells };
    const n = result.cells.length;
    const w = result.warnings.length;
    const missed = engine.offInstructions(result.cells, name, { dub: $('opt-dub').checked, exe: $('opt-exe').checked });
    $('compile-status').textContent = `Compiled: ${n} ${n === 1 ? 'cell' : 'cells'}, ${w} ${w === 1 ? 'warning or note' : 'warnings and notes'}.${missed ? ` ${missed}` : ''}`;
  }
  $('add-player').disabled = !compiled;
  $('download').disabled = !compiled;
  return result;
}
$('compile').addEventListener('click', compileSource);
$('source-name').addEventListener('change', saveSoon);

function download(name, bytes) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}
$('download').addEventListener('click', () => compiled && download(`${compiled.name}.kvp`, engine.imageBytes(compiled.cells)));

// ---- examples and files ----
for (const ex of examples) {
  const opt = document.createElement('option');
  opt.value = ex.name;
  opt.textContent = ex.name;
  $('examples').append(opt);
}
const exampleText = (name) => new TextDecoder().decode(hexBytes(examples.find((e) => e.name === name).hex));
$('examples').addEventListener('change', () => {
  const ex = examples.find((e) => e.name === $('examples').value);
  if (ex && mayReplace(`the example "${ex.name}"`)) replaceSource(ex.name, exampleText(ex.name));
  $('examples').value = '';
});

const baseName = (file) => file.name.replace(/\.[^.]*$/, '') || file.name;

// The text the editor shows for a source file's bytes: UTF-8 (its byte
// order mark kept) or, when it is not, Latin-1, one character a byte.
function isUtf8(bytes) {
  try { new TextDecoder('utf-8', { fatal: true }).decode(bytes); return true; } catch { return false; }
}
function shownText(bytes) {
  if (isUtf8(bytes)) return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return s;
}

// Reads a dropped or opened file: an image (.kvp) becomes a player, anything
// else is a source for the editor. Problems are told, never thrown.
async function openFile(file) {
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return `"${file.name}" could not be read.`;
  }
  if (/\.kvp$/i.test(file.name)) {
    // The program is the image's whole cells, as every tool reads it.
    const cells = engine.imageCells(bytes);
    const problem = addPlayer(baseName(file), cells, undefined, file.name);
    const ignored = bytes.length - 4 * cells.length;
    if (problem || !ignored) return problem;
    return `"${file.name}" ends in ${ignored} ${ignored === 1 ? 'byte that makes' : 'bytes that make'} no whole cell: ignored.`;
  }
  if (bytes.includes(0)) return `"${file.name}" is not a source text: it holds NUL bytes.`;
  if (!mayReplace(`"${file.name}"`)) return null;
  replaceSource(baseName(file), shownText(bytes), bytes);
  return null;
}
async function openFiles(files) {
  const problems = [];
  for (const f of files) {
    const problem = await openFile(f);
    if (problem) problems.push(problem);
  }
  notice(problems.join(' '));
}
$('open-file').addEventListener('change', (e) => { openFiles([...e.target.files]); e.target.value = ''; });
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => { e.preventDefault(); openFiles([...e.dataTransfer.files]); });

// ---- players ----
// The match on show is always of exactly the listed players: a player added
// or removed ends it, so no figures stand under another player's name.
function endMatch() {
  if (!lastMatch) return;
  lastMatch = null;
  $('link').disabled = true;
  arena.worker.postMessage({ type: 'clear' });
}

function addPlayer(name, cells, color, what = `"${name}"`) {
  if (cells.length > engine.memSize) return `${what} has ${cells.length} cells, more than the ${engine.memSize} the memory holds.`;
  if (players.length >= engine.maxPlayers) return `A match takes at most ${engine.maxPlayers} players.`;
  players.push({ name, cells, color: color ?? engine.defaultColor(players.length) });
  endMatch();
  showPlayers();
  save();
  return null;
}
$('add-player').addEventListener('click', () => { if (compiled) notice(addPlayer(compiled.name, compiled.cells) ?? ''); });

function showPlayers(state) {
  const body = $('players').tBodies[0];
  body.replaceChildren();
  players.forEach((p, k) => {
    const row = body.insertRow();
    row.insertCell().textContent = String(k);
    const name = document.createElement('input');
    name.value = p.name;
    name.size = 12;
    name.spellcheck = false;
    name.setAttribute('aria-label', `Name of player ${k}`);
    name.addEventListener('change', () => {
      p.name = name.value;
      // The match on show keeps its players; a new name reaches its link and the hover line.
      if (lastMatch) { lastMatch.players[k].name = p.name; arena.names[k] = p.name; }
      color.setAttribute('aria-label', `Colour of ${p.name}`);
      remove.setAttribute('aria-label', `Remove ${p.name}`);
      save();
    });
    row.insertCell().append(name);
    const color = document.createElement('input');
    color.type = 'color';
    color.value = cssColor(p.color);
    color.setAttribute('aria-label', `Colour of ${p.name}`);
    color.addEventListener('input', () => {
      p.color = parseInt(color.value.slice(1), 16);
      if (lastMatch) {
        lastMatch.players[k].color = p.color;
        arena.colors[k] = p.color;
        arena.dirty = true;
        markWinner();
      }
      saveSoon();
    });
    row.insertCell().append(color);
    row.insertCell().textContent = state && state.cells[k] != null ? String(state.cells[k]) : '';
    row.insertCell().textContent = state && state.livePCs[k] != null ? String(state.livePCs[k]) : '';
    row.insertCell().textContent = state && state.starts[k] != null ? String(state.starts[k]) : '';
    const remove = document.createElement('button');
    remove.textContent = '×';
    remove.setAttribute('aria-label', `Remove ${p.name}`);
    remove.addEventListener('click', () => {
      players.splice(k, 1);
      endMatch();
      showPlayers();
      save();
      // The focus goes on to the next row's button (or the last), not back to the top of the page.
      const buttons = $('players').querySelectorAll('tbody button');
      (buttons[Math.min(k, buttons.length - 1)] ?? $('setup')).focus();
    });
    row.insertCell().append(remove);
  });
}

// ---- the arena ----
// The winner's name stands on a swatch of its colour, in black or white,
// whichever is the more readable on it.
function luminance(c) {
  const lin = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin((c >> 16) & 255) + 0.7152 * lin((c >> 8) & 255) + 0.0722 * lin(c & 255);
}
function markWinner() {
  const name = $('status').querySelector('.player-name');
  const o = arena.state && arena.state.outcome;
  if (!name || !o || o.player == null) return;
  const c = arena.colors[o.player] ?? 0xffffff;
  const l = luminance(c);
  name.style.backgroundColor = cssColor(c);
  name.style.color = (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? '#000000' : '#ffffff';
}

// The status line changes with every frame while a match runs; screen
// readers hear it only when the match stops or ends (the hidden line below
// it is the live one).
let wasRunning = false;
let wasOver = false;
let shownPlayers = 0;
function announce(state) {
  const running = !!(state.setUp && state.running);
  const over = !!(state.setUp && state.over);
  if (state.setUp && ((wasRunning && !running) || (over && !wasOver))) $('announce').textContent = $('status').textContent;
  wasRunning = running;
  wasOver = over;
}
let tools = null;  // the workbench (tools.js), made once the arena is
const arena = new ArenaController({
  canvas: $('memory'), status: $('status'), hover: $('hover'), play: $('play'), stop: $('stop'),
  step: $('step'), runTo: $('run-to'), runToGo: $('run-to-go'), speed: $('speed'), speedText: $('speed-text'),
}, {
  onMessage: (msg) => tools?.onMessage(msg),
  onSelect: (address) => tools?.select(address),
  onState: (state) => {
    markWinner();
    announce(state);
    tools?.onState(state);
    if (!state.setUp) { if (shownPlayers !== 0) { showPlayers(); shownPlayers = 0; } return; }
    const body = $('players').tBodies[0];
    if (shownPlayers !== players.length || body.rows.length !== state.livePCs.length) { showPlayers(state); shownPlayers = players.length; return; }
    state.livePCs.forEach((n, k) => {
      body.rows[k].cells[3].textContent = String(state.cells[k]);
      body.rows[k].cells[4].textContent = String(n);
    });
  },
});

// Headless matches for scripts run in a worker of their own, so that a long
// one never holds up Stop or the frames of the match on show.
let headless = null;
const headlessAsks = new Map();
let nextAsk = 1;
function runHeadless(match) {
  if (!headless) {
    headless = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    headless.onmessage = (e) => {
      const done = headlessAsks.get(e.data.id);
      if (e.data.type === 'result' && done) { headlessAsks.delete(e.data.id); done(e.data); }
    };
  }
  const id = nextAsk++;
  return new Promise((resolve, reject) => {
    headlessAsks.set(id, (msg) => (msg.error ? reject(new Error(msg.error)) : resolve(msg)));
    headless.postMessage({ ...match, id, type: 'runMatch' });
  });
}

// ---- keys: Play F8, Stop Escape or Pause, Step F10, Run to round F9 ----
document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const press = (id) => { e.preventDefault(); if (!$(id).disabled) $(id).click(); };
  if (e.key === 'F8') press('play');
  else if (e.key === 'Escape' || e.key === 'Pause') { if (!$('stop').disabled) press('stop'); }
  else if (e.key === 'F10') press(e.shiftKey ? 'step-back' : 'step');
  else if (e.key === 'F9') {
    if ($('run-to').value.trim() === '') { e.preventDefault(); $('run-to').focus(); } else press('run-to-go');
  }
});

// ---- the options, as the engine's option table has them ----
const limitRow = facts.options.find((o) => o.name === 'limit');
$('opt-limit').min = String(limitRow.min);
$('opt-limit').max = String(limitRow.max);
$('opt-limit').value = String(limitRow.default);
$('opt-limit').title = `${limitRow.help} ${limitRow.range}`;
$('opt-dub').checked = facts.defaults.dub;
$('opt-exe').checked = facts.defaults.exe;
const startForms = `an address 0..${lastAddress} for player 0 (the others at equal gaps), every player's address `
  + 'separated by commas, seed:N, or nothing for a random seed';
$('opt-start').title = `Start: ${startForms}`;
for (const id of ['opt-dub', 'opt-exe', 'opt-limit', 'opt-start', 'run-to']) $(id).addEventListener('change', saveSoon);
// The line under Compile says what the program misses with the options as they are now.
for (const id of ['opt-dub', 'opt-exe']) $(id).addEventListener('change', () => { if (compiled) compileSource(); });

const LargestSeed = 2n ** 64n - 1n;
// Where the players start, from the Start field: player 0's address, every
// player's addresses "A1,A2,...", "seed:N", or empty for a fresh seed.
function startFromField() {
  const text = $('opt-start').value.trim();
  if (text === '') {
    const seed = engine.madeSeed();
    return { start: engine.drawStart(seed), seed };
  }
  const seeded = /^seed:(\d+)$/.exec(text);
  if (seeded) {
    const seed = BigInt(seeded[1]);
    if (seed > LargestSeed) return { error: `A seed is a whole number 0..${LargestSeed}, not ${seeded[1]}.` };
    return { start: engine.drawStart(seed), seed: String(seed) };
  }
  const addresses = text.split(',').map((a) => a.trim());
  if (addresses.every((a) => /^\d+$/.test(a) && Number(a) <= lastAddress)) {
    return addresses.length === 1 ? { start: Number(addresses[0]) } : { start: Number(addresses[0]), positions: addresses.map(Number) };
  }
  return { error: `Start takes ${startForms}.` };
}

// An empty limit field is refused with the option table's message, as every
// other text it does not take: a match never gets a limit nobody typed.
function currentMatch() {
  const limit = engine.optionValue('limit', $('opt-limit').value.trim());
  if (limit.error) return limit;
  const start = startFromField();
  if (start.error) return start;
  return {
    players: players.map((p) => ({ ...p })), start: start.start, positions: start.positions ?? null, seed: start.seed,
    dub: $('opt-dub').checked, exe: $('opt-exe').checked, limit: limit.value,
  };
}

// Fills the form in with a match set up from elsewhere (a link, a lesson, a script).
function showMatchInForm(match) {
  players.length = 0;
  for (const p of match.players) players.push({ name: p.name, cells: p.cells, color: p.color ?? engine.defaultColor(players.length) });
  $('opt-dub').checked = !!match.dub;
  $('opt-exe').checked = !!match.exe;
  $('opt-limit').value = String(match.limit);
  $('opt-start').value = (match.positions ?? [match.start]).join(',');
  showPlayers();
  if (compiled) compileSource();
}

// Sets a match up. A refused one changes nothing: the players, the form and
// the match on show stay as they were, and the line at the top says why.
// fromForm: the match is the form's own; else the form shows it once it is set up.
// Setups run one after another: the arena answers one at a time, and a
// second Set up pressed before the first is answered waits for it.
let setups = Promise.resolve();
function setUp(match, fromForm = false) {
  const done = setups.then(() => setUpNow(match, fromForm));
  setups = done.catch(() => {});
  return done;
}
async function setUpNow(match, fromForm) {
  const error = await arena.setUp(match);
  if (error) {
    arena.names = lastMatch ? lastMatch.players.map((p) => p.name) : [];
    notice(error);
    return false;
  }
  lastMatch = { ...match, players: match.players.map((p) => ({ ...p })) };
  $('link').disabled = false;
  if (!fromForm) showMatchInForm(match);
  const starts = arena.state.starts;
  const at = starts.length === 1 ? `player 0 starts at ${starts[0]}` : `the players start at ${starts.join(', ')}`;
  const missed = match.players.map((p) => engine.offInstructions(p.cells, p.name, match)).filter((t) => t).join(' ');
  notice(`${match.seed != null ? `Set up from seed ${match.seed}` : 'Set up'}: ${at}.${missed ? ` ${missed}` : ''}`);
  shownPlayers = -1;
  arena.onState(arena.state);
  save();
  return true;
}
$('setup').addEventListener('click', () => {
  const match = currentMatch();
  if (match.error) { notice(match.error); return; }
  if (match.players.length === 0) { notice('Add at least one player first: compile a program and press "Add as player", or open an image.'); return; }
  setUp(match, true);
});

$('link').addEventListener('click', async () => {
  if (!lastMatch) return;
  const url = `${location.origin}${location.pathname}#${await engine.encodeMatch(lastMatch)}`;
  history.replaceState(null, '', url);
  try { await navigator.clipboard.writeText(url); notice('The link of this match is in the address bar and on the clipboard.'); } catch { notice('The link of this match is in the address bar.'); }
});

// "#match=...": set that match up. "&arena" after it shows the arena alone,
// for a page that embeds this one in a frame to show a match.
async function openLink() {
  const [fragment, ...flags] = location.hash.slice(1).split('&');
  document.body.classList.toggle('embedded', flags.includes('arena'));
  if (!fragment) return;
  let match;
  try {
    match = await engine.decodeMatch(fragment);
  } catch (e) {
    notice(e.message);
    return;
  }
  if (await setUp(match)) {
    $('run-to').value = match.runTo != null ? String(match.runTo) : '';
    save();
  }
}

// ---- what the player made, kept in the browser's storage ----
// One versioned entry; a value that is missing, of another version or
// broken in any way is passed over, and the page starts as new.
const StoreKey = 'kravlon.page';
const StoreVersion = 1;
let storeWarned = false;
// A match shown alone in another page's frame ("&arena") is that page's, not
// the player's work: it neither reads nor writes the stored entry.
const embedded = () => location.hash.slice(1).split('&').slice(1).includes('arena');
function save() {
  if (embedded()) return;
  const state = {
    v: StoreVersion, name: $('source-name').value, source: source.value, edited: source.value !== pristine,
    bytes: fileBytes ? base64(fileBytes) : null,
    players: players.map((p) => ({ name: p.name, color: p.color, image: base64(engine.imageBytes(p.cells)) })),
    dub: $('opt-dub').checked, exe: $('opt-exe').checked, limit: $('opt-limit').value, start: $('opt-start').value,
    runTo: $('run-to').value,
  };
  try {
    localStorage.setItem(StoreKey, JSON.stringify(state));
  } catch {
    // Full or refused storage loses only the copy; the page goes on.
    if (!storeWarned) notice('The browser did not keep a copy of this page\'s programs and players (its storage is full or refused).');
    storeWarned = true;
  }
}
let saveTimer = 0;
function saveSoon() { clearTimeout(saveTimer); saveTimer = setTimeout(save, 300); }
window.addEventListener('pagehide', save);

function restore() {
  if (embedded()) return;
  let stored;
  try {
    stored = JSON.parse(localStorage.getItem(StoreKey) ?? 'null');
  } catch {
    return;
  }
  if (!stored || typeof stored !== 'object' || stored.v !== StoreVersion) return;
  const text = (v) => typeof v === 'string';
  try {
    const kept = [];
    if (Array.isArray(stored.players)) {
      for (const p of stored.players.slice(0, engine.maxPlayers)) {
        if (!p || !text(p.name) || !Number.isInteger(p.color) || !text(p.image)) continue;
        const cells = engine.imageCells(fromBase64(p.image));
        if (cells.length > 0 && cells.length <= engine.memSize) kept.push({ name: p.name, cells, color: p.color >>> 0 & 0xffffff });
      }
    }
    if (text(stored.source)) {
      source.value = stored.source;
      fileBytes = text(stored.bytes) ? fromBase64(stored.bytes) : null;
      fileLatin1 = !!fileBytes && !isUtf8(fileBytes);
      if (!stored.edited) pristine = source.value;
    }
    if (text(stored.name)) $('source-name').value = stored.name;
    players.push(...kept);
    if (typeof stored.dub === 'boolean') $('opt-dub').checked = stored.dub;
    if (typeof stored.exe === 'boolean') $('opt-exe').checked = stored.exe;
    if (text(stored.limit)) $('opt-limit').value = stored.limit;
    if (text(stored.start)) $('opt-start').value = stored.start;
    if (text(stored.runTo)) $('run-to').value = stored.runTo;
  } catch {
    // A value that does not decode leaves the rest as it was read.
  }
}

// ---- lessons ----
function showLessons() {
  const list = $('lesson-list');
  lessons.forEach((lesson, k) => {
    const item = document.createElement('details');
    item.className = 'lesson';
    if (k === 0) item.open = true;
    const title = document.createElement('summary');
    title.textContent = `${k + 1}. ${lesson.title}`;
    item.append(title);
    for (const text of lesson.text) {
      const p = document.createElement('p');
      p.textContent = text;
      item.append(p);
    }
    const code = document.createElement('pre');
    code.textContent = lesson.players.map((p) => (p.source ? `% ${p.name}\n${p.source}` : `% ${p.name}: the example of that name`)).join('\n\n');
    item.append(code);
    const watch = document.createElement('p');
    watch.className = 'watch';
    watch.textContent = `Watch for: ${lesson.watch}`;
    item.append(watch);
    const go = document.createElement('button');
    go.textContent = 'Set up this lesson';
    go.setAttribute('aria-label', `Set up lesson ${k + 1}: ${lesson.title}`);
    go.addEventListener('click', () => setUpLesson(lesson));
    item.append(go);
    list.append(item);
  });
}

async function setUpLesson(lesson) {
  const programs = [];
  for (const p of lesson.players) {
    const text = p.source ?? exampleText(p.example);
    const r = engine.compile(text, `${p.name}.kvs`);
    if (r.error || r.cells.length === 0) { notice(`The lesson's program ${p.name} does not compile: ${r.error ?? 'it is empty'}`); return; }
    programs.push({ name: p.name, cells: r.cells, text });
  }
  const first = programs[0];
  if (mayReplace(`the lesson's program "${first.name}"`)) replaceSource(first.name, first.text);
  const match = {
    players: programs.map((p, k) => ({ name: p.name, cells: p.cells, color: engine.defaultColor(k) })),
    start: lesson.start, positions: null, dub: lesson.dub, exe: lesson.exe, limit: lesson.limit,
  };
  if (await setUp(match)) {
    $('run-to').value = '';
    save();
    $('memory').scrollIntoView({ block: 'nearest' });
  }
}
$('to-lessons').addEventListener('click', () => {
  const first = $('lesson-list').querySelector('summary');
  $('lessons-pane').scrollIntoView();
  if (first) first.focus();
});

// ---- for scripts and tests ----
window.kravlon = {
  compile: (text) => {
    const r = engine.compile(text);
    return { cells: r.cells, warnings: r.warnings.map(({ line, column, message }) => ({ line, column, message })), error: r.error };
  },
  // The program the editor last compiled: {name, cells}, or null.
  compiledProgram: () => (compiled ? { name: compiled.name, cells: Int32Array.from(compiled.cells) } : null),
  // {images: [Int32Array...], names?, start | positions, dub, exe, limit, maxRounds}
  //   -> {rounds, livePCs, positions, dump}; rejected with the message of what was refused
  runMatch: (match) => runHeadless(match),
  drawStart: (seed) => engine.drawStart(seed),
  madeSeed: () => engine.madeSeed(),
  // {players: [{name, cells, color}], start | positions, dub?, exe?, limit?} -> true, with the
  // form showing the match, or false with the message on the line at the top
  setUpMatch: (match) => setUp({ ...facts.defaults, start: 0, ...match }),
  // The match on show as it stands: {rounds, dump}.
  shownDump: () => arena.dumpShown(),
  encodeMatch: (match) => engine.encodeMatch(match),
  decodeMatch: (fragment) => engine.decodeMatch(fragment),
  // The match on show put into its state after r rounds (0 .. the furthest played): resolves
  // with the rounds shown, rejects with the engine's message for a round out of the history.
  goToRound: (r) => tools.travel.goTo(r),
  // Who last wrote the cell at address in the rounds played: {address, round, player, slot,
  // pc, instruction, text} as kravlon-run --last-write --json tells it (text its sentence).
  lastWrite: (address) => tools.travel.lastWrite(address),
  facts,
};

// ---- the arena's workbench (tools.js) ----
tools = new ArenaTools(arena, facts, { after: $('match-pane'), names: () => arena.names });
window.kravlonTools = { colours, tools };

restore();
showPlayers();
showLessons();
updateGutter();
compileSource();
await arena.ready;
await openLink();
window.addEventListener('hashchange', openLink);
document.body.dataset.ready = 'true';

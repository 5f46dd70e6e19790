// The arena page: a source editor with the compiler's warnings, the players
// of a match, the arena and the link of a match. The engine and the compiler
// come from the WebAssembly module; this file only connects controls.
import KravlonModule from './kravlon.js';
import { loadEngine } from './engine.js';
import { ArenaController, cssColor } from './arena.js';
import { examples } from './examples.js';
import { SourceColours } from './editor.js';
import { ArenaTools } from './tools.js';

const $ = (id) => document.getElementById(id);
const engine = await loadEngine(KravlonModule);
const { facts } = engine;
const lastAddress = facts.memSize - 1;
const players = [];     // {name, cells, color}
let compiled = null;    // the last successful compile: {name, cells}

function notice(text) { $('notice').textContent = text; }

// ---- the editor ----
const source = $('source');
const gutter = $('gutter');
function updateGutter() {
  const lines = source.value.split('\n').length;
  if (gutter.dataset.lines === String(lines)) return;
  gutter.dataset.lines = String(lines);
  gutter.textContent = Array.from({ length: lines }, (_, i) => i + 1).join('\n');
}
source.addEventListener('input', () => { updateGutter(); compiled = null; $('add-player').disabled = true; $('download').disabled = true; });
source.addEventListener('scroll', () => { gutter.scrollTop = source.scrollTop; });
// ---- the editor's colours and underlines (editor.js) ----
const colours = new SourceColours(engine, source, { fileName: () => `${$('source-name').value.trim() || 'program'}.kvs` });
source.addEventListener('keydown', (e) => { if (e.key === 'Enter' && e.ctrlKey) { e.preventDefault(); compileSource(); } });

// Selects the place of a diagnostic: line and column count from 1, the column in UTF-8 bytes.
function selectPlace(line, column, length) {
  const lines = source.value.split('\n');
  let at = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) at += lines[i].length + 1;
  const text = lines[line - 1] ?? '';
  const enc = new TextEncoder();
  const charAt = (bytes) => { let c = 0; while (c < text.length && enc.encode(text.slice(0, c + 1)).length <= bytes) c++; return c; };
  const start = at + charAt(column - 1);
  const end = at + charAt(column - 1 + Math.max(length, 0));
  source.focus();
  source.setSelectionRange(start, Math.max(end, start));
}

function compileSource() {
  const name = $('source-name').value.trim() || 'program';
  const result = engine.compile(source.value, `${name}.kvs`);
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
    $('compile-status').textContent = `Compiled: ${n} ${n === 1 ? 'cell' : 'cells'}, ${w} ${w === 1 ? 'warning or note' : 'warnings and notes'}.`;
  }
  $('add-player').disabled = !compiled;
  $('download').disabled = !compiled;
  return result;
}
$('compile').addEventListener('click', compileSource);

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
function hexText(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.substr(i * 2, 2), 16);
  return new TextDecoder().decode(bytes);
}
function showSource(name, text) {
  source.value = text;
  $('source-name').value = name;
  updateGutter();
  compileSource();
}
$('examples').addEventListener('change', () => {
  const ex = examples.find((e) => e.name === $('examples').value);
  if (ex) showSource(ex.name, hexText(ex.hex));
});

const baseName = (file) => file.name.replace(/\.[^.]*$/, '') || file.name;

// Reads a dropped or opened file: an image (.kvp) becomes a player, anything
// else is a source for the editor. Problems are told, never thrown.
async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (/\.kvp$/i.test(file.name)) {
    // The program is the image's whole cells, as every tool reads it.
    const cells = engine.imageCells(bytes);
    if (cells.length > engine.memSize) return `"${file.name}" has ${cells.length} cells, more than the ${engine.memSize} the memory holds.`;
    const problem = addPlayer(baseName(file), cells);
    const ignored = bytes.length - 4 * cells.length;
    if (problem || !ignored) return problem;
    return `"${file.name}" ends in ${ignored} ${ignored === 1 ? 'byte that makes' : 'bytes that make'} no whole cell: ignored.`;
  }
  if (bytes.includes(0)) return `"${file.name}" is not a source text: it holds NUL bytes.`;
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    text = new TextDecoder('latin1').decode(bytes);
  }
  showSource(baseName(file), text);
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
function addPlayer(name, cells, color) {
  if (players.length >= engine.maxPlayers) return `A match takes at most ${engine.maxPlayers} players.`;
  players.push({ name, cells, color: color ?? engine.defaultColor(players.length) });
  showPlayers();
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
    name.setAttribute('aria-label', `Name of player ${k}`);
    name.addEventListener('change', () => { p.name = name.value; });
    row.insertCell().append(name);
    const color = document.createElement('input');
    color.type = 'color';
    color.value = cssColor(p.color);
    color.setAttribute('aria-label', `Colour of ${p.name}`);
    color.addEventListener('input', () => { p.color = parseInt(color.value.slice(1), 16); });
    row.insertCell().append(color);
    row.insertCell().textContent = state && state.cells[k] != null ? String(state.cells[k]) : '';
    row.insertCell().textContent = state && state.livePCs[k] != null ? String(state.livePCs[k]) : '';
    row.insertCell().textContent = state && state.starts[k] != null ? String(state.starts[k]) : '';
    const remove = document.createElement('button');
    remove.textContent = '×';
    remove.setAttribute('aria-label', `Remove ${p.name}`);
    remove.addEventListener('click', () => { players.splice(k, 1); showPlayers(); });
    row.insertCell().append(remove);
  });
}

// ---- the arena ----
let shownPlayers = 0;
let tools = null;  // the workbench (tools.js), made once the arena is
const arena = new ArenaController({
  canvas: $('memory'), status: $('status'), hover: $('hover'), play: $('play'), stop: $('stop'),
  step: $('step'), runTo: $('run-to'), runToGo: $('run-to-go'), speed: $('speed'), speedText: $('speed-text'),
}, {
  onMessage: (msg) => tools?.onMessage(msg),
  onSelect: (address) => tools?.select(address),
  onState: (state) => {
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

// Where the players start, from the Start field: player 0's address, every
// player's addresses "A1,A2,...", "seed:N", or empty for a fresh seed.
function startFromField() {
  const text = $('opt-start').value.trim();
  if (text === '') {
    const seed = engine.madeSeed();
    return { start: engine.drawStart(seed), seed };
  }
  const seeded = /^seed:(\d+)$/.exec(text);
  if (seeded) return { start: engine.drawStart(BigInt(seeded[1])), seed: seeded[1] };
  const addresses = text.split(',').map((a) => a.trim());
  if (addresses.every((a) => /^\d+$/.test(a) && Number(a) <= lastAddress)) {
    return addresses.length === 1 ? { start: Number(addresses[0]) } : { start: Number(addresses[0]), positions: addresses.map(Number) };
  }
  return { error: `Start takes ${startForms}.` };
}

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

async function setUp(match) {
  const error = await arena.setUp(match);
  lastMatch = error ? null : match;
  $('link').disabled = !lastMatch;
  if (error) { notice(error); return false; }
  const starts = arena.state.starts;
  const at = starts.length === 1 ? `player 0 starts at ${starts[0]}` : `the players start at ${starts.join(', ')}`;
  notice(match.seed != null ? `Set up from seed ${match.seed}: ${at}.` : `Set up: ${at}.`);
  shownPlayers = -1;
  return true;
}
let lastMatch = null;
$('setup').addEventListener('click', () => {
  const match = currentMatch();
  if (match.error) { notice(match.error); return; }
  if (match.players.length === 0) { notice('Add at least one player first: compile a program and press "Add as player", or open an image.'); return; }
  setUp(match);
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
  players.length = 0;
  for (const p of match.players) players.push(p);
  $('opt-dub').checked = match.dub;
  $('opt-exe').checked = match.exe;
  $('opt-limit').value = String(match.limit);
  $('opt-start').value = (match.positions ?? [match.start]).join(',');
  if (match.runTo != null) $('run-to').value = String(match.runTo);
  showPlayers();
  await setUp(match);
}

// ---- for scripts and tests ----
window.kravlon = {
  compile: (text) => {
    const r = engine.compile(text);
    return { cells: r.cells, warnings: r.warnings.map(({ line, column, message }) => ({ line, column, message })), error: r.error };
  },
  // {images: [Int32Array...], names?, start | positions, dub, exe, limit, maxRounds}
  //   -> {rounds, livePCs, positions, dump}; rejected with the message of what was refused
  runMatch: (match) => arena.runMatch(match),
  drawStart: (seed) => engine.drawStart(seed),
  madeSeed: () => engine.madeSeed(),
  // {players: [{name, cells, color}], start | positions, dub?, exe?, limit?} -> true, or false
  // with the message on the line at the top
  setUpMatch: (match) => setUp({ ...facts.defaults, start: 0, ...match }),
  // The match on show as it stands: {rounds, dump}.
  shownDump: () => arena.dumpShown(),
  encodeMatch: (match) => engine.encodeMatch(match),
  decodeMatch: (fragment) => engine.decodeMatch(fragment),
  facts,
};

// ---- the arena's workbench (tools.js) ----
tools = new ArenaTools(arena, facts, { after: $('match-pane'), names: () => arena.names });
window.kravlonTools = { colours, tools };

updateGutter();
await arena.ready;
await openLink();
window.addEventListener('hashchange', openLink);
document.body.dataset.ready = 'true';

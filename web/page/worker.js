// The match runs here, off the page's thread, so that the page stays
// responsive at full speed. The worker owns one arena for the match on show
// and makes a fresh one for every headless runMatch (the page runs those in
// a second worker, so that one never holds up Stop in this one).
//
// Messages in: setup, clear, play {speed, until}, speed, stop, step, peek {address},
// dump {id}, runMatch {id, ...}, the tools' (below) and going back's: goto {round}, back,
// reverse, lastwrite {address} (with an id, answered by a result). Messages out: ready {facts}, setup, state (at
// most once per frame while running, and after every change), peek, result.
import KravlonModule from './kravlon.js';
import { loadEngine } from './engine.js';

let engine = null;
let arena = null;     // the match on show, or null when none is set up
let starts = [];      // where each of its players started
let colors = [];      // and their colours, as it was set up
let pace = null;
let running = false;
let speed = 0;        // rounds per second; 0: full speed
let stopAt = null;    // a round to stop at (Run to round)
let lastPost = 0;
const FrameMs = 16;
const enginePromise = loadEngine(KravlonModule).then((e) => { engine = e; pace = new e.Pace(); return e; });

function snapshot() {
  if (!arena) return { type: 'state', setUp: false };
  const map = arena.owners().slice();  // a copy: the view is into the module's memory
  return {
    type: 'state', setUp: true, running, rounds: arena.rounds, over: arena.over, starts,
    livePCs: arena.livePCs(), cells: arena.ownedCells(), outcome: arena.outcome(running), owners: map,
    ...toolsState(),
  };
}

function post() {
  const state = snapshot();
  lastPost = performance.now();
  postMessage(state, state.owners ? [state.owners.buffer] : []);
}

function halt() {
  running = false;
  post();
}

// The next slice runs as soon as the messages waiting now are handled (a
// timer would wait at least a few milliseconds between slices).
const slices = new MessageChannel();
slices.port1.onmessage = () => tick();
const nextSlice = () => slices.port2.postMessage(0);

// One slice of a running match: the rounds the engine's pace says are due
// (or, at full speed, as many as fit in a few milliseconds), then a look at
// the messages.
let slice = 1000;
function tick() {
  if (!running) return;
  const t0 = performance.now();
  let target;
  if (speed > 0) {
    const due = pace.due(arena.rounds, t0);
    if (due === 0) { setTimeout(tick, Math.max(1, pace.wait(arena.rounds, t0))); return; }
    target = arena.rounds + due;
  } else {
    target = arena.rounds + slice;
  }
  if (stopAt != null) target = Math.min(target, stopAt);
  const over = advance(target);
  if (speed === 0) {
    const spent = performance.now() - t0;
    slice = Math.max(1, Math.min(slice * 4, Math.round(slice * (12 / Math.max(spent, 0.1)))));
  }
  if (over || (stopAt != null && arena.rounds >= stopAt)) {
    stopAt = null;
    halt();
    return;
  }
  if (performance.now() - lastPost >= FrameMs) post();
  nextSlice();
}

function setSpeed(perSecond) {
  speed = perSecond || 0;
  if (arena) pace.start(speed, arena.rounds, performance.now());
}

function runMatch(msg) {
  const headless = new engine.Arena();
  try {
    const players = msg.images.map((cells, k) => ({ name: (msg.names && msg.names[k]) || `P${k + 1}`, cells }));
    const error = headless.setUp(players, msg);
    if (error) return { type: 'result', id: msg.id, error };
    const positions = headless.firstPCs();
    headless.runUntil(msg.maxRounds == null ? null : msg.maxRounds);
    const dump = headless.dump();
    return { type: 'result', id: msg.id, rounds: headless.rounds, livePCs: headless.livePCs(), positions, dump };
  } finally {
    headless.free();
  }
}

onmessage = async (event) => {
  const msg = event.data;
  if (!engine) await enginePromise;
  switch (msg.type) {
    case 'setup': {
      // The match is set up in an arena of its own: a refused setup changes
      // nothing, and the match on show (if any) stays with its players and
      // their colours.
      const next = toolsFresh(new engine.Arena());
      const error = next.setUp(msg.players, msg);
      if (error) {
        next.free();
      } else {
        if (arena) { travelStop(); arena.free(); }
        arena = next;
        starts = arena.firstPCs();
        colors = msg.players.map((p) => p.color);
        running = false;
        stopAt = null;
        toolsSetUp();
      }
      const state = snapshot();
      lastPost = performance.now();
      postMessage({ type: 'setup', error, colors, state }, state.owners ? [state.owners.buffer] : []);
      break;
    }
    case 'clear':
      // The page's players changed: the match on show is no longer theirs.
      if (arena) { travelStop(); arena.free(); }
      arena = null;
      starts = [];
      colors = [];
      running = false;
      stopAt = null;
      post();
      break;
    case 'play':
      if (!arena || arena.over) { post(); break; }
      setSpeed(msg.speed);
      stopAt = msg.until ?? null;
      if (!running) { running = true; post(); nextSlice(); }
      break;
    case 'speed':
      setSpeed(msg.speed);
      break;
    case 'stop':
      if (running) halt();
      break;
    case 'step':
      if (arena && !running && !arena.over) advance(arena.rounds + 1);
      post();
      break;
    case 'peek': {
      if (!arena) break;
      const a = msg.address;
      postMessage({ type: 'peek', address: a, owner: arena.owners()[a], value: arena.cell(a), text: arena.decode(a) });
      break;
    }
    case 'dump': {
      const dump = arena ? arena.dump() : null;
      postMessage({ type: 'result', id: msg.id, rounds: arena ? arena.rounds : 0, dump, error: arena ? null : 'No match is set up.' },
        dump ? [dump.buffer] : []);
      break;
    }
    case 'runMatch': {
      const result = runMatch(msg);
      postMessage(result, result.dump ? [result.dump.buffer] : []);
      break;
    }
    default:
      toolsMessage(msg);
      break;
  }
};
enginePromise.then((e) => postMessage({ type: 'ready', facts: e.facts }));

// ---- the workbench's side of the match (tools.js asks, the engine answers) ----
// The breakpoints live in the arena, which follows a last-PC breakpoint's
// player by name into each new setup; a fresh arena (after a refused setup
// freed the old one) gets the list kept here. The history samples the match
// whenever it has moved on by the history's step, in the engine's runner.
let breakList = [];
let history = null;
let codeView = null;    // {address, follow: {player, slot} | null, before, after}
let chartWanted = false;
let lastSamples = 0;
const SamplesMs = 250;  // how often a running match sends its samples to the chart

function toolsFresh(next) {
  if (breakList.length) next.setBreakpoints(breakList);
  return next;
}

function toolsSetUp() {
  if (!history) history = new engine.History();
  history.reset(arena);
  history.add(arena);
  breakList = arena.breakpoints();
  lastSamples = 0;
  travelStart();
}

// Runs towards round target, through the breakpoints and the history; true
// when the run is to halt (the match is over or a breakpoint hit).
function advance(target) {
  const how = arena.runWatched(history, target);
  if (how === 'break') stopAt = null;
  return how !== 'until';
}

function followedAddress() {
  const f = codeView.follow;
  if (!f) return { address: codeView.address, lost: false };
  const pcs = arena.livePCList();
  for (let i = 0; i < pcs.length; i += 3) if (pcs[i] === f.player && pcs[i + 1] === f.slot) return { address: pcs[i + 2], lost: false };
  return { address: codeView.address, lost: true };
}

function toolsState() {
  const out = { pcs: arena.livePCList().slice(), breakHit: arena.lastBreak(), breakpoints: breakList, travel: travelRange() };
  if (codeView) {
    const { address, lost } = followedAddress();
    if (!lost) codeView.address = address;
    out.code = { ...arena.codeAround(codeView.address, codeView.before, codeView.after), address: codeView.address,
      follow: codeView.follow, lost };
    if (lost) codeView.follow = null;
  }
  const now = performance.now();
  if (chartWanted && history && (!running || now - lastSamples >= SamplesMs)) {
    out.samples = history.samples();
    lastSamples = now;
  }
  return out;
}

function toolsMessage(msg) {
  switch (msg.type) {
    case 'breakpoints':
      if (arena) {
        const set = arena.setBreakpoints(msg.list);
        if (set.error) { postMessage({ type: 'tools-error', error: set.error }); return; }
        breakList = set;
      } else {
        // Kept for the next setup, which the engine reads them for.
        breakList = msg.list;
        postMessage({ type: 'breakpoints', list: breakList });
      }
      post();
      break;
    case 'code':
      codeView = msg.address == null && !msg.follow ? null : { before: 8, after: 24, ...msg };
      if (arena) post();
      break;
    case 'chart':
      chartWanted = Boolean(msg.on);
      lastSamples = 0;
      if (arena) post();
      break;
    case 'csv':
      postMessage({ type: 'result', id: msg.id, csv: history ? history.csv(msg.names) : null,
        error: history ? null : 'No match is set up.' });
      break;
    case 'cell':
      if (arena) postMessage({ type: 'cell', info: arena.cellInfo(msg.address) });
      break;
    default:
      travelMessage(msg);
      break;
  }
}

// ---- going back: the engine's history of the match's states (TRewind) ----
// It follows the arena on show from its setup on and is stopped before that
// arena is freed. Going back stops a running match first: the picture, the
// table, the code and the chart then show the state after the round asked
// for, and Play goes on from there as the match went on before.
let rewind = null;

function travelStart() {
  if (!rewind) rewind = new engine.Rewind();
  rewind.start(arena);
}

function travelStop() { if (rewind) rewind.stop(); }

function travelRange() { return rewind ? rewind.range(arena) : { follows: false, first: 0, last: 0 }; }

const reply = (msg, fields) => { if (msg.id != null) postMessage({ type: 'result', id: msg.id, ...fields }); };

function travelMessage(msg) {
  if (!['goto', 'back', 'reverse', 'lastwrite'].includes(msg.type)) return;
  if (!arena || !rewind) { reply(msg, { error: 'No match is set up.' }); return; }
  if (msg.type === 'lastwrite') {
    reply(msg, rewind.lastWrite(arena, msg.address));
    return;
  }
  running = false;
  stopAt = null;
  let fields;
  if (msg.type === 'reverse') {
    const stop = rewind.reverse(arena, history);
    fields = stop.error ? { error: stop.error } : { stop };
  } else {
    const round = msg.type === 'back' ? arena.rounds - 1 : msg.round;
    const error = rewind.goTo(arena, history, round);
    fields = error ? { error } : {};
  }
  // The state first, so that a promise kept by the reply finds the page showing the round.
  post();
  if (fields.error && msg.id == null) postMessage({ type: 'travel-error', error: fields.error });
  else if (fields.stop && fields.stop.none && msg.id == null) postMessage({ type: 'travel-error', error: fields.stop.text });
  reply(msg, { rounds: arena.rounds, ...fields });
}

// The match runs here, off the page's thread, so that the page stays
// responsive at full speed. The worker owns one arena for the match on show
// and makes a fresh one for every headless runMatch.
//
// Messages in: setup, play {speed, until}, stop, step, peek {address},
// runMatch {id, ...}. Messages out: state (at most once per frame while
// running, and after every change), peek, result.
import KravlonModule from './kravlon.js';
import { loadEngine } from './engine.js';

const enginePromise = loadEngine(KravlonModule);
let engine = null;
let arena = null;
let running = false;
let speed = 0;        // rounds per second; 0: full speed
let stopAt = null;    // a round to stop at (Run to round)
let paceStart = 0;    // when the paced run started, and the round it started from
let paceRounds = 0;
let lastPost = 0;
let colors = [];
const FrameMs = 16;

function snapshot() {
  if (!arena) return { type: 'state', setUp: false };
  const map = arena.owners().slice();  // a copy: the view is into the module's memory
  return {
    type: 'state', setUp: true, running, rounds: arena.rounds, over: arena.over,
    livePCs: arena.livePCs(), cells: arena.ownedCells(), outcome: arena.outcome(), owners: map,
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

// One slice of a running match: as many rounds as the pace allows (or as fit
// in a few milliseconds at full speed), then a look at the messages.
let slice = 1000;
function tick() {
  if (!running) return;
  const t0 = performance.now();
  let target;
  if (speed > 0) {
    target = paceRounds + Math.floor(((t0 - paceStart) / 1000) * speed);
    if (target <= arena.rounds) { setTimeout(tick, Math.max(1, 1000 / speed / 2)); return; }
  } else {
    target = arena.rounds + slice;
  }
  if (stopAt != null) target = Math.min(target, stopAt);
  const over = arena.runUntil(target);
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

function runMatch(msg) {
  const headless = new engine.Arena();
  try {
    const players = msg.images.map((cells, k) => ({ name: (msg.names && msg.names[k]) || `P${k + 1}`, cells }));
    const error = headless.setUp(players, msg);
    if (error) return { type: 'result', id: msg.id, error };
    headless.runUntil(msg.maxRounds == null ? null : msg.maxRounds);
    const dump = headless.dump();
    return { type: 'result', id: msg.id, rounds: headless.rounds, livePCs: headless.livePCs(), dump };
  } finally {
    headless.free();
  }
}

onmessage = async (event) => {
  const msg = event.data;
  if (!engine) engine = await enginePromise;
  switch (msg.type) {
    case 'setup': {
      const next = arena || new engine.Arena();
      running = false;
      stopAt = null;
      const error = next.setUp(msg.players, msg);
      arena = next;
      colors = msg.players.map((p) => p.color);
      const state = snapshot();
      lastPost = performance.now();
      postMessage({ type: 'setup', error, colors, state }, state.owners ? [state.owners.buffer] : []);
      break;
    }
    case 'play':
      if (!arena || arena.over) { post(); break; }
      speed = msg.speed || 0;
      stopAt = msg.until ?? null;
      paceStart = performance.now();
      paceRounds = arena.rounds;
      if (!running) { running = true; post(); nextSlice(); }
      break;
    case 'speed':
      speed = msg.speed || 0;
      paceStart = performance.now();
      if (arena) paceRounds = arena.rounds;
      break;
    case 'stop':
      if (running) halt();
      break;
    case 'step':
      if (arena && !running && !arena.over) arena.runUntil(arena.rounds + 1);
      post();
      break;
    case 'peek': {
      if (!arena) break;
      const a = msg.address;
      postMessage({ type: 'peek', address: a, owner: arena.owners()[a], value: arena.cell(a), text: arena.decode(a) });
      break;
    }
    case 'runMatch': {
      const result = runMatch(msg);
      postMessage(result, result.dump ? [result.dump.buffer] : []);
      break;
    }
    default:
      break;
  }
};
enginePromise.then((e) => { engine = e; postMessage({ type: 'ready' }); });

// The engine and the compiler, loaded from the WebAssembly module, behind a
// small JavaScript face. The same file serves the page (compiling, links,
// images) and the worker (running and pacing matches). No rule of the game
// is written here: every call goes to the C++ engine, compiler and their
// libraries, and every figure the page shows comes from facts.

export async function loadEngine(moduleFactory) {
  const m = await moduleFactory();
  const enc = new TextEncoder();

  // A copy of bytes (NUL-terminated, for texts) in the module's memory; freed by the caller.
  function copyIn(bytes) {
    const ptr = m._malloc(bytes.length + 1);
    m.HEAPU8.set(bytes, ptr);
    m.HEAPU8[ptr + bytes.length] = 0;
    return ptr;
  }
  const cString = (text) => copyIn(enc.encode(text));
  // Calls f with C copies of the given texts and byte arrays, freeing them after.
  function withCopies(values, f) {
    const ptrs = values.map((v) => (typeof v === 'string' ? cString(v) : copyIn(v)));
    try { return f(...ptrs); } finally { ptrs.forEach((p) => m._free(p)); }
  }
  // The bytes the last call handed out.
  const handedBytes = (ptr) => new Uint8Array(m.HEAPU8.subarray(ptr, ptr + m._kvHandedSize()));
  const json = (ptr) => JSON.parse(m.UTF8ToString(ptr));

  // {memSize, picture: {width, height}, maxPlayers, speeds: [{perSecond, text}] from the
  // fastest, options: [{name, kind, help, min?, max?, default?, range?}], defaults: {dub, exe, limit}}
  const facts = json(m._kvFacts());

  function compile(source, fileName = 'program.kvs') {
    const bytes = typeof source === 'string' ? enc.encode(source) : source;
    const result = withCopies([bytes, fileName], (src, file) => json(m._kvCompile(src, bytes.length, file)));
    const size = m._kvCompiledSize();
    const at = m._kvCompiledCells() >> 2;
    const cells = result.ok ? new Int32Array(m.HEAP32.subarray(at, at + size)) : new Int32Array(0);
    const warnings = result.warnings.filter((w) => w.severity !== 'error');
    return { cells, warnings, error: result.error, diagnostics: result.warnings };
  }

  // The image format, both ways.
  function imageCells(bytes) {
    const at = withCopies([bytes], (ptr) => m._kvImageCells(ptr, bytes.length)) >> 2;
    return new Int32Array(m.HEAP32.subarray(at, at + m._kvImageCellCount()));
  }
  function imageBytes(cells) {
    const ptr = m._malloc(4 * Math.max(cells.length, 1));
    m.HEAP32.set(cells, ptr >> 2);
    try { return handedBytes(m._kvImageBytes(ptr, cells.length)); } finally { m._free(ptr); }
  }

  // {value} or {error} for the text given for a match option ("limit").
  const optionValue = (name, text) => withCopies([name, String(text)], (n, t) => json(m._kvOptionValue(n, t)));

  // Hands players and the rest of a match to call(start, positions, count, dub, exe, limit):
  // the players into the module's pending description, the positions (null: equal gaps
  // from start) as doubles, the limit as its text, so that the binding reads every word.
  function describe(players, { start = 0, positions = null, dub = false, exe = true, limit = facts.defaults.limit }, call) {
    for (const p of players) {
      const at = m._kvCellBuffer(p.cells.length) >> 2;
      m.HEAP32.set(p.cells, at);
      withCopies([p.name], (name) => m._kvPlayer(name, (p.color ?? 0xffffff) >>> 0));
    }
    const list = positions == null ? null : Float64Array.from(positions, Number);
    const ptr = list ? m._malloc(8 * Math.max(list.length, 1)) : 0;
    if (list) m.HEAPF64.set(list, ptr >> 3);
    try {
      return withCopies([String(limit)], (lim) => call(Number(start), ptr, list ? list.length : -1, dub ? 1 : 0, exe ? 1 : 0, lim));
    } finally {
      if (ptr) m._free(ptr);
    }
  }

  class Arena {
    constructor() { this.ptr = m._kvArenaNew(); }
    free() { m._kvArenaFree(this.ptr); this.ptr = 0; }

    // players: [{name, cells: Int32Array, color: 0xRRGGBB}]; returns null or the message of what was refused.
    setUp(players, match = {}) {
      const msg = describe(players, match, (...args) => m._kvSetUp(this.ptr, ...args));
      return msg ? m.UTF8ToString(msg) : null;
    }

    // Runs until the match is over or `until` rounds have been played since setup (null: no cap).
    runUntil(until) { return m._kvRunUntil(this.ptr, until == null ? -1 : until) === 1; }
    get rounds() { return m._kvRounds(this.ptr); }
    get over() { return m._kvOver(this.ptr) === 1; }
    get playerCount() { return m._kvPlayerCount(this.ptr); }
    livePCs() {
      const n = this.playerCount;
      const out = [];
      for (let k = 0; k < n; k++) out.push(m._kvLivePCs(this.ptr, k));
      return out;
    }
    // Every player's first live PC: right after setup, where each starts.
    firstPCs() { return Array.from({ length: this.playerCount }, (_, k) => m._kvFirstPC(this.ptr, k)); }
    ownedCells() {
      const n = this.playerCount;
      const buf = m._malloc(4 * Math.max(n, 1));
      m._kvOwnedCells(this.ptr, buf);
      const out = Array.from(m.HEAP32.subarray(buf >> 2, (buf >> 2) + n));
      m._free(buf);
      return out;
    }
    // The owner map, a view into the module's memory (valid until the next call).
    owners() { const at = m._kvOwners(this.ptr) >> 2; return m.HEAP32.subarray(at, at + facts.memSize); }
    cell(address) { return m.HEAP32[(m._kvCells(this.ptr) >> 2) + address]; }
    decode(address) { return m.UTF8ToString(m._kvDecodeAt(this.ptr, address)); }
    // The status line's sentence: the running one while running.
    outcome(running = false) { return json(m._kvOutcome(this.ptr, running ? 1 : 0)); }
    dump() { return handedBytes(m._kvDump(this.ptr)); }

    // The workbench's looks at the match (bind.cpp says what each holds).
    cellInfo(address) { return json(m._kvCellInfo(this.ptr, address)); }
    codeAround(address, before, after) { return json(m._kvCodeAround(this.ptr, address, before, after)); }
    // Every live PC as [player, slot, address] triples in one Int32Array.
    livePCList() {
      const at = m._kvLivePCList(this.ptr) >> 2;
      return new Int32Array(m.HEAP32.subarray(at, at + (m._kvHandedSize() >> 2)));
    }
    setBreakpoints(list) { return withCopies([JSON.stringify(list)], (l) => json(m._kvSetBreakpoints(this.ptr, l))); }
    breakpoints() { return json(m._kvBreakpoints(this.ptr)); }
    lastBreak() { return json(m._kvLastBreak(this.ptr)); }
    // Runs towards until (null: no cap), sampling into history (or null) and
    // stopping at breakpoints: 'until', 'over' or 'break'.
    runWatched(history, until) {
      return ['until', 'over', 'break'][m._kvRunWatched(this.ptr, history ? history.ptr : 0, until == null ? -1 : until)];
    }
  }

  // The engine's history of cells and live PCs over the rounds.
  class History {
    constructor() { this.ptr = m._kvHistoryNew(); }
    free() { m._kvHistoryFree(this.ptr); this.ptr = 0; }
    reset(arena) { m._kvHistoryReset(this.ptr, arena.ptr); }
    add(arena) { m._kvHistoryAdd(this.ptr, arena.ptr); }
    // {players, step, samples: [[round, cells..., pcs...]]}
    samples() { return json(m._kvHistorySamples(this.ptr)); }
    // The samples as the engine writes them as CSV, the players named by names.
    csv(names) { return withCopies([JSON.stringify(names)], (n) => m.UTF8ToString(m._kvHistoryCsv(this.ptr, n))); }
  }

  // The engine's history of the match's states, to go back to any round
  // played and to ask who wrote a cell (bind.cpp's kvRewind*).
  class Rewind {
    constructor(budget = 0) { this.ptr = m._kvRewindNew(budget); }
    free() { m._kvRewindFree(this.ptr); this.ptr = 0; }
    // Begins the history of the match set up in arena; stop() before that arena is freed.
    start(arena) { m._kvRewindStart(this.ptr, arena.ptr); }
    stop() { m._kvRewindStop(this.ptr); }
    // {follows, first, last, bytes, budget}: the rounds the history reaches, the memory it holds.
    range(arena) { return json(m._kvRewindRange(this.ptr, arena.ptr)); }
    // Puts arena into its state after round rounds (history, or null, cut back to it):
    // null, or the engine's message when the round is not in the history.
    goTo(arena, history, round) {
      const msg = m._kvRewindGoTo(this.ptr, arena.ptr, history ? history.ptr : 0, Number(round));
      return msg ? m.UTF8ToString(msg) : null;
    }
    // Back to the last breakpoint stop before now: {rounds, index}, {none, text} or {error}.
    reverse(arena, history) { return json(m._kvRewindReverse(this.ptr, arena.ptr, history ? history.ptr : 0)); }
    // {address, round, player, slot, pc, instruction, text} or {error}.
    lastWrite(arena, address) { return json(m._kvRewindLastWrite(this.ptr, arena.ptr, address)); }
  }

  // The editor's view of a source: {kinds, marks: [start, length, kind, ...],
  // diagnostics: [{start, length, severity, message, text}] (empty without diagnose)},
  // in bytes of its UTF-8.
  function sourceView(source, fileName = 'program.kvs', diagnose = true) {
    const bytes = typeof source === 'string' ? enc.encode(source) : source;
    const view = withCopies([bytes, fileName], (src, file) => json(m._kvSourceView(src, bytes.length, file, diagnose ? 1 : 0)));
    const at = m._kvSourceMarks() >> 2;
    view.marks = new Int32Array(m.HEAP32.subarray(at, at + m._kvSourceMarkCount()));
    return view;
  }

  // The engine's pace of a match played at a set speed, on performance.now()'s clock.
  class Pace {
    constructor() { this.ptr = m._kvPaceNew(); }
    free() { m._kvPaceFree(this.ptr); this.ptr = 0; }
    start(perSecond, rounds, now) { m._kvPaceStart(this.ptr, perSecond, rounds, now); }
    due(rounds, now) { return m._kvPaceDue(this.ptr, rounds, now); }
    wait(rounds, now) { return m._kvPaceWait(this.ptr, rounds, now); }
  }

  // Two halves of a 64-bit seed (a BigInt or a number below 2^53).
  const halves = (seed) => { const s = BigInt.asUintN(64, BigInt(seed)); return [Number(s >> 32n), Number(s & 0xffffffffn)]; };
  // Player 0's first PC as setup draws it from a seed.
  const drawStart = (seed) => m._kvDrawStart(...halves(seed));
  // A fresh seed, made as the tools make one from random bits.
  function madeSeed() {
    const bits = crypto.getRandomValues(new Uint32Array(2));
    return m._kvMadeSeed(bits[0], bits[1]);
  }

  async function pipe(bytes, stream) {
    const out = new Blob([bytes]).stream().pipeThrough(stream);
    return new Uint8Array(await new Response(out).arrayBuffer());
  }

  // The link format is the C++ one (arena/link/matchlink.h): the binding writes and reads
  // the payload and the fragment's text; the raw deflate between them is the browser's,
  // the same format the hill's zlib writes.
  // match: {players: [{name, color, cells}], start, positions?, dub, exe, limit, runTo?}
  async function encodeMatch(match) {
    const ptr = describe(match.players, match, (...args) => m._kvLinkPayload(...args, match.runTo ?? 0));
    if (!ptr) throw new Error(m.UTF8ToString(m._kvHanded()));
    const packed = await pipe(enc.encode(m.UTF8ToString(ptr)), new CompressionStream('deflate-raw'));
    return withCopies([packed], (p) => m.UTF8ToString(m._kvLinkFragment(p, packed.length)));
  }

  // The match in a fragment (without '#'), or an Error with the message that says why it holds none.
  async function decodeMatch(fragment) {
    const ok = withCopies([fragment], (f) => m._kvLinkDeflated(f));
    if (!ok) throw new Error(m.UTF8ToString(m._kvHanded()));
    const deflated = handedBytes(m._kvHanded());
    let payload;
    try {
      payload = await pipe(deflated, new DecompressionStream('deflate-raw'));
    } catch {
      throw new Error(m.UTF8ToString(m._kvDamagedLink()));
    }
    const read = withCopies([payload], (p) => json(m._kvReadLink(p, payload.length)));
    if (read.error) throw new Error(read.error);
    const match = read.match;
    match.players = match.players.map((p) => ({ ...p, cells: Int32Array.from(p.cells) }));
    return match;
  }

  const defaultColor = (k) => m._kvDefaultColor(k) >>> 0;

  // The engine's sentence on what a program would miss with DUB or EXE off
  // in a match of these options; '' when it misses nothing.
  function offInstructions(cells, name, { dub, exe }) {
    const at = m._malloc(4 * Math.max(cells.length, 1));
    try {
      m.HEAP32.set(cells, at >> 2);
      return withCopies([name], (n) => m.UTF8ToString(m._kvOffInstructions(at, cells.length, n, dub ? 1 : 0, exe ? 1 : 0)));
    } finally {
      m._free(at);
    }
  }

  return {
    facts, compile, imageCells, imageBytes, optionValue, Arena, Pace, History, Rewind, sourceView, drawStart, madeSeed, defaultColor,
    offInstructions,
    encodeMatch, decodeMatch, maxPlayers: facts.maxPlayers, memSize: facts.memSize,
  };
}

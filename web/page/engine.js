// The engine and the compiler, loaded from the WebAssembly module, behind a
// small JavaScript face. The same file serves the page (compiling, decoding)
// and the worker (running matches). No rule of the game is written here:
// every call goes to the C++ engine or compiler.

export async function loadEngine(moduleFactory) {
  const m = await moduleFactory();
  const enc = new TextEncoder();

  // A NUL-terminated UTF-8 copy of text in the module's memory; freed by the caller.
  function cString(text) {
    const bytes = enc.encode(text);
    const ptr = m._malloc(bytes.length + 1);
    m.HEAPU8.set(bytes, ptr);
    m.HEAPU8[ptr + bytes.length] = 0;
    return ptr;
  }

  function compile(source, fileName = 'program.kvs') {
    const bytes = typeof source === 'string' ? enc.encode(source) : source;
    const src = m._malloc(bytes.length + 1);
    m.HEAPU8.set(bytes, src);
    const file = cString(fileName);
    const json = JSON.parse(m.UTF8ToString(m._kvCompile(src, bytes.length, file)));
    m._free(src);
    m._free(file);
    const size = m._kvCompiledSize();
    const at = m._kvCompiledCells() >> 2;
    const cells = json.ok ? new Int32Array(m.HEAP32.subarray(at, at + size)) : new Int32Array(0);
    const warnings = json.warnings.filter((w) => w.severity !== 'error');
    return { cells, warnings, error: json.error, diagnostics: json.warnings };
  }

  class Arena {
    constructor() { this.ptr = m._kvArenaNew(); }
    free() { m._kvArenaFree(this.ptr); this.ptr = 0; }

    // players: [{name, cells: Int32Array, color: 0xRRGGBB}]; returns null or setup's message.
    setUp(players, { start = 0, dub = false, exe = true, limit = 10 } = {}) {
      for (const p of players) {
        const at = m._kvCellBuffer(p.cells.length) >> 2;
        m.HEAP32.set(p.cells, at);
        const name = cString(p.name);
        m._kvPlayer(name, (p.color ?? 0xffffff) >>> 0);
        m._free(name);
      }
      const msg = m._kvSetUp(this.ptr, start | 0, dub ? 1 : 0, exe ? 1 : 0, limit & 255);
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
    firstPC(k) { return m._kvFirstPC(this.ptr, k); }
    ownedCells() {
      const n = this.playerCount;
      const buf = m._malloc(4 * Math.max(n, 1));
      m._kvOwnedCells(this.ptr, buf);
      const out = Array.from(m.HEAP32.subarray(buf >> 2, (buf >> 2) + n));
      m._free(buf);
      return out;
    }
    // The owner map, a view into the module's memory (valid until the next call).
    owners() { const at = m._kvOwners(this.ptr) >> 2; return m.HEAP32.subarray(at, at + 80000); }
    cell(address) { return m.HEAP32[(m._kvCells(this.ptr) >> 2) + address]; }
    decode(address) { return m.UTF8ToString(m._kvDecodeAt(this.ptr, address)); }
    outcome() { return JSON.parse(m.UTF8ToString(m._kvOutcome(this.ptr))); }
    dump() {
      const ptr = m._kvDump(this.ptr);
      return new Uint8Array(m.HEAPU8.subarray(ptr, ptr + m._kvDumpSize()));
    }
  }

  // Player 0's first PC as setup draws it from a seed (a BigInt or a number below 2^53).
  function drawStart(seed) {
    const s = BigInt.asUintN(64, BigInt(seed));
    return m._kvDrawStart(Number(s >> 32n), Number(s & 0xffffffffn));
  }

  const defaultColor = (k) => m._kvDefaultColor(k) >>> 0;
  return { compile, Arena, drawStart, defaultColor, maxPlayers: m._kvMaxPlayers(), memSize: m._kvMemSize() };
}

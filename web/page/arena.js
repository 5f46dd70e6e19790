// The arena on a page: a worker that runs the match, a canvas that shows the
// owner map, the run controls and the status line. A page embeds it by
// giving it its elements and a match; it holds no rule of the game (the
// worker asks the engine for everything, and tells the memory's and the
// picture's size and the speeds on offer when it is ready).

export class ArenaController {
  // el: {canvas, status, hover, play, stop, step, runTo, runToGo, speed, speedText}
  // onState(state) is called with every state the worker sends.
  // onMessage(msg) gets the worker's messages this controller does not
  // handle itself (the workbench's), onSelect(address) a click on the picture.
  constructor(el, { onState = () => {}, onMessage = () => {}, onSelect = () => {},
    workerUrl = new URL('./worker.js', import.meta.url) } = {}) {
    this.el = el;
    this.onState = onState;
    this.onMessage = onMessage;
    this.onSelect = onSelect;
    this.zoom = 0;       // 0: the picture fits its box; else screen pixels per cell
    this.showPCs = true;
    this.colors = [];
    this.names = [];
    this.state = null;
    this.dirty = false;
    this.pending = new Map();
    this.nextId = 1;
    this.worker = new Worker(workerUrl, { type: 'module' });
    this.ready = new Promise((resolve) => { this.resolveReady = resolve; });
    this.worker.onmessage = (e) => this.receive(e.data);
    this.worker.onerror = (e) => this.showStatus(`The engine failed to start: ${e.message || 'unknown error'}`);
    this.idleText = el.status.textContent;  // what the line says while no match is set up
    this.enable(false, false);
  }

  // The engine's facts: the picture's size, one pixel a cell, and the speeds
  // from the slowest to full speed for the slider.
  start(facts) {
    const el = this.el;
    this.memSize = facts.memSize;
    this.width = facts.picture.width;
    this.height = facts.picture.height;
    this.speeds = [...facts.speeds].reverse();
    el.canvas.width = this.width;
    el.canvas.height = this.height;
    el.canvas.setAttribute('aria-label', `Virtual memory: ${this.memSize} cells, one pixel each, coloured by owner`);
    el.speed.max = String(this.speeds.length - 1);
    el.speed.value = el.speed.max;
    this.ctx = el.canvas.getContext('2d', { alpha: false });
    this.image = this.ctx.createImageData(this.width, this.height);
    this.clearPicture();
    this.makeMarkLayer();
    this.wire();
    const frame = () => { if (this.dirty) this.draw(); requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    this.resolveReady();
  }

  wire() {
    const el = this.el;
    el.play.addEventListener('click', () => this.play());
    el.stop.addEventListener('click', () => this.worker.postMessage({ type: 'stop' }));
    el.step.addEventListener('click', () => this.worker.postMessage({ type: 'step' }));
    el.runToGo.addEventListener('click', () => this.runTo());
    el.runTo.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.runTo(); });
    el.speed.addEventListener('input', () => {
      this.showSpeed();
      this.worker.postMessage({ type: 'speed', speed: this.speed() });
    });
    el.canvas.addEventListener('mousemove', (e) => this.hover(e));
    el.canvas.addEventListener('mouseleave', () => { el.hover.textContent = ''; });
    el.canvas.addEventListener('click', (e) => { const a = this.addressAt(e); if (a != null) this.onSelect(a); });
    this.showSpeed();
  }

  speedEntry() { return this.speeds[Number(this.el.speed.value)] ?? this.speeds[this.speeds.length - 1]; }
  speed() { return this.speedEntry().perSecond; }

  showSpeed() {
    const { text } = this.speedEntry();
    this.el.speedText.textContent = text;
    this.el.speed.setAttribute('aria-valuetext', text);
  }

  receive(msg) {
    if (msg.type === 'ready') this.start(msg.facts);
    else if (msg.type === 'state') this.showState(msg);
    else if (msg.type === 'setup') {
      this.colors = msg.colors;
      this.showState(msg.state);
      const done = this.pending.get('setup');
      if (done) { this.pending.delete('setup'); done(msg.error); }
    } else if (msg.type === 'peek') this.showPeek(msg);
    else if (msg.type === 'cell') this.showCell(msg.info);
    else if (msg.type === 'result') {
      const done = this.pending.get(msg.id);
      if (done) { this.pending.delete(msg.id); done(msg); }
    } else this.onMessage(msg);
  }

  // match: {players: [{name, cells, color}], start, positions?, dub, exe, limit}; resolves to
  // null or the message of what was refused.
  setUp(match) {
    this.names = match.players.map((p) => p.name);
    return new Promise((resolve) => {
      this.pending.set('setup', resolve);
      this.worker.postMessage({ type: 'setup', ...match });
    });
  }

  // A headless match in the worker: {images, names, start, positions?, dub, exe, limit, maxRounds}.
  runMatch(match) { return this.ask({ type: 'runMatch', ...match }); }

  // The dump of the match on show, as it stands: {rounds, dump}.
  dumpShown() { return this.ask({ type: 'dump' }); }

  ask(message) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, (msg) => (msg.error ? reject(new Error(msg.error)) : resolve(msg)));
      this.worker.postMessage({ id, ...message });
    });
  }

  play() { this.worker.postMessage({ type: 'play', speed: this.speed() }); }

  runTo() {
    const target = Number(this.el.runTo.value);
    const rounds = this.state ? this.state.rounds : 0;
    if (!Number.isInteger(target) || target <= rounds) {
      this.showStatus(`Run to round needs a whole number above the ${rounds.toLocaleString('en')} rounds played.`);
      return;
    }
    this.worker.postMessage({ type: 'play', speed: this.speed(), until: target });
  }

  enable(setUp, running, over = false) {
    const el = this.el;
    el.play.disabled = !setUp || running || over;
    el.stop.disabled = !running;
    el.step.disabled = !setUp || running || over;
    el.runToGo.disabled = !setUp || running || over;
  }

  showState(state) {
    this.state = state;
    if (state.owners) { this.owners = state.owners; this.dirty = true; }
    if (state.pcs !== undefined) { this.pcs = state.pcs; this.dirty = true; }
    this.enable(state.setUp, state.running, state.over);
    if (state.setUp) {
      this.showOutcome(state);
    } else {
      this.showStatus(this.idleText);
      if (this.image) this.clearPicture();
      this.pcs = null;
      if (this.marks) this.drawMarks();
    }
    this.onState(state);
  }

  showStatus(text) {
    this.el.status.replaceChildren(document.createTextNode(text));
  }

  // The engine's sentence (the running one while the match runs), the named player in colour.
  showOutcome(state) {
    const o = state.outcome;
    const status = this.el.status;
    if (o.player == null) { status.replaceChildren(document.createTextNode(o.text)); return; }
    const name = document.createElement('strong');
    name.textContent = o.name;
    name.style.color = cssColor(this.colors[o.player] ?? 0xffffff);
    name.className = 'player-name';
    status.replaceChildren(document.createTextNode(o.before), name, document.createTextNode(o.after));
  }

  clearPicture() {
    const d = this.image.data;
    for (let i = 0; i < d.length; i += 4) { d[i] = 0; d[i + 1] = 0; d[i + 2] = 0; d[i + 3] = 255; }
    this.ctx.putImageData(this.image, 0, 0);
  }

  draw() {
    this.dirty = false;
    const owners = this.owners;
    const d = this.image.data;
    const colors = this.colors;
    for (let a = 0, i = 0; a < this.memSize; a++, i += 4) {
      const c = owners[a] >= 0 ? colors[owners[a]] ?? 0 : 0;
      d[i] = (c >> 16) & 255; d[i + 1] = (c >> 8) & 255; d[i + 2] = c & 255;
    }
    this.ctx.putImageData(this.image, 0, 0);
    this.drawMarks();
  }

  // The address under a mouse event on the picture, or null outside it.
  addressAt(e) {
    const r = this.el.canvas.getBoundingClientRect();
    const x = Math.floor(((e.clientX - r.left) / r.width) * this.width);
    const y = Math.floor(((e.clientY - r.top) / r.height) * this.height);
    if (x < 0 || x >= this.width || y < 0 || y >= this.height) return null;
    return y * this.width + x;
  }

  hover(e) {
    if (!this.state || !this.state.setUp) return;
    const address = this.addressAt(e);
    if (address != null) this.worker.postMessage({ type: 'cell', address });
  }

  // The hovered cell as the decoder reads it, with what it does.
  showCell(info) {
    const owner = info.owner >= 0 ? (this.names[info.owner] ?? info.ownerName) : 'nobody';
    this.el.hover.textContent = `Address ${info.address}, value ${info.value}, owner ${owner}: ${info.text} (${info.meaning})`;
  }

  // ---- the picture's zoom and its PC markers ----
  // The markers are drawn on a layer of their own over the picture, at the
  // screen's resolution, so that a marker stays a small square ring around its cell
  // at every zoom while the picture keeps one pixel a cell.
  makeMarkLayer() {
    const canvas = this.el.canvas;
    this.box = document.createElement('div');
    this.box.className = 'picture-box';
    canvas.parentNode.insertBefore(this.box, canvas);
    this.box.append(canvas);
    this.marks = document.createElement('canvas');
    this.marks.className = 'pc-layer';
    this.marks.setAttribute('aria-hidden', 'true');
    this.box.append(this.marks);
    new ResizeObserver(() => this.drawMarks()).observe(canvas);
  }

  setZoom(zoom) {
    if (!this.box) return;  // before the engine is ready there is no picture to zoom
    this.zoom = zoom;
    const canvas = this.el.canvas;
    canvas.classList.toggle('zoomed', zoom > 0);
    canvas.style.width = zoom > 0 ? `${this.width * zoom}px` : '';
    this.box.classList.toggle('zoomed', zoom > 0);
    this.drawMarks();
  }

  // Scrolls a zoomed picture so that address is in view.
  reveal(address) {
    if (!this.zoom || !this.box) return;
    const s = this.el.canvas.clientWidth / this.width;
    const x = (address % this.width) * s;
    const y = Math.floor(address / this.width) * s;
    this.box.scrollLeft = x - this.box.clientWidth / 2;
    this.box.scrollTop = y - this.box.clientHeight / 2;
  }

  setShowPCs(on) { this.showPCs = on; this.drawMarks(); }

  drawMarks() {
    if (!this.marks) return;
    const canvas = this.el.canvas;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    const ratio = window.devicePixelRatio || 1;
    if (this.marks.width !== Math.round(w * ratio) || this.marks.height !== Math.round(h * ratio)) {
      this.marks.width = Math.round(w * ratio);
      this.marks.height = Math.round(h * ratio);
      this.marks.style.width = `${w}px`;
      this.marks.style.height = `${h}px`;
    }
    const ctx = this.marks.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    const pcs = this.pcs;
    if (!this.showPCs || !pcs || !pcs.length) return;
    const s = w / this.width;
    const radius = Math.max(3, s * 0.9);
    // One path of square rings per player (the PCs come in player order), stroked
    // twice: a white rim and the player's colour inside it.
    for (let i = 0; i < pcs.length;) {
      const player = pcs[i];
      ctx.beginPath();
      for (; i < pcs.length && pcs[i] === player; i += 3) {
        const a = pcs[i + 2];
        const x = ((a % this.width) + 0.5) * s;
        const y = (Math.floor(a / this.width) + 0.5) * s;
        ctx.rect(x - radius, y - radius, 2 * radius, 2 * radius);
      }
      ctx.strokeStyle = '#fff';
      ctx.lineWidth = 3;
      ctx.stroke();
      ctx.strokeStyle = cssColor(this.colors[player] ?? 0xffffff);
      ctx.lineWidth = 1.5;
      ctx.stroke();
    }
  }

  showPeek(msg) {
    const owner = msg.owner >= 0 ? (this.names[msg.owner] ?? `player ${msg.owner}`) : 'nobody';
    this.el.hover.textContent = `Address ${msg.address}: ${msg.text} (owner: ${owner})`;
  }
}

export function cssColor(c) { return `#${(c >>> 0 & 0xffffff).toString(16).padStart(6, '0')}`; }

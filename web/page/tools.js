// The arena's workbench on the page: the picture's zoom and PC markers,
// the code around a cell and a PC to follow, breakpoints and the chart.
// Everything shown comes from the worker's engine (bind.cpp): the decoded
// code and its meaning, the live PCs, the breakpoints as the arena holds
// them, their hits and the history's samples. This file only lays them out.

import { Chart } from './chart.js';
import { Travel } from './travel.js';

const make = (tag, props = {}, ...children) => {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
};
const labelled = (text, control) => make('label', {}, `${text} `, control);

export class ArenaTools {
  // arena: the ArenaController; names(): the players' names as listed.
  constructor(arena, { memSize, maxPlayers }, { after, names }) {
    this.arena = arena;
    this.memSize = memSize;
    this.maxPlayers = maxPlayers;
    this.names = names;
    this.list = [];
    this.build(after);
    this.travel = new Travel(arena, { hoverLine: arena.el.hover });
  }

  post(msg) { this.arena.worker.postMessage(msg); }

  build(after) {
    const lastAddress = this.memSize - 1;
    // The picture.
    this.zoom = make('select', { id: 'zoom' });
    for (const [value, text] of [[0, 'Fit'], [1, '1×'], [2, '2×'], [4, '4×'], [8, '8×']]) this.zoom.append(make('option', { value, textContent: text }));
    this.zoom.addEventListener('change', () => { this.arena.setZoom(Number(this.zoom.value)); this.arena.reveal(this.address()); });
    this.pcsBox = make('input', { id: 'show-pcs', type: 'checkbox', checked: true });
    this.pcsBox.addEventListener('change', () => this.arena.setShowPCs(this.pcsBox.checked));
    const pictureRow = make('div', { className: 'row' }, labelled('Zoom', this.zoom), labelled('Mark PCs', this.pcsBox));

    // The code around a cell.
    this.addressField = make('input', { id: 'code-address', type: 'number', min: 0, max: lastAddress, value: 0 });
    this.follow = make('select', { id: 'code-follow' }, make('option', { value: '', textContent: 'Nothing' }));
    this.slot = make('input', { id: 'code-slot', type: 'number', min: 1, value: 1, size: 4 });
    this.lost = make('p', { id: 'code-note', className: 'note' });
    this.lost.setAttribute('aria-live', 'polite');
    this.code = make('table', { id: 'code-rows', className: 'code-table' });
    this.code.setAttribute('aria-label', 'Code around the cell');
    this.code.createTHead().insertRow().append(...['Address', 'Cells', 'Owner', 'Instruction', 'What it does', 'PCs'].map((t) => make('th', { textContent: t })));
    this.code.createTBody();
    for (const c of [this.addressField, this.slot]) c.addEventListener('change', () => this.ask());
    this.follow.addEventListener('change', () => this.ask());
    const codeRow = make('div', { className: 'row' }, labelled('Address', this.addressField), labelled('Follow', this.follow),
      labelled('PC slot', this.slot));

    // Breakpoints, the three kinds of the engine.
    this.kind = make('select', { id: 'break-kind' });
    for (const [value, text] of [['pc', 'Before a round with a PC at the address'], ['write', 'After a round that wrote the address'],
      ['lastpc', 'After the round a player lost its last PC']]) this.kind.append(make('option', { value, textContent: text }));
    this.breakAddress = make('input', { id: 'break-address', type: 'number', min: 0, max: lastAddress, value: 0 });
    this.breakPlayer = make('select', { id: 'break-player' });
    this.addBreak = make('button', { id: 'break-add', textContent: 'Add breakpoint', type: 'button' });
    this.addBreak.addEventListener('click', () => this.add());
    this.kind.addEventListener('change', () => this.showKind());
    this.breakList = make('ul', { id: 'break-list', className: 'break-list' });
    this.breakList.setAttribute('aria-label', 'Breakpoints (tick to turn on)');
    this.hit = make('p', { id: 'break-hit', className: 'note', textContent: 'No breakpoint has stopped the match.' });
    const breakRow = make('div', { className: 'row' }, labelled('Kind', this.kind), labelled('Address', this.breakAddress),
      labelled('Player', this.breakPlayer), this.addBreak);

    // The chart.
    this.chartBox = make('input', { id: 'show-chart', type: 'checkbox' });
    this.logBox = make('input', { id: 'chart-log', type: 'checkbox' });
    this.chartCanvas = make('canvas', { id: 'chart', className: 'chart' });
    this.chartCanvas.setAttribute('role', 'img');
    this.chartCanvas.hidden = true;
    this.chart = new Chart(this.chartCanvas);
    this.chartBox.addEventListener('change', () => {
      this.chartCanvas.hidden = !this.chartBox.checked;
      this.post({ type: 'chart', on: this.chartBox.checked });
    });
    this.logBox.addEventListener('change', () => this.chart.setLog(this.logBox.checked));
    this.csvButton = make('button', { id: 'chart-csv', type: 'button', textContent: 'Export CSV' });
    this.csvButton.addEventListener('click', () => this.exportCsv());
    const chartRow = make('div', { className: 'row' }, labelled('Show the chart of cells and live PCs', this.chartBox),
      labelled('Logarithmic rounds', this.logBox), this.csvButton);

    const section = make('section', { id: 'tools-pane' },
      make('h2', { id: 'tools-title', textContent: 'Tools' }),
      make('h3', { textContent: 'Memory picture' }), pictureRow,
      make('h3', { textContent: 'Code around a cell' }), codeRow, this.lost, make('div', { className: 'code-scroll' }, this.code),
      make('h3', { textContent: 'Breakpoints' }), breakRow, this.breakList, this.hit,
      make('h3', { textContent: 'Chart' }), chartRow, this.chartCanvas);
    section.setAttribute('aria-labelledby', 'tools-title');
    after.after(section);
    this.showKind();
    this.showPlayers();
  }

  address() { return Math.min(Math.max(Math.trunc(Number(this.addressField.value)) || 0, 0), this.memSize - 1); }

  // A click on the picture looks at that cell.
  select(address) {
    this.addressField.value = String(address);
    this.follow.value = '';
    this.ask();
  }

  ask() {
    const player = this.follow.value === '' ? null : Number(this.follow.value);
    const slot = Math.max(1, Math.trunc(Number(this.slot.value)) || 1);
    this.post({ type: 'code', address: this.address(), follow: player == null ? null : { player, slot } });
  }

  showKind() {
    const last = this.kind.value === 'lastpc';
    this.breakAddress.parentNode.hidden = last;
    this.breakPlayer.parentNode.hidden = !last;
  }

  // The players' names in the follow and breakpoint lists.
  showPlayers() {
    const names = this.names();
    const fill = (select, keepFirst) => {
      const value = select.value;
      while (select.options.length > (keepFirst ? 1 : 0)) select.remove(select.options.length - 1);
      names.forEach((n, k) => select.append(make('option', { value: String(k), textContent: `${k}: ${n}` })));
      if ([...select.options].some((o) => o.value === value)) select.value = value;
    };
    const key = names.join('\u0000');
    if (key === this.shownNames) return;
    this.shownNames = key;
    fill(this.follow, true);
    fill(this.breakPlayer, false);
  }

  add() {
    const kind = this.kind.value;
    const entry = { kind, enabled: true };
    if (kind === 'lastpc') {
      if (this.breakPlayer.value === '') { this.hit.textContent = 'Add players first: a last-PC breakpoint names a player.'; return; }
      entry.player = Number(this.breakPlayer.value);
    } else {
      entry.address = Number(this.breakAddress.value);
    }
    this.post({ type: 'breakpoints', list: [...this.list, entry] });
  }

  describe(b) {
    if (b.kind === 'pc') return `PC at ${b.address}`;
    if (b.kind === 'write') return `Write to ${b.address}`;
    const names = this.names();
    const name = b.playerName || names[b.player] || `Player ${b.player + 1}`;
    return `${name} loses its last PC`;
  }

  showBreakpoints(list) {
    if (JSON.stringify(list) === JSON.stringify(this.list)) return;
    this.list = list;
    this.breakList.replaceChildren(...list.map((b, i) => {
      const on = make('input', { type: 'checkbox', checked: b.enabled });
      const text = `${i + 1}: ${this.describe(b)}`;
      on.setAttribute('aria-label', text);
      on.addEventListener('change', () => this.post({ type: 'breakpoints', list: this.list.map((x, j) => (j === i ? { ...x, enabled: on.checked } : x)) }));
      const remove = make('button', { type: 'button', textContent: 'Remove', className: 'small' });
      remove.setAttribute('aria-label', `Remove breakpoint ${text}`);
      remove.addEventListener('click', () => this.post({ type: 'breakpoints', list: this.list.filter((_, j) => j !== i) }));
      return make('li', {}, make('label', {}, on, ` ${text}`), ' ', remove);
    }));
  }

  // Every state the worker sends.
  onState(state) {
    this.travel.onState(state);
    this.showPlayers();
    if (!state.setUp) return;
    if (state.breakpoints) this.showBreakpoints(state.breakpoints);
    if (state.breakHit) {
      const b = this.list[state.breakHit.index];
      this.hit.textContent = `Breakpoint ${state.breakHit.index + 1} (${b ? this.describe(b) : ''}) stopped the match after ${state.breakHit.roundsText}.`;
    } else if (state.running) {
      this.hit.textContent = 'No breakpoint has stopped the match.';
    }
    if (state.code) this.showCode(state.code);
    if (state.samples) this.chart.show(state.samples, this.arena.colors, this.names());
  }

  // The history's samples as the engine writes them, saved as a file.
  async exportCsv() {
    try {
      const { csv } = await this.arena.ask({ type: 'csv', names: this.names() });
      const a = make('a', { href: URL.createObjectURL(new Blob([csv], { type: 'text/csv' })), download: 'kravlon-chart.csv' });
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    } catch (e) {
      this.hit.textContent = e.message;
    }
  }

  onMessage(msg) {
    if (this.travel.onMessage(msg)) return;
    if (msg.type === 'tools-error') this.hit.textContent = msg.error;
    else if (msg.type === 'breakpoints') this.showBreakpoints(msg.list);
  }

  showCode(view) {
    if (view.lost && view.follow) {
      const name = this.names()[view.follow.player] ?? `player ${view.follow.player}`;
      this.lost.textContent = `${name}'s PC ${view.follow.slot} is gone; following nothing.`;
      this.follow.value = '';
    } else if (!view.follow) {
      if (this.lost.textContent && !view.lost) this.lost.textContent = '';
    }
    if (view.follow) this.addressField.value = String(view.address);
    const names = this.names();
    const body = this.code.tBodies[0];
    const rows = view.rows.map((r, i) => {
      const tr = make('tr');
      if (i === view.selected) tr.className = 'selected';
      const owner = r.owner >= 0 ? (names[r.owner] ?? r.ownerName) : 'nobody';
      const pcs = r.pcs.map(([k, slot]) => `${names[k] ?? `player ${k}`} #${slot}`).join(', ');
      const text = r.text + (r.runsOn ? ' (runs on)' : '') + (r.targets.length ? `  -> ${r.targets.join(' ')}` : '');
      for (const t of [String(r.address), r.cells.join(' '), owner, text, r.meaning, pcs]) tr.append(make('td', { textContent: t }));
      return tr;
    });
    body.replaceChildren(...rows);
    if (view.follow) this.arena.reveal(view.address);
  }
}

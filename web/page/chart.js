// The chart of cells and live PCs over the rounds, drawn from the samples
// the engine's history kept and from nothing else: a line joins two
// samples, a dot marks each, and the rounds axis ends at the newest sample
// (what the match did after it is not known yet, so nothing is drawn there).

import { cssColor } from './arena.js';

export class Chart {
  constructor(canvas) {
    this.canvas = canvas;
    this.log = false;
    this.data = null;
    this.colors = [];
    this.names = [];
  }

  // data: {players, step, samples: [[round, cells..., pcs...]]}
  show(data, colors, names) {
    this.data = data;
    this.colors = colors;
    this.names = names;
    this.draw();
  }

  setLog(on) { this.log = on; this.draw(); }

  draw() {
    const canvas = this.canvas;
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.clientWidth || 600;
    const h = canvas.clientHeight || 260;
    if (canvas.width !== Math.round(w * ratio)) canvas.width = Math.round(w * ratio);
    if (canvas.height !== Math.round(h * ratio)) canvas.height = Math.round(h * ratio);
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, w, h);
    ctx.font = '11px system-ui, sans-serif';
    ctx.fillStyle = '#222';
    const d = this.data;
    if (!d || !d.samples.length) {
      ctx.fillText('No samples yet: set a match up and play it.', 10, 20);
      this.describe('No samples yet.');
      return;
    }
    const n = d.players;
    const samples = d.samples;
    const first = samples[0][0];
    const last = samples[samples.length - 1][0];
    const left = 48;
    const right = w - 40;
    const gap = 18;
    const plotH = (h - 3 * gap) / 2;
    const xOf = this.log
      ? (r) => left + (right - left) * (Math.log1p(r - first) / Math.max(Math.log1p(last - first), 1e-9))
      : (r) => left + (right - left) * ((r - first) / Math.max(last - first, 1));
    const panel = (top, offset, title) => {
      let most = 1;
      for (const s of samples) for (let k = 0; k < n; k++) most = Math.max(most, s[1 + offset + k]);
      const yOf = (v) => top + plotH - (plotH * v) / most;
      ctx.strokeStyle = '#888';
      ctx.lineWidth = 1;
      ctx.strokeRect(left, top, right - left, plotH);
      ctx.fillStyle = '#222';
      ctx.fillText(title, left + 4, top + 12);
      ctx.fillText(String(most), 4, top + 10);
      ctx.fillText('0', 4, top + plotH);
      for (let k = 0; k < n; k++) {
        ctx.strokeStyle = cssColor(this.colors[k] ?? 0x444444);
        ctx.fillStyle = ctx.strokeStyle;
        ctx.lineWidth = 1.5;
        ctx.beginPath();
        samples.forEach((s, i) => {
          const x = xOf(s[0]);
          const y = yOf(s[1 + offset + k]);
          if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
        });
        ctx.stroke();
        if (samples.length <= 200) for (const s of samples) ctx.fillRect(xOf(s[0]) - 1.5, yOf(s[1 + offset + k]) - 1.5, 3, 3);
      }
    };
    panel(gap, 0, 'Cells owned');
    panel(2 * gap + plotH, n, 'Live PCs');
    ctx.fillStyle = '#222';
    ctx.fillText(String(first), left, h - 4);
    const lastText = `${last} ${this.log ? 'rounds (logarithmic)' : 'rounds'}`;
    ctx.fillText(lastText, right - ctx.measureText(lastText).width, h - 4);
    const s = samples[samples.length - 1];
    const now = Array.from({ length: n }, (_, k) => `${this.names[k] ?? `player ${k}`} ${s[1 + k]} cells, ${s[1 + n + k]} PCs`);
    this.describe(`${samples.length} samples from round ${first} to ${last}; at ${last}: ${now.join('; ')}.`);
  }

  // The chart in words, for screen readers.
  describe(text) { this.canvas.setAttribute('aria-label', `Chart of cells and live PCs: ${text}`); }
}

// The editor's colours and underlines: a layer under the text area that
// shows the same text, coloured by the compiler's own pieces of it and with
// every token the compiler warns about underlined. The text area stays the
// one place the player types into (its own text is transparent), so that
// typing, selecting, undo and the keyboard are the browser's own.
//
// Only the lines in view are drawn, so a long source costs one look at its
// tokens per frame of typing and a few dozen lines of markup; the whole
// compile behind the underlines runs when typing pauses, and until then the
// underlines after an edit move with the text behind it. Every
// start and length the compiler gives counts bytes of the UTF-8 text; they
// are mapped to the text area's characters here and nowhere decided.

const PauseMs = 250;  // a pause in typing after which the whole source is compiled again

const escapeHtml = (s) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

// For each byte offset of text's UTF-8, the offset of the character it
// belongs to; null when text is ASCII, where both count alike.
function byteToChar(text, byteLength) {
  if (byteLength === text.length) return null;
  const map = new Int32Array(byteLength + 1);
  let b = 0;
  for (let c = 0; c < text.length; c++) {
    const code = text.charCodeAt(c);
    let n;
    if (code < 0x80) n = 1;
    else if (code < 0x800) n = 2;
    else if (code >= 0xd800 && code < 0xdc00 && c + 1 < text.length) { n = 4; map.fill(c, b, b + 4); b += 4; c++; continue; }
    else n = 3;
    map.fill(c, b, b + n);
    b += n;
  }
  map[byteLength] = text.length;
  return map;
}

export class SourceColours {
  // textarea: the source; engine: the page's engine; fileName() names the
  // source in the diagnostics' lines.
  constructor(engine, textarea, { fileName = () => 'program.kvs' } = {}) {
    this.engine = engine;
    this.area = textarea;
    this.fileName = fileName;
    this.box = document.createElement('div');
    this.box.className = 'code-box';
    this.layer = document.createElement('pre');
    this.layer.className = 'code-layer';
    this.layer.setAttribute('aria-hidden', 'true');
    this.tip = document.createElement('div');
    this.tip.className = 'code-tip';
    this.tip.id = 'code-tip';
    this.tip.setAttribute('role', 'tooltip');
    this.tip.hidden = true;
    textarea.parentNode.insertBefore(this.box, textarea);
    this.box.append(this.layer, textarea, this.tip);
    textarea.classList.add('coloured');
    this.view = { kinds: [], marks: [], diagnostics: [] };
    this.text = '';
    this.map = null;
    this.shown = '';
    // Where the caret stands in a warned token, its warning is read out
    // here for those who do not point with a mouse.
    this.caretNote = document.createElement('p');
    this.caretNote.className = 'sr';
    this.caretNote.id = 'code-caret-note';
    this.caretNote.setAttribute('aria-live', 'polite');
    this.box.after(this.caretNote);

    // The text changes by typing and also from scripts (an example, a file,
    // storage): a look once per frame finds every change.
    const watch = () => { if (this.area.value !== this.text) this.update(); requestAnimationFrame(watch); };
    requestAnimationFrame(watch);
    textarea.addEventListener('scroll', () => this.place());
    textarea.addEventListener('mousemove', (e) => this.hover(e));
    textarea.addEventListener('mouseleave', () => { this.tip.hidden = true; });
    for (const type of ['keyup', 'click']) textarea.addEventListener(type, () => this.noteAtCaret());
    new ResizeObserver(() => this.place()).observe(textarea);
    this.update();
  }

  // Reads the text area's text again through the compiler: its pieces now,
  // its diagnostics now or (while the player types) after a pause.
  update({ diagnose = !this.text } = {}) {
    const text = this.area.value;
    const bytes = new TextEncoder().encode(text);
    const view = this.engine.sourceView(bytes, this.fileName(), diagnose);
    if (!diagnose) {
      view.diagnostics = this.shifted(text, bytes.length);
      clearTimeout(this.pause);
      this.pause = setTimeout(() => this.update({ diagnose: true }), PauseMs);
    }
    this.view = view;
    this.bytes = bytes.length;
    this.text = text;
    this.map = byteToChar(text, bytes.length);
    this.lineStarts = [0];
    for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) this.lineStarts.push(i + 1);
    this.shown = '';
    this.place();
  }

  // The last diagnostics moved with the text after the first character that
  // changed, until the compile after the pause gives them afresh.
  shifted(text, byteLength) {
    const old = this.text;
    let p = 0;
    const n = Math.min(old.length, text.length);
    while (p < n && old.charCodeAt(p) === text.charCodeAt(p)) p++;
    const at = this.map ? this.map.indexOf(p) : p;  // the byte where the change begins, in the old text
    const delta = byteLength - (this.bytes ?? old.length);
    return this.view.diagnostics.flatMap((d) => {
      if (d.start + d.length <= at) return [d];
      if (d.start < at + Math.max(0, -delta)) return [];
      return [{ ...d, start: d.start + delta }];
    });
  }

  charAt(byte) { return this.map ? this.map[Math.min(byte, this.map.length - 1)] : byte; }

  lineHeight() { return parseFloat(getComputedStyle(this.area).lineHeight) || 18; }

  // Draws the lines in view and moves the layer under the text area's scroll.
  place() {
    const lh = this.lineHeight();
    const first = Math.max(0, Math.floor(this.area.scrollTop / lh) - 2);
    const count = Math.ceil(this.area.clientHeight / lh) + 5;
    const last = Math.min(this.lineStarts.length, first + count);
    const key = `${first}:${last}`;
    if (key !== this.shown) { this.shown = key; this.draw(first, last); }
    const pad = parseFloat(getComputedStyle(this.area).paddingTop) || 0;
    this.layer.style.transform = `translate(${-this.area.scrollLeft}px, ${first * lh - this.area.scrollTop + pad}px)`;
  }

  // The markup of lines first..last-1: runs of characters of one kind and
  // one warning.
  draw(first, last) {
    const text = this.text;
    const from = this.lineStarts[first] ?? text.length;
    const to = last < this.lineStarts.length ? this.lineStarts[last] - 1 : text.length;
    const span = to - from;
    const kind = new Int8Array(Math.max(span, 0)).fill(-1);
    const warn = new Int32Array(Math.max(span, 0)).fill(-1);
    const { marks, diagnostics, kinds } = this.view;
    // Marks are in source order and never overlap: the first one that can
    // reach the lines in view is found by halving.
    let lo = 0;
    let hi = marks.length / 3;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.charAt(marks[3 * mid] + marks[3 * mid + 1]) <= from) lo = mid + 1; else hi = mid;
    }
    for (let i = 3 * lo; i < marks.length; i += 3) {
      const s = this.charAt(marks[i]);
      if (s >= to) break;
      const e = this.charAt(marks[i] + marks[i + 1]);
      if (e <= from) continue;
      kind.fill(marks[i + 2], Math.max(s, from) - from, Math.min(e, to) - from);
    }
    diagnostics.forEach((d, k) => {
      const s = this.charAt(d.start);
      // A diagnostic of no length (an empty token) underlines the character at it.
      let e = this.charAt(d.start + d.length);
      if (e === s && s < text.length && text[s] !== '\n') e = s + 1;
      if (e <= from || s >= to) return;
      for (let c = Math.max(s, from); c < Math.min(e, to); c++) if (warn[c - from] < 0) warn[c - from] = k;
    });
    let html = '';
    let runStart = 0;
    for (let c = 0; c <= span; c++) {
      if (c < span && kind[c] === kind[runStart] && warn[c] === warn[runStart] && text[from + c] !== '\n') continue;
      if (c > runStart) {
        const piece = escapeHtml(text.slice(from + runStart, from + c));
        const classes = [];
        if (kind[runStart] >= 0) classes.push(`tok-${kinds[kind[runStart]]}`);
        const w = warn[runStart];
        if (w >= 0) classes.push('warned', `sev-${diagnostics[w].severity}`);
        html += classes.length
          ? `<span class="${classes.join(' ')}"${w >= 0 ? ` data-warning="${w}"` : ''}>${piece}</span>` : piece;
      }
      if (c < span && text[from + c] === '\n') { html += '\n'; runStart = c + 1; } else runStart = c;
    }
    this.layer.innerHTML = `${html}\n`;
  }

  // The warnings of the token under the mouse, in a tip beside it.
  hover(e) {
    const spans = this.layer.querySelectorAll('.warned');
    for (const s of spans) {
      const r = s.getBoundingClientRect();
      if (e.clientX >= r.left && e.clientX < r.right && e.clientY >= r.top && e.clientY < r.bottom) {
        this.showTip(this.view.diagnostics[Number(s.dataset.warning)], r);
        return;
      }
    }
    this.tip.hidden = true;
  }

  showTip(d, rect) {
    if (!d) { this.tip.hidden = true; return; }
    const box = this.box.getBoundingClientRect();
    this.tip.textContent = `${d.severity}: ${d.message}`;
    this.tip.className = `code-tip sev-${d.severity}`;
    this.tip.style.left = `${Math.max(0, rect.left - box.left)}px`;
    this.tip.style.top = `${rect.bottom - box.top + 2}px`;
    this.tip.hidden = false;
  }

  // The diagnostics about the character at position (in the text area's characters).
  diagnosticsAt(position) {
    return this.view.diagnostics.filter((d) => {
      const s = this.charAt(d.start);
      const e = Math.max(this.charAt(d.start + d.length), s + 1);
      return position >= s && position < e;
    });
  }

  noteAtCaret() {
    const here = this.diagnosticsAt(this.area.selectionStart);
    const text = here.map((d) => `${d.severity}: ${d.message}`).join(' ');
    if (this.caretNote.textContent !== text) this.caretNote.textContent = text;
  }
}

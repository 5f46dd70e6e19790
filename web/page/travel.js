// Going back through the match on show: a round back, back to a round, a
// slider over the rounds played, back to the last breakpoint stop, and who
// last wrote the cell under the mouse. The worker's engine keeps the
// history (TRewind) and answers every question; this file lays the
// answers out and asks again when the page has moved on meanwhile.

const make = (tag, props = {}, ...children) => {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
};

// What was refused goes to the line at the top, as the page's other refusals.
const tell = (text) => { document.getElementById('notice').textContent = text; };

export class Travel {
  // arena: the ArenaController; hoverLine: the line under the picture that
  // the last write and the controls go after.
  constructor(arena, { hoverLine }) {
    this.arena = arena;
    this.range = { follows: false, first: 0, last: 0 };
    this.state = null;
    this.wanted = null;    // the round the slider asks for while an answer is awaited
    this.going = false;
    this.writeAsked = null;  // the address whose last write is being found
    this.writeWanted = null; // and the one to ask for next
    this.writeRound = null;
    this.build(hoverLine);
  }

  build(hoverLine) {
    this.backButton = make('button', { id: 'step-back', type: 'button', textContent: 'Step back', disabled: true,
      title: 'Go back one round (Shift+F10)' });
    this.backButton.setAttribute('aria-keyshortcuts', 'Shift+F10');
    this.backButton.addEventListener('click', () => this.send({ type: 'back' }));
    this.roundField = make('input', { id: 'back-to', type: 'number', min: 0, size: 8 });
    this.roundField.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.backTo(); });
    this.goButton = make('button', { id: 'back-to-go', type: 'button', textContent: 'Go', disabled: true,
      title: 'Go to the state after that many rounds (or Enter in the field)' });
    this.goButton.setAttribute('aria-label', 'Go to round');
    this.goButton.addEventListener('click', () => this.backTo());
    this.reverseButton = make('button', { id: 'reverse-continue', type: 'button', textContent: 'Reverse continue', disabled: true,
      title: 'Go back to the last round at which a breakpoint would have stopped the match' });
    this.reverseButton.addEventListener('click', () => this.send({ type: 'reverse' }));
    this.slider = make('input', { id: 'round-slider', type: 'range', min: 0, max: 0, value: 0, step: 1, disabled: true });
    this.slider.setAttribute('aria-label', 'Round to show');
    this.slider.addEventListener('input', () => this.slide());
    this.sliderText = make('output', { id: 'round-slider-text', htmlFor: 'round-slider' });
    const label = make('label', { htmlFor: 'back-to', textContent: 'Back to round' });
    this.controls = make('div', { id: 'travel-controls', className: 'row controls' },
      this.backButton, label, this.roundField, this.goButton, this.reverseButton, this.slider, this.sliderText);
    this.controls.setAttribute('role', 'toolbar');
    this.controls.setAttribute('aria-label', 'Going back');

    this.writeText = make('span', { id: 'last-write-text' });
    this.writeGo = make('button', { id: 'last-write-go', type: 'button', className: 'small', textContent: 'Go to that round', hidden: true });
    this.writeGo.addEventListener('click', () => { if (this.writeRound != null) this.send({ type: 'goto', round: this.writeRound }); });
    this.writeLine = make('p', { id: 'last-write', className: 'note' }, this.writeText, ' ', this.writeGo);
    hoverLine.after(this.writeLine);
    // Below the picture, so that the picture stands where it stood without them.
    this.writeLine.after(this.controls);
    let timer = 0;
    const canvas = this.arena.el.canvas;
    canvas.addEventListener('mousemove', (e) => {
      clearTimeout(timer);
      const address = this.arena.addressAt(e);
      // Finding a write replays the match: asked once the mouse rests.
      if (address != null) timer = setTimeout(() => this.askWrite(address), 150);
    });
    canvas.addEventListener('mouseleave', () => clearTimeout(timer));
  }

  still() { return !!(this.state && this.state.setUp && !this.state.running && this.range.follows); }

  send(msg) { if (this.still() || msg.type === 'goto') this.arena.worker.postMessage(msg); }

  backTo() {
    const round = Number(this.roundField.value);
    const { first, last } = this.range;
    if (this.roundField.value.trim() === '' || !Number.isInteger(round) || round < first || round > last) {
      tell(`Back to round takes a whole number ${first.toLocaleString('en')} to ${last.toLocaleString('en')}.`);
      return;
    }
    this.send({ type: 'goto', round });
  }

  // The slider asks for one round at a time; a round passed over while the
  // worker was busy is skipped, the one it rests on is shown.
  slide() {
    this.wanted = Number(this.slider.value);
    this.showSlider(this.wanted);
    if (!this.going) this.goWanted();
  }

  async goWanted() {
    while (this.wanted != null) {
      const round = this.wanted;
      this.wanted = null;
      this.going = true;
      try { await this.goTo(round); } catch (e) { tell(e.message); }
      this.going = false;
    }
  }

  // For scripts: resolves with the rounds then shown, rejects with the engine's message.
  goTo(round) { return this.arena.ask({ type: 'goto', round }).then((r) => r.rounds); }

  // {address, round, player, slot, pc, instruction, text}, the five null when nobody wrote it.
  lastWrite(address) {
    return this.arena.ask({ type: 'lastwrite', address }).then(({ type, id, ...w }) => w);
  }

  // Asks for the last write of the cell (the latest asked for waits for the one being found).
  askWrite(address) {
    if (!this.still()) return;
    this.writeWanted = address;
    if (this.writeAsked != null) return;
    const next = async () => {
      while (this.writeWanted != null) {
        const a = this.writeWanted;
        this.writeWanted = null;
        this.writeAsked = a;
        try {
          const w = await this.lastWrite(a);
          this.showWrite(w, this.state.rounds);
        } catch (e) {
          this.writeText.textContent = e.message;
          this.writeRound = null;
          this.writeGo.hidden = true;
        }
        this.writeAsked = null;
      }
    };
    next();
  }

  showWrite(w, rounds) {
    this.writeText.textContent = `Cell ${w.address}: ${w.text}`;
    this.writeRound = w.round;
    this.writeGo.hidden = w.round == null || w.round === rounds;
    this.writeGo.setAttribute('aria-label', w.round == null ? 'Go to that round' : `Go to round ${w.round}`);
  }

  showSlider(round) {
    const text = `Round ${round.toLocaleString('en')} of ${this.range.last.toLocaleString('en')}`;
    this.sliderText.textContent = text;
    this.slider.setAttribute('aria-valuetext', text);
  }

  onState(state) {
    const moved = !this.state || !state.setUp || state.rounds !== this.state.rounds || state.running;
    this.state = state;
    if (state.travel) this.range = state.travel;
    else if (!state.setUp) this.range = { follows: false, first: 0, last: 0 };
    const still = this.still();
    const { first, last } = this.range;
    this.backButton.disabled = !still || !state.setUp || state.rounds <= first;
    this.reverseButton.disabled = this.backButton.disabled;
    this.goButton.disabled = !still;
    this.slider.disabled = !still;
    this.roundField.min = String(first);
    this.roundField.max = String(last);
    this.slider.min = String(first);
    this.slider.max = String(last);
    // While the slider is being moved it shows where it is, not where the worker has got to.
    if (!this.going && this.wanted == null) {
      this.slider.value = String(state.setUp ? state.rounds : 0);
      this.showSlider(state.setUp ? state.rounds : 0);
    }
    // A write told for another round is no longer true.
    if (moved && this.writeAsked == null) {
      this.writeText.textContent = '';
      this.writeGo.hidden = true;
      this.writeRound = null;
    }
  }

  onMessage(msg) {
    if (msg.type === 'travel-error') { tell(msg.error); return true; }
    return false;
  }
}

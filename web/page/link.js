// A match in a link: the fragment "#match=" holds the players (name, colour,
// image), the options and player 0's first PC as JSON, deflated and written
// in base64url, so that a match is shared by sending the link.
function toBase64Url(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('it holds characters that base64url does not use');
  const s = atob(text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4));
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return bytes;
}

async function pipe(bytes, stream) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

export function imageBytes(cells) {
  const bytes = new Uint8Array(cells.length * 4);
  const view = new DataView(bytes.buffer);
  cells.forEach((c, i) => view.setInt32(i * 4, c, true));
  return bytes;
}

export function imageCells(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const cells = new Int32Array(Math.floor(bytes.byteLength / 4));
  for (let i = 0; i < cells.length; i++) cells[i] = view.getInt32(i * 4, true);
  return cells;
}

// match: {players: [{name, color, cells}], start, dub, exe, limit, runTo?}; runTo, when
// given, is the round the link offers to run to (where a stored match ended).
export async function encodeMatch(match) {
  const plain = {
    v: 1, start: match.start, dub: match.dub, exe: match.exe, limit: match.limit,
    players: match.players.map((p) => ({ name: p.name, color: p.color, image: toBase64Url(imageBytes(p.cells)) })),
  };
  if (match.runTo != null) plain.runTo = match.runTo;
  const packed = await pipe(new TextEncoder().encode(JSON.stringify(plain)), new CompressionStream('deflate-raw'));
  return `match=${toBase64Url(packed)}`;
}

// The match in a fragment (without '#'), or an Error saying what is wrong with it.
export async function decodeMatch(fragment) {
  const m = /^match=(.*)$/.exec(fragment);
  if (!m) throw new Error('it holds no match');
  let plain;
  try {
    const json = await pipe(fromBase64Url(m[1]), new DecompressionStream('deflate-raw'));
    plain = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(json));
  } catch (e) {
    throw new Error('it is cut off or damaged');
  }
  if (!plain || plain.v !== 1 || !Array.isArray(plain.players)) throw new Error('it is not a match of this version');
  const int = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
  if (!int(plain.start, 0, 79999) || !int(plain.limit, 0, 255)) throw new Error('its start or limit is out of range');
  const players = plain.players.map((p) => {
    if (typeof p.name !== 'string' || !int(p.color, 0, 0xffffff) || typeof p.image !== 'string') {
      throw new Error('a player in it is damaged');
    }
    const bytes = fromBase64Url(p.image);
    if (bytes.length % 4 !== 0) throw new Error(`the image of ${p.name} is damaged`);
    return { name: p.name, color: p.color, cells: imageCells(bytes) };
  });
  if (plain.runTo !== undefined && !int(plain.runTo, 1, Number.MAX_SAFE_INTEGER)) throw new Error('its round to run to is out of range');
  return { start: plain.start, dub: !!plain.dub, exe: plain.exe !== false, limit: plain.limit, runTo: plain.runTo ?? null, players };
}

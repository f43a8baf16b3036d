// Standard base64 text to bytes. Uses the engine's own decoder when it has one; otherwise a
// table-driven decoder that writes straight into one preallocated array (no binary string).

const LOOKUP = (() => {
  const table = new Int16Array(256).fill(-1);
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();

type FromBase64 = (text: string) => Uint8Array<ArrayBuffer>;

/** The fallback decoder; exported so that it can be tested where the native one exists. */
export function decodeBase64Fallback(text: string): Uint8Array<ArrayBuffer> {
  let end = text.length;
  // Trailing whitespace, then up to two padding signs.
  while (end > 0 && /\s/.test(text[end - 1])) end--;
  let padding = 0;
  while (end > 0 && padding < 2 && text.charCodeAt(end - 1) === 61 /* = */) {
    end--;
    padding++;
  }
  if (end % 4 === 1) throw new SyntaxError('Invalid base64 text');
  const out = new Uint8Array(Math.floor((end * 3) / 4));
  let o = 0;
  let i = 0;
  const sextet = (index: number): number => {
    const code = text.charCodeAt(index);
    const v = code < 256 ? LOOKUP[code] : -1;
    if (v < 0) throw new SyntaxError('Invalid base64 text');
    return v;
  };
  const whole = end - (end % 4);
  for (; i < whole; i += 4) {
    const n = (sextet(i) << 18) | (sextet(i + 1) << 12) | (sextet(i + 2) << 6) | sextet(i + 3);
    out[o++] = n >> 16;
    out[o++] = (n >> 8) & 0xff;
    out[o++] = n & 0xff;
  }
  const rest = end - i;
  if (rest === 2) {
    out[o++] = (sextet(i) << 2) | (sextet(i + 1) >> 4);
  } else if (rest === 3) {
    const n = (sextet(i) << 10) | (sextet(i + 1) << 4) | (sextet(i + 2) >> 2);
    out[o++] = n >> 8;
    out[o++] = n & 0xff;
  }
  return out;
}

/** Decodes standard base64 text into bytes; throws on text that is not base64. */
export function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const native = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
  return typeof native === 'function' ? native(text) : decodeBase64Fallback(text);
}

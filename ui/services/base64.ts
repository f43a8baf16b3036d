// Base64 text from the native side to bytes. Large texts are decoded in slices (with the engine's
// own decoder when it has one, otherwise a table-driven decoder), yielding to the event loop
// between slices, so that decoding a large book never holds the page's script thread for long.

type FromBase64 = (text: string) => Uint8Array;

const SLICE_CHARS = 1 << 22; // a multiple of 4: 4 MiB of base64, 3 MiB of bytes, a few ms each
const WHITESPACE = /[\t\n\f\r ]/;
const ALL_WHITESPACE = /[\t\n\f\r ]+/g;

const LOOKUP = (() => {
  const table = new Int16Array(256).fill(-1);
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();

/**
 * The decoder for engines without `Uint8Array.fromBase64`: writes straight into one
 * preallocated array (no binary string). Skips ASCII whitespace, accepts up to two closing
 * padding signs that complete the last group of four, and throws a SyntaxError on anything else
 * that is not base64. Exported so that it can be tested where the native decoder exists.
 */
export function decodeBase64Fallback(input: string): Uint8Array<ArrayBuffer> {
  const text = WHITESPACE.test(input) ? input.replace(ALL_WHITESPACE, '') : input;
  let end = text.length;
  // As the browser's forgiving decoder: one or two closing "=" are padding only when they
  // complete a group of four; anywhere else a "=" is an error.
  if (end % 4 === 0) {
    let padding = 0;
    while (end > 0 && padding < 2 && text.charCodeAt(end - 1) === 61 /* = */) {
      end--;
      padding++;
    }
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
  // The last group of two or three signs gives the last one or two bytes.
  const rest = end - i;
  if (rest === 2) {
    out[o] = (sextet(i) << 2) | (sextet(i + 1) >> 4);
  } else if (rest === 3) {
    const n = (sextet(i) << 10) | (sextet(i + 1) << 4) | (sextet(i + 2) >> 2);
    out[o] = n >> 8;
    out[o + 1] = n & 0xff;
  }
  return out;
}

function decoder(): FromBase64 {
  const native = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
  return typeof native === 'function' ? native.bind(Uint8Array) : decodeBase64Fallback;
}

/** Lets other tasks run; a message round trip avoids the clamping of nested timers. */
export function yieldToEventLoop(): Promise<void> {
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Decodes the text slice by slice and hands each slice's bytes to `each` at once, in order;
 * resolves with what `each` returned. Rejects when the text is not valid base64.
 */
async function decodeSlices<T>(text: string, sliceChars: number, decode: FromBase64, each: (bytes: Uint8Array) => T): Promise<T[]> {
  const step = Math.max(4, sliceChars - (sliceChars % 4));
  if (text.length <= step) return [each(decode(text))];
  const results: T[] = [];
  for (let start = 0; start < text.length; start += step) {
    const slice = text.slice(start, start + step);
    // Whitespace would shift the four-character groups across slice boundaries: take it out of
    // the whole text first (the native side never sends any, so this is the rare road).
    if (WHITESPACE.test(slice)) return decodeSlices(text.replace(ALL_WHITESPACE, ''), sliceChars, decode, each);
    const last = start + step >= text.length;
    // Padding may only close the text; a slice boundary must not hide a stray "=" in the middle.
    if (!last && slice.includes('=')) throw new SyntaxError('Invalid base64 text');
    results.push(each(decode(slice)));
    if (!last) await yieldToEventLoop();
  }
  return results;
}

function concat(parts: Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    bytes.set(part, offset);
    offset += part.length;
  }
  return bytes;
}

/**
 * Decodes base64 text slice by slice, turning each slice's bytes into `T` as soon as it is
 * decoded (a Blob part, a piece of text), so the whole byte array is never held at once.
 */
export function base64ToParts<T>(text: string, each: (bytes: Uint8Array) => T, sliceChars = SLICE_CHARS): Promise<T[]> {
  return decodeSlices(text, sliceChars, decoder(), each);
}

/** Turns standard base64 text into bytes; rejects when the text is not valid base64. */
export async function base64ToBytes(text: string, sliceChars = SLICE_CHARS): Promise<Uint8Array> {
  return concat(await base64ToParts(text, (bytes) => bytes, sliceChars));
}

// Base64 text from the native side to bytes. Large texts are decoded in slices (with the engine's
// own decoder when it has one, otherwise `atob`), yielding to the event loop between slices, so
// that opening a large book never holds the page's script thread for long.

type FromBase64 = (text: string) => Uint8Array;

const SLICE_CHARS = 1 << 22; // a multiple of 4: 4 MiB of base64, 3 MiB of bytes, a few ms each
const WHITESPACE = /[\t\n\f\r ]/;
const ALL_WHITESPACE = /[\t\n\f\r ]+/g;

function nativeDecoder(): FromBase64 | null {
  const candidate = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
  return typeof candidate === 'function' ? candidate.bind(Uint8Array) : null;
}

function atobDecoder(slice: string): Uint8Array {
  const binary = atob(slice);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Lets other tasks run; a message round trip avoids the clamping of nested timers. */
function yieldToEventLoop(): Promise<void> {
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
async function decodeSlices<T>(
  text: string,
  sliceChars: number,
  decode: FromBase64,
  each: (bytes: Uint8Array) => T,
): Promise<T[]> {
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

/** Slice-by-slice decoding through `atob`; exported for tests. */
export async function base64ToBytesInSlices(text: string, sliceChars = SLICE_CHARS): Promise<Uint8Array> {
  return concat(await decodeSlices(text, sliceChars, atobDecoder, (bytes) => bytes));
}

/**
 * Decodes base64 text slice by slice, turning each slice's bytes into `T` as soon as it is
 * decoded (a Blob part, a piece of text), so the whole byte array is never held at once.
 */
export function base64ToParts<T>(text: string, each: (bytes: Uint8Array) => T, sliceChars = SLICE_CHARS): Promise<T[]> {
  return decodeSlices(text, sliceChars, nativeDecoder() ?? atobDecoder, each);
}

/** Turns standard base64 text into bytes; rejects when the text is not valid base64. */
export async function base64ToBytes(text: string): Promise<Uint8Array> {
  return concat(await base64ToParts(text, (bytes) => bytes));
}

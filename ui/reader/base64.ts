// Base64 text from the native side to bytes. The engine's own decoder is used when it has one;
// otherwise the text is decoded in slices, yielding to the event loop between them so that a
// large book does not freeze the page while it is converted.

type FromBase64 = (text: string) => Uint8Array;

const SLICE_CHARS = 1 << 20; // a multiple of 4: 1 MiB of base64, 768 KiB of bytes

function nativeDecoder(): FromBase64 | null {
  const candidate = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
  return typeof candidate === 'function' ? candidate.bind(Uint8Array) : null;
}

function yieldToEventLoop(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function decodeSlice(slice: string): Uint8Array {
  const binary = atob(slice);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Slice-by-slice decoding through `atob`; exported for tests. */
export async function base64ToBytesInSlices(text: string, sliceChars = SLICE_CHARS): Promise<Uint8Array> {
  const clean = text.replace(/[\t\n\f\r ]+/g, '');
  // Padding may only close the text; a slice boundary must not hide a stray "=" in the middle.
  const firstPad = clean.indexOf('=');
  if (firstPad !== -1 && firstPad < clean.length - 2) throw new SyntaxError('Invalid base64 text');
  if (clean.length <= sliceChars) return decodeSlice(clean);
  const parts: Uint8Array[] = [];
  let total = 0;
  for (let start = 0; start < clean.length; start += sliceChars) {
    const part = decodeSlice(clean.slice(start, start + sliceChars));
    parts.push(part);
    total += part.length;
    if (start + sliceChars < clean.length) await yieldToEventLoop();
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    bytes.set(part, offset);
    offset += part.length;
  }
  return bytes;
}

/** Turns standard base64 text into bytes; rejects when the text is not valid base64. */
export async function base64ToBytes(text: string): Promise<Uint8Array> {
  const decode = nativeDecoder();
  if (decode) return decode(text);
  return base64ToBytesInSlices(text);
}

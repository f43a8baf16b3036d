// Encryption dictionaries that some writers get wrong in ways other readers accept, and pdf.js does
// not: such a file asks for a password it does not have (or refuses the right one). The mends are
// made in the file's bytes, in place and at the same length, so its cross-reference offsets hold.
//
// - Revision 2 always uses a 40-bit key, whatever the dictionary's Length says.
// - Revision 4 with an algorithm (V) below 4 has no crypt filters and so no EncryptMetadata:
//   its key is revision 3's, which pdf.js computes only when the revision says 3.

/** Where the trailer's reference to the encryption dictionary is looked for: both ends. */
const TRAILER_REACH = 64 << 10;
const CHUNK = 8 << 20;
const OVERLAP = 64;

const latin1 = new TextDecoder('latin1');

function text(bytes: Uint8Array, start: number, end: number): string {
  return latin1.decode(bytes.subarray(Math.max(0, start), Math.min(bytes.length, end)));
}

/** The object number and generation of the trailer's /Encrypt, the newest one first. */
function encryptReference(bytes: Uint8Array): [number, number] | null {
  const pattern = /\/Encrypt\s*(\d{1,10})\s+(\d{1,5})\s+R/g;
  const ends = [text(bytes, bytes.length - TRAILER_REACH, bytes.length), text(bytes, 0, TRAILER_REACH)];
  for (const part of ends) {
    let found: RegExpExecArray | null = null;
    for (let match = pattern.exec(part); match; match = pattern.exec(part)) found = match;
    pattern.lastIndex = 0;
    if (found) return [Number(found[1]), Number(found[2])];
  }
  return null;
}

/** Where the last definition of the object begins (just after its `obj`), or -1. */
function objectStart(bytes: Uint8Array, number: number, generation: number): number {
  const pattern = new RegExp(`(?:^|[^0-9])${number}\\s+${generation}\\s+obj`, 'g');
  let last = -1;
  for (let at = 0; at < bytes.length; at += CHUNK) {
    const from = Math.max(0, at - OVERLAP);
    const part = text(bytes, from, at + CHUNK);
    for (let match = pattern.exec(part); match; match = pattern.exec(part)) last = from + match.index + match[0].length;
    pattern.lastIndex = 0;
  }
  return last;
}

interface Entry {
  /** The value's first byte and the byte after it. */
  start: number;
  end: number;
  value: string;
}

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09 || c === 0x0c || c === 0x00;
const isDelimiter = (c: number) => isSpace(c) || c === 0x2f || c === 0x3c || c === 0x3e || c === 0x28 || c === 0x29 || c === 0x5b || c === 0x5d;

/**
 * The top-level entries of the dictionary that starts at or after `from` whose values are plain
 * tokens (numbers, names); strings, arrays and inner dictionaries are stepped over. Null when no
 * whole dictionary is found within a few kilobytes.
 */
export function dictionaryEntries(bytes: Uint8Array, from: number): Map<string, Entry> | null {
  const limit = Math.min(bytes.length, from + 16384);
  let at = from;
  while (at < limit && isSpace(bytes[at])) at++;
  if (bytes[at] !== 0x3c || bytes[at + 1] !== 0x3c) return null;
  at += 2;
  const entries = new Map<string, Entry>();
  let depth = 1;
  let key: string | null = null;
  const token = () => {
    const start = at;
    while (at < limit && !isDelimiter(bytes[at])) at++;
    return { start, end: at, value: text(bytes, start, at) };
  };
  while (at < limit) {
    const c = bytes[at];
    if (isSpace(c)) {
      at++;
    } else if (c === 0x25) {
      while (at < limit && bytes[at] !== 0x0a && bytes[at] !== 0x0d) at++;
    } else if (c === 0x28) {
      // A literal string: balanced parentheses, backslash escapes.
      let open = 0;
      for (; at < limit; at++) {
        if (bytes[at] === 0x5c) at++;
        else if (bytes[at] === 0x28) open++;
        else if (bytes[at] === 0x29 && --open === 0) break;
      }
      at++;
      if (depth === 1) key = null;
    } else if (c === 0x3c && bytes[at + 1] === 0x3c) {
      depth++;
      at += 2;
      if (depth === 2) key = null;
    } else if (c === 0x3e && bytes[at + 1] === 0x3e) {
      depth--;
      at += 2;
      if (depth === 0) return entries;
    } else if (c === 0x3c) {
      while (at < limit && bytes[at] !== 0x3e) at++;
      at++;
      if (depth === 1) key = null;
    } else if (c === 0x5b || c === 0x5d) {
      depth += c === 0x5b ? 1 : -1;
      at++;
      if (depth === 1) key = null;
    } else if (c === 0x2f) {
      at++;
      const name = token();
      if (depth !== 1) continue;
      if (key === null) key = name.value;
      else {
        entries.set(key, { start: name.start - 1, end: name.end, value: `/${name.value}` });
        key = null;
      }
    } else {
      const value = token();
      if (value.end === value.start) at++;
      else if (depth === 1 && key !== null) {
        entries.set(key, value);
        key = null;
      }
    }
  }
  return null;
}

/** Writes `value` over the entry, padded with spaces to the entry's own length. */
function overwrite(bytes: Uint8Array, entry: Entry, value: string): boolean {
  if (value.length > entry.end - entry.start) return false;
  for (let i = 0; i < entry.end - entry.start; i++) bytes[entry.start + i] = i < value.length ? value.charCodeAt(i) : 0x20;
  return true;
}

/**
 * Mends, in place, an encryption dictionary of the kinds described above. Returns whether the
 * bytes were changed (and so whether opening them again can succeed where it did not).
 */
export function mendEncryption(bytes: Uint8Array): boolean {
  const reference = encryptReference(bytes);
  if (!reference) return false;
  const start = objectStart(bytes, reference[0], reference[1]);
  if (start < 0) return false;
  const entries = dictionaryEntries(bytes, start);
  if (!entries || entries.get('Filter')?.value !== '/Standard') return false;
  const version = Number(entries.get('V')?.value ?? '0');
  const revision = entries.get('R');
  const length = entries.get('Length');
  let mended = false;
  if (revision?.value === '2' && length && Number(length.value) !== 40) mended = overwrite(bytes, length, '40') || mended;
  if (revision?.value === '4' && version < 4) mended = overwrite(bytes, revision, '3') || mended;
  return mended;
}

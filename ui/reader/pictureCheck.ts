// Whether a picture's file is whole. The engine shows a picture cut short (a JPEG without its end,
// a PNG without its last chunks) as far as it got and reports no error, which leaves a page that
// is dark or half empty without a word; the file's own structure tells.

/** False when the bytes are a JPEG, PNG or WebP whose structure ends before the format's end. */
export function pictureIsWhole(bytes: Uint8Array): boolean {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xd8) return jpegIsWhole(bytes);
  if (bytes.length >= 8 && bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47) return pngIsWhole(bytes);
  if (bytes.length >= 12 && ascii(bytes, 0, 4) === 'RIFF' && ascii(bytes, 8, 4) === 'WEBP') return webpIsWhole(bytes);
  return true; // another format: its decoder's own error is the only sign
}

function ascii(bytes: Uint8Array, at: number, length: number): string {
  return String.fromCharCode(...bytes.subarray(at, at + length));
}

// Marker segments from the start, the entropy-coded data after each start of scan, up to the end
// marker. Restart markers and stuffed bytes belong to the data; a thumbnail's own end marker lies
// inside its segment and is skipped with it.
function jpegIsWhole(bytes: Uint8Array): boolean {
  let at = 2;
  while (at + 1 < bytes.length) {
    if (bytes[at] !== 0xff) return false;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    } // fill byte
    if (marker === 0xd9) return true;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (at + 3 >= bytes.length) return false;
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    if (length < 2) return false;
    at += 2 + length;
    if (at > bytes.length) return false;
    if (marker !== 0xda) continue;
    // Scan data: up to the next marker that is neither a stuffed 0xFF00 nor a restart.
    while (at + 1 < bytes.length) {
      if (bytes[at] === 0xff && bytes[at + 1] !== 0x00 && !(bytes[at + 1] >= 0xd0 && bytes[at + 1] <= 0xd7)) break;
      at += 1;
    }
  }
  return false;
}

function pngIsWhole(bytes: Uint8Array): boolean {
  let at = 8;
  while (at + 8 <= bytes.length) {
    const length = ((bytes[at] << 24) >>> 0) + (bytes[at + 1] << 16) + (bytes[at + 2] << 8) + bytes[at + 3];
    const type = ascii(bytes, at + 4, 4);
    at += 12 + length;
    if (at > bytes.length) return false;
    if (type === 'IEND') return true;
  }
  return false;
}

function webpIsWhole(bytes: Uint8Array): boolean {
  const size = bytes[4] + (bytes[5] << 8) + (bytes[6] << 16) + ((bytes[7] << 24) >>> 0);
  return size >= 4 && bytes.length >= 8 + size;
}

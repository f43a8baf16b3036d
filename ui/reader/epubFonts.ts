// The font obfuscations of EPUB books: the keys of the format's own and of the older one, and
// the XOR over a font's first bytes that both are.

export const IDPF_FONT_ALGORITHM = 'http://www.idpf.org/2008/embedding';
export const ADOBE_FONT_ALGORITHM = 'http://ns.adobe.com/pdf/enc#RC';

/** SHA-1 of the bytes (the font obfuscation's key is a SHA-1 digest). */
export function sha1(data: Uint8Array): Uint8Array {
  const length = data.length;
  const words = new Uint32Array((((length + 8) >> 6) + 1) * 16);
  for (let i = 0; i < length; i++) words[i >> 2] |= data[i] << (24 - (i % 4) * 8);
  words[length >> 2] |= 0x80 << (24 - (length % 4) * 8);
  words[words.length - 1] = length * 8;
  words[words.length - 2] = Math.floor((length * 8) / 0x100000000);
  let [h0, h1, h2, h3, h4] = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0];
  const w = new Uint32Array(80);
  const rotl = (x: number, n: number) => (x << n) | (x >>> (32 - n));
  for (let block = 0; block < words.length; block += 16) {
    for (let t = 0; t < 16; t++) w[t] = words[block + t];
    for (let t = 16; t < 80; t++) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    let [a, b, c, d, e] = [h0, h1, h2, h3, h4];
    for (let t = 0; t < 80; t++) {
      const f = t < 20 ? (b & c) | (~b & d) : t < 40 ? b ^ c ^ d : t < 60 ? (b & c) | (b & d) | (c & d) : b ^ c ^ d;
      const k = t < 20 ? 0x5a827999 : t < 40 ? 0x6ed9eba1 : t < 60 ? 0x8f1bbcdc : 0xca62c1d6;
      const next = (rotl(a, 5) + f + e + k + w[t]) >>> 0;
      e = d;
      d = c;
      c = rotl(b, 30) >>> 0;
      b = a;
      a = next;
    }
    h0 = (h0 + a) >>> 0;
    h1 = (h1 + b) >>> 0;
    h2 = (h2 + c) >>> 0;
    h3 = (h3 + d) >>> 0;
    h4 = (h4 + e) >>> 0;
  }
  const out = new Uint8Array(20);
  [h0, h1, h2, h3, h4].forEach((h, i) => {
    out[i * 4] = h >>> 24;
    out[i * 4 + 1] = (h >>> 16) & 0xff;
    out[i * 4 + 2] = (h >>> 8) & 0xff;
    out[i * 4 + 3] = h & 0xff;
  });
  return out;
}

/** The key of the format's font obfuscation: SHA-1 of the unique identifier without white space. */
export function idpfFontKey(uniqueIdentifier: string): Uint8Array {
  return sha1(new TextEncoder().encode(uniqueIdentifier.replace(/[ \t\r\n]/g, '')));
}

/** The key of the older obfuscation: the 16 bytes of the book's UUID, or null when it has none. */
export function adobeFontKey(identifier: string): Uint8Array | null {
  const hex = identifier
    .trim()
    .replace(/^urn:uuid:/i, '')
    .replace(/-/g, '');
  if (!/^[0-9a-f]{32}$/i.test(hex)) return null;
  return Uint8Array.from({ length: 16 }, (_, i) => parseInt(hex.slice(i * 2, i * 2 + 2), 16));
}

/** Undoes (or applies: it is its own inverse) an obfuscation of the first `span` bytes. */
export function xorHead(data: Uint8Array, key: Uint8Array, span: number): Uint8Array {
  const out = data.slice();
  const end = Math.min(span, out.length);
  for (let i = 0; i < end; i++) out[i] ^= key[i % key.length];
  return out;
}

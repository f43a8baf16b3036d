import { adobeFontKey, idpfFontKey, sha1 } from './epubFonts';

const UID = 'urn:uuid:7b0c5c1e-2f7e-4d56-9a3f-3c1f5b2a9e01';

describe('font obfuscation keys', () => {
  it('SHA-1 gives the known digests', () => {
    const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    expect(hex(sha1(new TextEncoder().encode('abc')))).toBe('a9993e364706816aba3e25717850c26c9cd0d89d');
    expect(hex(sha1(new Uint8Array(0)))).toBe('da39a3ee5e6b4b0d3255bfef95601890afd80709');
    expect(hex(sha1(new TextEncoder().encode('a'.repeat(1000))))).toBe('291e9a6c66994949b57ba5e650361e98fc36b1ba');
  });

  it('the key ignores white space in the identifier; the older key is the UUID', () => {
    expect(idpfFontKey(` ${UID}\n`)).toEqual(idpfFontKey(UID));
    expect(Array.from(adobeFontKey(UID) ?? [])).toEqual([0x7b, 0x0c, 0x5c, 0x1e, 0x2f, 0x7e, 0x4d, 0x56, 0x9a, 0x3f, 0x3c, 0x1f, 0x5b, 0x2a, 0x9e, 0x01]);
    expect(adobeFontKey('isbn:9780000000000')).toBeNull();
  });
});

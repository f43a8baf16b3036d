import { describe, expect, test } from 'vitest';
import { dictionaryEntries, mendEncryption } from './pdfEncryption';

const bytesOf = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const textOf = (bytes: Uint8Array) => String.fromCharCode(...bytes);

// A file's skeleton: a page object, the encryption dictionary as object 7, then the trailer.
function file(encrypt: string, { trailer = '/Encrypt 7 0 R', before = '' } = {}): Uint8Array {
  return bytesOf(
    `%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n${before}7 0 obj\n${encrypt}\nendobj\nxref\n0 8\ntrailer\n<< /Size 8 /Root 1 0 R ${trailer} /ID [<00><00>] >>\nstartxref\n40\n%%EOF\n`,
  );
}

const O = '/O <566fa873ee33c797cd3b904fdadf814afa34df9a38f6ed41b984e2c6da2aa6f5>';
const U = '/U <2c1687a9517cff099bec62b8a7eddb760122456a91bae5134273a6db134c87c4>';

describe('mending encryption dictionaries other readers accept', () => {
  test.each([
    ['revision 2 with a 128-bit Length', `<< /Filter /Standard /Length 128 ${O} /P -4 /R 2 ${U} /V 1 >>`, '/Length 40  '],
    ['revision 4 under algorithm 2', `<< /Filter /Standard /Length 128 ${O} /P -4 /R 4 ${U} /V 2 >>`, '/R 3 '],
    ['names and numbers with no spaces between', `<</Filter/Standard/Length 128${O}/P -4/R 2${U}/V 1>>`, '/Length 40 '],
  ])('%s is mended in place, at the same length', (_, dictionary, expected) => {
    const bytes = file(dictionary);
    const length = bytes.length;
    expect(mendEncryption(bytes)).toBe(true);
    expect(bytes.length).toBe(length);
    expect(textOf(bytes)).toContain(expected);
    // Mended once, there is nothing left to mend.
    expect(mendEncryption(bytes)).toBe(false);
  });

  test.each([
    ['revision 3 with a 128-bit key', `<< /Filter /Standard /Length 128 ${O} /P -4 /R 3 ${U} /V 2 >>`],
    ['revision 2 with a 40-bit key', `<< /Filter /Standard /Length 40 ${O} /P -4 /R 2 ${U} /V 1 >>`],
    [
      'revision 4 with crypt filters',
      `<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF ${O} /P -4 ${U} >>`,
    ],
    ['another security handler', `<< /Filter /Other /Length 128 /R 2 /V 1 >>`],
    // Words inside strings and inner dictionaries are not the dictionary's own entries.
    ['look-alikes in a string and an inner dictionary', `<< /Filter /Standard /O (x /R 4 >> \\) /R 2 ) /CF << /R 4 /Length 99 >> /R 3 /V 2 /Length 128 >>`],
  ])('%s is left as it is', (_, dictionary) => {
    const bytes = file(dictionary);
    const before = textOf(bytes);
    expect(mendEncryption(bytes)).toBe(false);
    expect(textOf(bytes)).toBe(before);
  });

  test('a file without encryption, or whose dictionary cannot be found, is left as it is', () => {
    expect(mendEncryption(file('<< /Filter /Standard /R 2 /V 1 /Length 128 >>', { trailer: '' }))).toBe(false);
    // In an object stream: no plain "7 0 obj" to be found.
    const compressed = file('<< /Filter /Standard /R 2 /V 1 /Length 128 >>', { trailer: '/Encrypt 9 0 R' });
    expect(mendEncryption(compressed)).toBe(false);
  });

  test('the newest definition of the dictionary is the one mended', () => {
    const old = `7 0 obj\n<< /Filter /Standard /Length 128 /R 3 /V 2 >>\nendobj\n`;
    const bytes = file(`<< /Filter /Standard /Length 128 /R 4 /V 2 >>`, { before: old });
    expect(mendEncryption(bytes)).toBe(true);
    const text = textOf(bytes);
    expect(text).toContain('/Length 128 /R 3 /V 2');
    expect(text.indexOf('/R 4')).toBe(-1);
  });

  test('an unfinished dictionary gives no entries', () => {
    expect(dictionaryEntries(bytesOf('<< /R 2 /V (open'), 0)).toBeNull();
    expect(dictionaryEntries(bytesOf('  /R 2 >>'), 0)).toBeNull();
  });
});

import { blockStarts } from './textLayout';
import { BlockCutter, TextParts, beginsWith, streamText } from './textStream';

const wholeBlocks = (text: string, target: number, max: number) => {
  const starts = blockStarts(text, target, max);
  return Array.from({ length: starts.length - 1 }, (_, i) => text.slice(starts[i], starts[i + 1]));
};
const blocksOf = (parts: TextParts) => Array.from({ length: parts.blockCount }, (_, i) => parts.block(i));

// Small blocks, so that short texts cross many block and slice boundaries.
const TARGET = 8;
const MAX = 16;

const texts: [string, string][] = [
  ['empty', ''],
  ['lines', 'one\ntwo lines\nthree short lines\n\nand a last one without a break'],
  ['one long line of words', 'word and more '.repeat(40)],
  ['no spaces or breaks', 'x'.repeat(101)],
  ['two-byte letters', 'نص عربي قصير\n'.repeat(20)],
  ['three-byte letters without breaks', '漢字かな交じり文'.repeat(15)],
  ['astral letters (surrogate pairs, four bytes)', '\u{1D49C}\u{1F600}'.repeat(30)],
  ['mixed, with a byte order mark', '\uFEFFa\u00e9\u4e2d\u{1F600}\n'.repeat(25)],
];

describe('a text decoded and cut a piece at a time', () => {
  test.each(texts)('%s: the same text and the same blocks as the whole text cut at once, at any slice size', async (_name, text) => {
    const bytes = new TextEncoder().encode(text);
    const whole = new TextDecoder().decode(bytes);
    for (const sliceBytes of [1, 2, 3, 5, 64]) {
      const source = streamText(bytes, { firstBytes: 7, sliceBytes, budgetMs: 0, target: TARGET, max: MAX, pause: () => Promise.resolve() });
      expect(source.complete).toBe(bytes.length <= 7);
      await source.done;
      expect(source.complete).toBe(true);
      const blocks = blocksOf(source.parts);
      expect(blocks.join('')).toBe(whole);
      expect(blocks).toEqual(wholeBlocks(whole, TARGET, MAX));
      expect(source.parts.chars).toBe(whole.length);
      expect(source.badText).toBe(false);
    }
  });

  test('bytes that are not UTF-8 become U+FFFD as in a whole decoding, and are told', async () => {
    const bytes = new Uint8Array([0x61, 0xe4, 0xb8, 0x0a, 0x62, 0xff, 0xf0, 0x9f, 0x98, 0x80, 0xc3]);
    const source = streamText(bytes, { firstBytes: 1, sliceBytes: 1, budgetMs: 0, pause: () => Promise.resolve() });
    await source.done;
    expect(source.parts.opening(100)).toBe(new TextDecoder().decode(bytes));
    expect(source.badText).toBe(true);
  });

  test('the opening is there at once; the rest arrives task by task, told to listeners, with an estimate of what is to come', async () => {
    const text = 'A line of prose.\n'.repeat(200);
    const pauses: (() => void)[] = [];
    const source = streamText(new TextEncoder().encode(text), {
      firstBytes: 1000,
      sliceBytes: 500,
      budgetMs: 0,
      target: TARGET,
      max: MAX,
      pause: () => new Promise<void>((resolve) => pauses.push(resolve)),
    });
    const opened = source.parts.chars;
    expect(opened).toBeGreaterThan(900);
    expect(opened).toBeLessThanOrEqual(1000);
    expect(source.restChars).toBe(text.length - 1000);
    const told = vi.fn();
    source.subscribe(told);
    await Promise.resolve();
    pauses.shift()!();
    await vi.waitFor(() => expect(told).toHaveBeenCalledTimes(1));
    expect(source.parts.chars).toBeGreaterThan(opened);
    expect(source.complete).toBe(false);
    source.stop();
    pauses.shift()!();
    await source.done;
    expect(source.complete).toBe(false);
    expect(told).toHaveBeenCalledTimes(1);
  });
});

describe('BlockCutter', () => {
  test('pieces of any size give the blocks of the whole', () => {
    const text = 'Some words here.\nA much longer line that has to be cut at a space somewhere.\n' + 'z'.repeat(40);
    for (const size of [1, 4, 9, 17, 1000]) {
      const cutter = new BlockCutter(TARGET, MAX);
      const parts = new TextParts();
      for (let at = 0; at < text.length; at += size) {
        const part = cutter.push(text.slice(at, at + size));
        if (part) parts.add(part);
      }
      const last = cutter.finish(parts.blockCount > 0);
      if (last) parts.add(last);
      expect(blocksOf(parts)).toEqual(wholeBlocks(text, TARGET, MAX));
    }
  });
});

describe('a text whose first part is read ahead of the whole', () => {
  const quick = { budgetMs: 0, target: TARGET, max: MAX, pause: () => Promise.resolve() };
  const withWhole = (bytes: Uint8Array, first: number, whole: Promise<Uint8Array>, firstBytes = first) =>
    streamText(bytes.subarray(0, first), { ...quick, firstBytes, sliceBytes: 5, whole, wholeBytes: bytes.length });

  test.each(texts)('%s: cut anywhere, even inside a character, the same text and blocks as read whole', async (_name, text) => {
    const bytes = new TextEncoder().encode(text);
    const whole = new TextDecoder().decode(bytes);
    for (let first = 0; first <= Math.min(bytes.length, 40); first++) {
      const source = withWhole(bytes, first, Promise.resolve(bytes.slice()));
      await source.done;
      expect(source.complete).toBe(true);
      expect(blocksOf(source.parts)).toEqual(wholeBlocks(whole, TARGET, MAX));
      expect(source.badText).toBe(false);
      expect(source.revision).toBe(0);
    }
  });

  test('its first screen is there before the whole arrives, which the text then waits for', async () => {
    const text = 'Zeile für Zeile, Straße um Straße.\n'.repeat(100);
    const bytes = new TextEncoder().encode(text);
    // The first part ends inside the two bytes of the fourth 'ü'.
    const at = text.indexOf('ü', text.indexOf('ü', text.indexOf('ü', text.indexOf('ü') + 1) + 1) + 1);
    const cut = new TextEncoder().encode(text.slice(0, at)).length + 1;
    expect(bytes[cut]).toBe(0xbc);
    let arrive!: (bytes: Uint8Array) => void;
    const source = withWhole(bytes, cut, new Promise((resolve) => (arrive = resolve)));
    expect(source.parts.chars).toBeGreaterThan(0);
    expect(text.startsWith(source.parts.opening(1000))).toBe(true);
    expect(source.complete).toBe(false);
    // The rest is estimated from the size the whole is expected to have.
    expect(source.restChars).toBeGreaterThan(text.length * 0.9);
    for (let i = 0; i < 20; i++) await Promise.resolve();
    expect(source.complete).toBe(false);
    expect(text.startsWith(source.parts.opening(1000))).toBe(true);
    arrive(bytes);
    await source.done;
    expect(source.parts.opening(10_000)).toBe(text);
    expect(source.badText).toBe(false);
  });

  test.each([
    ['changed within the first part', (text: string) => 'Changed ' + text.slice(8), 1],
    ['shorter than the first part', (text: string) => text.slice(0, 10), 1],
    ['changed only past the first part', (text: string) => text.slice(0, 200) + 'and then something else entirely.\n', 0],
    ['grown at its end', (text: string) => text + 'One more line.\n', 0],
  ])('a whole %s: the text is the whole, begun anew only when what was shown is not in it', async (_name, change, revisions) => {
    const text = 'A line of the first version.\n'.repeat(40);
    const bytes = new TextEncoder().encode(text);
    const changed = change(text);
    const told = vi.fn();
    const source = withWhole(bytes, 100, Promise.resolve(new TextEncoder().encode(changed)), 60);
    source.subscribe(told);
    const shownFirst = source.parts.opening(1000);
    expect(text.startsWith(shownFirst)).toBe(true);
    await source.done;
    expect(source.complete).toBe(true);
    expect(source.revision).toBe(revisions);
    expect(source.parts.opening(10_000)).toBe(changed);
    expect(blocksOf(source.parts)).toEqual(wholeBlocks(changed, TARGET, MAX));
    expect(told).toHaveBeenCalled();
  });

  test('a whole that cannot be read ends the text short, told as its failure', async () => {
    const bytes = new TextEncoder().encode('Some text that was there.\n'.repeat(10));
    const source = withWhole(bytes, 50, Promise.reject(new Error('gone')));
    const told = vi.fn();
    source.subscribe(told);
    await source.done;
    expect(source.complete).toBe(false);
    expect(source.failure).toEqual(new Error('gone'));
    expect(told).toHaveBeenCalled();
  });

  test('stopped before the whole arrives, the whole is never decoded, nor its failure told', async () => {
    const bytes = new TextEncoder().encode('Some text that was there.\n'.repeat(10));
    let arrive!: (bytes: Uint8Array) => void;
    const source = withWhole(bytes, 50, new Promise((resolve) => (arrive = resolve)));
    const chars = source.parts.chars;
    source.stop();
    const decode = vi.spyOn(TextDecoder.prototype, 'decode');
    arrive(bytes);
    await source.done;
    expect(decode).not.toHaveBeenCalled();
    expect(source.parts.chars).toBe(chars);
    decode.mockRestore();

    const failing = withWhole(bytes, 50, Promise.reject(new Error('gone')));
    failing.stop();
    await failing.done;
    expect(failing.failure).toBeNull();
  });
});

describe('beginsWith', () => {
  test.each([
    ['the same bytes', [1, 2, 3, 4, 5, 6, 7, 8, 9], 0, 9, true],
    ['a longer whole', [1, 2, 3, 4, 5, 6, 7, 8, 9], 0, 5, true],
    ['a different byte in the words', [1, 2, 3, 4, 5, 6, 7, 8, 9], 0, 9, false, 2],
    ['a different byte in the tail', [1, 2, 3, 4, 5, 6, 7, 8, 9], 0, 9, false, 8],
    ['unaligned views', [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], 1, 9, true],
    ['unaligned views, a different byte', [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], 1, 9, false, 5],
  ])('%s', (_name, values, from, length, same, changedAt?: number) => {
    const whole = new Uint8Array(values).subarray(from);
    const part = new Uint8Array(values).subarray(from, from + length);
    if (changedAt !== undefined) whole[changedAt] ^= 0xff;
    expect(beginsWith(whole, part)).toBe(same);
  });

  test('a whole shorter than the part does not begin with it', () => {
    expect(beginsWith(new Uint8Array([1, 2]), new Uint8Array([1, 2, 3]))).toBe(false);
  });
});

import { blockStarts } from './textLayout';
import { BlockCutter, TextParts, streamText } from './textStream';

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

import { BLOCK_CHARS, BLOCK_MAX_CHARS, ColumnHeights, blockStarts, positionAfterScroll, scrollTopFor, scrollTrackHeight } from './textLayout';

const blocksOf = (text: string, starts: Uint32Array) => Array.from({ length: starts.length - 1 }, (_, i) => text.slice(starts[i], starts[i + 1]));

describe('blockStarts', () => {
  test.each([
    ['empty', ''],
    ['short', 'One line.\nTwo lines.'],
    ['lines of 70', 'A line of prose that runs on for about seventy characters or so, ok.\n'.repeat(2000)],
    ['one long line of words', 'word '.repeat(5000)],
    ['no spaces at all', 'x'.repeat(12345)],
    ['astral letters', '\u{1D49C}'.repeat(9000)],
    ['Arabic and blank lines', 'نص عربي قصير\n\n'.repeat(3000)],
  ])('%s: the blocks are the whole text, in order, none longer than the limit', (_name, text) => {
    const starts = blockStarts(text);
    expect(starts[0]).toBe(0);
    expect(starts.at(-1)).toBe(text.length);
    const blocks = blocksOf(text, starts);
    expect(blocks.join('')).toBe(text);
    for (const block of blocks) expect(block.length).toBeLessThanOrEqual(BLOCK_MAX_CHARS);
    // A surrogate pair is never cut.
    for (const start of starts.slice(1, -1)) expect(text.charCodeAt(start)).not.toSatisfy((c: number) => c >= 0xdc00 && c <= 0xdfff);
  });

  test('blocks end after a line break where there is one, else after a space', () => {
    const prose = 'Some words on a line that ends here.\n'.repeat(500);
    for (const block of blocksOf(prose, blockStarts(prose)).slice(0, -1)) {
      expect(block.endsWith('\n')).toBe(true);
      expect(block.length).toBeGreaterThanOrEqual(BLOCK_CHARS);
    }
    const words = 'words and more words '.repeat(1000);
    for (const block of blocksOf(words, blockStarts(words)).slice(0, -1)) expect(block.endsWith(' ')).toBe(true);
  });
});

describe('ColumnHeights', () => {
  test('estimates from length until measured, then follows what was measured', () => {
    const column = new ColumnHeights([0, 100, 100, 100, 0], 0.5);
    expect(column.total()).toBe(150);
    expect(column.top(2)).toBe(50);
    column.measure(1, 80);
    // The estimate per character follows the drawn blocks: 0.8.
    expect(column.height(2)).toBeCloseTo(80);
    expect(column.total()).toBeCloseTo(240);
    column.measure(0, 30);
    expect(column.top(1)).toBe(30);
    column.measure(1, 60);
    expect(column.top(2)).toBe(90);
    column.reset(1);
    expect(column.isMeasured(1)).toBe(false);
    expect(column.total()).toBe(300);
  });

  test('locate is the inverse of top, at every item boundary and inside', () => {
    const chars = Array.from({ length: 1000 }, (_, i) => (i * 37) % 101);
    const column = new ColumnHeights(chars, 0.7);
    for (let i = 0; i < 1000; i += 7) column.measure(i, (i % 13) * 5);
    for (let i = 0; i < 1000; i++) {
      if (column.height(i) === 0) continue;
      const top = column.top(i);
      const at = column.locate(top + 1e-6);
      expect(at.index).toBe(i);
      expect(at.offset).toBeCloseTo(0);
      const inside = column.locate(top + column.height(i) / 2);
      expect(inside.index).toBe(i);
      expect(inside.offset).toBeCloseTo(column.height(i) / 2);
    }
    expect(column.locate(-5)).toEqual(column.locate(0));
    expect(column.locate(column.total() + 100).index).toBe(999);
  });

  test('a column grown item by item, with lengths changed and measurements kept, is the column made whole', () => {
    const chars = Array.from({ length: 300 }, (_, i) => (i * 53) % 97);
    const grown = new ColumnHeights(chars.slice(0, 3), 0.5);
    for (let i = 3; i < 300; i++) grown.append(i === 299 ? 1 : chars[i]);
    grown.measure(7, 40);
    grown.measure(299, 70);
    // A changed length forgets the measurement: the item is estimated anew.
    grown.setChars(299, chars[299]);
    expect(grown.isMeasured(299)).toBe(false);
    const whole = new ColumnHeights(chars, 0.5);
    whole.measure(7, 40);
    expect(grown.count).toBe(300);
    expect(grown.pxPerChar).toBeCloseTo(whole.pxPerChar);
    for (const i of [0, 1, 8, 150, 299, 300]) expect(grown.top(i)).toBeCloseTo(whole.top(i));
    for (const position of [0, 33, 1000, whole.total() / 2, whole.total() + 5]) expect(grown.locate(position)).toEqual(whole.locate(position));
  });
});

describe('one scroll position over the whole text', () => {
  const view = 800;

  test('a column that fits scrolls one to one', () => {
    expect(scrollTrackHeight(5000, 8000)).toBe(5000);
    expect(scrollTopFor(1234, 5000, view, 8000)).toBe(1234);
    expect(positionAfterScroll(1000, 1000, 1100, 5000, view, 8000)).toBe(1100);
    expect(positionAfterScroll(0, 0, 99999, 5000, view, 8000)).toBe(4200);
  });

  test('a column taller than the track: small moves move the text by as much, jumps go to the same share, the ends are the ends', () => {
    const content = 80_000_000;
    const max = 8_000_000;
    expect(scrollTrackHeight(content, max)).toBe(max);
    // A wheel step of 100 px moves the text 100 px.
    expect(positionAfterScroll(5_000_000, 500_000, 500_100, content, view, max)).toBe(5_000_100);
    // Dragging the bar to its middle shows the middle of the text.
    const middle = positionAfterScroll(0, 0, (max - view) / 2, content, view, max);
    expect(middle).toBeCloseTo((content - view) / 2);
    // The bar's end is the text's end, its start the start.
    expect(positionAfterScroll(1_000, 100, max - view, content, view, max)).toBe(content - view);
    expect(positionAfterScroll(70_000_000, 7_000_000, 0, content, view, max)).toBe(0);
    // And the bar stands for the position in proportion.
    expect(scrollTopFor(content - view, content, view, max)).toBe(max - view);
    expect(scrollTopFor((content - view) / 4, content, view, max)).toBeCloseTo((max - view) / 4);
  });
});

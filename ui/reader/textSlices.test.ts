import type { TextContent } from 'pdfjs-dist/types/src/display/api';
import { moveInBatches, textInSlices } from './textSlices';

const content = (count: number): TextContent =>
  ({
    items: Array.from({ length: count }, (_, i) => ({ str: `w${i}` })),
    styles: { f1: { fontFamily: 'serif' } },
    lang: 'en',
  }) as unknown as TextContent;

// Reads the stream as pdf.js's text layer does, taking `costPerItem` ms of a fake clock per item.
async function readAll(stream: ReadableStream<TextContent>, clock: { t: number }, costPerItem: number) {
  const reader = stream.getReader();
  const slices: TextContent[] = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return slices;
    slices.push(value);
    clock.t += value.items.length * costPerItem;
  }
}

describe('textInSlices', () => {
  test('hands over every item once, in order, the styles with the first slice', async () => {
    const clock = { t: 0 };
    const pauses = vi.fn(() => Promise.resolve());
    const slices = await readAll(textInSlices(content(2345), { now: () => clock.t, pause: pauses }), clock, 0.05);
    expect(slices.flatMap((s) => s.items.map((i) => ('str' in i ? i.str : '')))).toEqual(Array.from({ length: 2345 }, (_, i) => `w${i}`));
    expect(slices[0].styles).toEqual({ f1: { fontFamily: 'serif' } });
    expect(slices.slice(1).every((s) => Object.keys(s.styles).length === 0 && s.lang === 'en')).toBe(true);
    expect(pauses).toHaveBeenCalledTimes(slices.length - 1);
  });

  test.each([
    [0.5, 16],
    [0.01, 800],
  ])('at %s ms an item, slices settle at about %s items (8 ms each)', async (cost, expected) => {
    const clock = { t: 0 };
    const slices = await readAll(textInSlices(content(20000), { now: () => clock.t, pause: () => Promise.resolve() }), clock, cost);
    const settled = slices.slice(2, -1).map((s) => s.items.length);
    expect(Math.max(...settled)).toBeLessThanOrEqual(expected * 1.1);
    expect(Math.min(...settled)).toBeGreaterThanOrEqual(expected * 0.9);
  });

  test('an empty page closes at once, and a cancelled stream stops handing over', async () => {
    const clock = { t: 0 };
    expect(await readAll(textInSlices(content(0), { now: () => clock.t }), clock, 1)).toHaveLength(1);
    const reader = textInSlices(content(1000), { now: () => clock.t, pause: () => Promise.resolve() }).getReader();
    await reader.read();
    await reader.cancel();
    expect((await reader.read()).done).toBe(true);
  });
});

describe('moveInBatches', () => {
  const filled = (count: number) => {
    const from = document.createElement('div');
    for (let i = 0; i < count; i++) from.append(Object.assign(document.createElement('span'), { textContent: String(i) }));
    return from;
  };

  test('moves every child in order, a batch a frame, and stops when superseded', async () => {
    const from = filled(25);
    const to = document.createElement('div');
    const seen: number[] = [];
    const pause = async () => void seen.push(to.childElementCount);
    expect(await moveInBatches(from, to, () => true, { first: 10, now: () => 0, pause })).toBe(true);
    // A frame that took no time lets the next batch grow to twice this one: the other 15 at once.
    expect(seen).toEqual([10]);
    expect([...to.children].map((c) => c.textContent)).toEqual(Array.from({ length: 25 }, (_, i) => String(i)));
    let current = true;
    const rest = document.createElement('div');
    expect(await moveInBatches(filled(25), rest, () => current, { first: 10, pause: async () => void (current = false) })).toBe(false);
    expect(rest.childElementCount).toBe(10);
  });

  // The frame after a batch costs `cost` ms of a fake clock for each child moved in it.
  test.each([
    [0.1, 1200, '120 ms with their frame'],
    [1, 400, 'the least batch, however slow the frames'],
  ])('at %s ms a child, batches settle at about %s children (%s)', async (cost, expected) => {
    const from = filled(6000);
    const to = document.createElement('div');
    const clock = { t: 0 };
    const sizes: number[] = [];
    let before = 0;
    const pause = async () => {
      const moved = to.childElementCount - before;
      before = to.childElementCount;
      sizes.push(moved);
      clock.t += moved * cost;
    };
    expect(await moveInBatches(from, to, () => true, { now: () => clock.t, pause })).toBe(true);
    expect(to.childElementCount).toBe(6000);
    const settled = sizes.slice(3);
    expect(Math.max(...settled)).toBeLessThanOrEqual(expected * 1.1);
    expect(Math.min(...settled)).toBeGreaterThanOrEqual(expected * 0.9);
  });
});

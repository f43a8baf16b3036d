import type { TextContent } from 'pdfjs-dist/types/src/display/api';
import { TEXT_BATCH_CLASS, moveInBatches, removeInBatches, textInSlices } from './textSlices';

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
  const words = (to: Element) => [...to.querySelectorAll('span')].map((c) => c.textContent);

  test('moves every child in order, each batch in a box of its own after a frame, and stops when superseded', async () => {
    const from = filled(25);
    const to = document.createElement('div');
    const seen: number[] = [];
    const pause = async () => void seen.push(words(to).length);
    expect(await moveInBatches(from, to, () => true, { first: 10, least: 1, now: () => 0, pause })).toBe(true);
    // A frame that took no time lets the next batch grow to twice this one: the other 15 at once.
    expect(seen).toEqual([10]);
    expect(words(to)).toEqual(Array.from({ length: 25 }, (_, i) => String(i)));
    expect([...to.children].map((batch) => [batch.className, batch.childElementCount])).toEqual([
      [TEXT_BATCH_CLASS, 10],
      [TEXT_BATCH_CLASS, 15],
    ]);
    let current = true;
    const rest = document.createElement('div');
    expect(await moveInBatches(filled(25), rest, () => current, { first: 10, least: 1, pause: async () => void (current = false) })).toBe(false);
    expect(words(rest)).toHaveLength(10);
  });

  // The frame after a batch costs `cost` ms of a fake clock for each child moved in it.
  test.each([
    [0.02, 2500, 'the budget of 50 ms with their frame'],
    [0.1, 500, 'the budget of 50 ms with their frame'],
    [1, 200, 'the least batch, however slow the frames'],
  ])('at %s ms a child, batches settle at about %s children (%s)', async (cost, expected) => {
    const from = filled(12000);
    const to = document.createElement('div');
    const clock = { t: 0 };
    const sizes: number[] = [];
    const pause = async () => {
      const moved = to.lastElementChild?.childElementCount ?? 0;
      sizes.push(moved);
      clock.t += moved * cost;
    };
    expect(await moveInBatches(from, to, () => true, { now: () => clock.t, pause })).toBe(true);
    expect(words(to)).toHaveLength(12000);
    const settled = sizes.slice(5);
    expect(Math.max(...settled)).toBeLessThanOrEqual(expected * 1.1);
    expect(Math.min(...settled)).toBeGreaterThanOrEqual(expected * 0.9);
  });
});

describe('removeInBatches', () => {
  // An element in the page whose children each take `cost` ms of the fake clock to take down.
  const placed = (count: number, clock: { t: number }, cost: number) => {
    const page = document.createElement('div');
    document.body.append(page);
    const element = document.createElement('div');
    for (let i = 0; i < count; i++) {
      const child = document.createElement('div');
      child.remove = function (this: Element) {
        clock.t += cost;
        Element.prototype.remove.call(this);
      };
      element.append(child);
    }
    page.append(element);
    return { page, element };
  };

  test('takes the children down a budget of time a frame, then the element', async () => {
    const clock = { t: 0 };
    const { page, element } = placed(300, clock, 2);
    const steps: number[] = [];
    let left = 300;
    const pause = async () => {
      steps.push(left - element.childElementCount);
      left = element.childElementCount;
    };
    await removeInBatches(element, { now: () => clock.t, pause });
    expect(page.childElementCount).toBe(0);
    expect(element.childElementCount).toBe(0);
    // 4 first, growing to twice each time, up to as many as take about 50 ms (25 at 2 ms each).
    expect(steps.slice(0, 3)).toEqual([4, 8, 16]);
    expect(steps.slice(3)).toEqual(Array(steps.length - 3).fill(25));
    page.remove();
  });

  test('an element whose page went meanwhile is given back at once', async () => {
    const clock = { t: 0 };
    const { page, element } = placed(300, clock, 2);
    let pauses = 0;
    await removeInBatches(element, {
      now: () => clock.t,
      pause: async () => {
        if (++pauses === 2) page.remove();
      },
    });
    expect(pauses).toBe(2);
    expect(element.childElementCount).toBe(0);
    expect(element.isConnected).toBe(false);
  });
});

import { FIRST_CARDS, OVERSCAN_ROWS, gridWindow } from './gridWindow';

describe('gridWindow', () => {
  // 5 columns, rows 400 px apart, a pane 600 px high: about two rows on screen.
  const base = { count: 2000, columns: 5, stride: 400, height: 600 };

  it.each([
    // at the top: rows 0-1 visible, 2 more below
    [{ top: 0 }, { start: 0, end: (1 + 1 + OVERSCAN_ROWS) * 5, before: 0, after: (400 - 4) * 400 }],
    // above the grid's top (the header still on screen) counts as the top
    [{ top: -300 }, { start: 0, end: 15, before: 0, after: 397 * 400 }],
    // in the middle: rows 50-51 visible, 48-53 drawn
    [{ top: 50 * 400 + 10 }, { start: 48 * 5, end: 54 * 5, before: 48 * 400, after: (399 - 53) * 400 }],
    // at the bottom: the last row drawn, no space after it
    [{ top: 399 * 400 - 200 }, { start: 396 * 5, end: 2000, before: 396 * 400, after: 0 }],
    // scrolled past the end (a list that just shrank): still the last rows, never an empty window
    [{ top: 10_000_000 }, { start: 399 * 5, end: 2000, before: 399 * 400, after: 0 }],
  ])('draws only the rows near the visible part (%o)', (at, expected) => {
    expect(gridWindow({ ...base, ...at })).toEqual(expected);
  });

  it('keeps every book reachable: the windows met while scrolling cover the whole list', () => {
    const count = 1003; // a last row that is not full
    const seen = new Set<number>();
    for (let top = 0; top < (count / 4) * 380; top += 500) {
      const w = gridWindow({ count, columns: 4, stride: 380, top, height: 700 });
      for (let i = w.start; i < w.end; i++) seen.add(i);
      expect(w.before + w.after + ((w.end - w.start) / 4) * 380).toBeGreaterThanOrEqual((Math.ceil(count / 4) - 1) * 380);
    }
    expect(seen.size).toBe(count);
  });

  it('draws a first screenful while the grid cannot be measured, and nothing for no books', () => {
    expect(gridWindow({ ...base, stride: 0, top: 0 })).toEqual({ start: 0, end: FIRST_CARDS, before: 0, after: 0 });
    expect(gridWindow({ ...base, top: Number.NaN })).toEqual({ start: 0, end: FIRST_CARDS, before: 0, after: 0 });
    expect(gridWindow({ ...base, count: 0, top: 0 })).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});

import { describe, expect, it } from 'vitest';
import { TextSelectionDrag, nearText, pointInText, type CaretAt, type Lean, type TextBox } from './pdfSelection';

// A page of 20 px high lines: two lines of one column, then a row of two columns with a gutter
// from 200 to 300, and a right-to-left line.
const run = (text: string, left: number, right: number, top: number, rtl = false): TextBox => ({
  node: document.createTextNode(text),
  rtl,
  left,
  right,
  top,
  bottom: top + 20,
});
const hello = run('Hello', 100, 200, 10);
const world = run('World', 100, 200, 40);
const alpha = run('Alpha', 100, 200, 70);
const omega = run('Omega', 300, 400, 70);
const salaam = run('سلام', 100, 200, 100, true);
const page = [hello, world, alpha, omega, salaam];

// The engine's caret stands in as the share of the run's width, rounded down.
const share: CaretAt = (box, x) => Math.floor(((x - box.left) / (box.right - box.left)) * box.node.data.length);
const where = (x: number, y: number, lean: Lean) => {
  const point = pointInText(page, x, y, lean, share);
  return point && [point.node.data, point.offset];
};

describe('where a point lies in the text', () => {
  it.each([
    ['in the left margin, leaning right', 60, 20, 'right', ['Hello', 0]],
    ['in the left margin, leaning left (nothing there)', 60, 20, 'left', ['Hello', 0]],
    ['past the line end, leaning left', 260, 20, 'left', ['Hello', 5]],
    ['past the line end, leaning right (nothing there)', 260, 20, 'right', ['Hello', 5]],
    ['inside a run: the engine’s caret', 150, 20, 'left', ['Hello', 2]],
    ['in the gutter, leaning right: the right column', 250, 80, 'right', ['Omega', 0]],
    ['in the gutter, leaning left: the left column', 250, 80, 'left', ['Alpha', 5]],
    ['between two lines, nearer the first', 60, 33, 'right', ['Hello', 0]],
    ['between two lines, nearer the second', 60, 37, 'right', ['World', 0]],
    ['below every line: the last', 60, 400, 'right', ['سلام', 4]],
    ['right of a right-to-left line: its start', 260, 110, 'left', ['سلام', 0]],
  ] as const)('%s', (_, x, y, lean, expected) => {
    expect(where(x, y, lean)).toEqual(expected);
  });

  it('falls back to the share of the run when the engine gives no caret, in the run’s direction', () => {
    expect(pointInText([hello], 180, 20, 'left', () => null)).toMatchObject({ offset: 4 });
    expect(pointInText([salaam], 180, 110, 'left', () => null)).toMatchObject({ offset: 1 });
  });

  it('gives nothing on a page without text', () => {
    expect(pointInText([], 10, 10, 'right', share)).toBeNull();
  });
});

describe('a drag that selects text', () => {
  const ends = (from: [number, number], ...moves: [number, number][]) => {
    const drag = TextSelectionDrag.begin(page, from[0], from[1], share);
    if (!drag) return null;
    let extent = null;
    for (const [x, y] of moves) extent = drag.extentAt(x, y);
    return extent && [extent.anchor.node.data, extent.anchor.offset, extent.focus.node.data, extent.focus.offset];
  };

  it.each([
    ['from the left margin across the line', [60, 20], [[260, 20]], ['Hello', 0, 'Hello', 5]],
    ['from the right margin leftwards across the line', [240, 20], [[60, 20]], ['Hello', 5, 'Hello', 0]],
    ['from the gutter across the right column', [250, 80], [[420, 80]], ['Omega', 0, 'Omega', 5]],
    ['from the gutter leftwards across the left column', [250, 80], [[60, 80]], ['Alpha', 5, 'Alpha', 0]],
    ['from the left margin down to the margin of a later line', [60, 20], [[60, 80]], ['Hello', 0, 'Alpha', 0]],
    // The press's end is placed by the first move; later moves only take the pointer's end.
    [
      'back over its start after setting off rightwards',
      [250, 80],
      [
        [260, 80],
        [60, 80],
      ],
      ['Omega', 0, 'Alpha', 0],
    ],
  ] as const)('%s', (_, from, moves, expected) => {
    expect(ends(from as [number, number], ...(moves as unknown as [number, number][]))).toEqual(expected);
  });

  it('is still a click while the pointer has moved under the threshold', () => {
    expect(ends([60, 20], [62, 21])).toBeNull();
  });

  it('is no selection when the press is on bare paper away from the text', () => {
    expect(TextSelectionDrag.begin(page, 60, 600, share)).toBeNull();
    expect(TextSelectionDrag.begin(page, 520, 20, share)).toBeNull();
    expect(nearText(page, 60, 20)).toBe(true);
  });
});

import { dropSelectionAwayFromPointer, pointOverBoxes } from './pointerOverText';

// The word "How" of a line, and the next word with a gap between them.
const HOW = { left: 100, top: 200, right: 130, bottom: 214 };
const NEXT = { left: 136, top: 200, right: 170, bottom: 214 };

describe('the pointer over the selected text', () => {
  test.each([
    ['in the middle of the word', [HOW], 115, 207, true],
    ['on its left edge', [HOW], 100, 207, true],
    ['a pixel outside, within the slack', [HOW], 131.5, 215, true],
    ['white space beside the word', [HOW], 140, 207, false],
    ['white space above the line', [HOW], 115, 180, false],
    ['far down the page', [HOW], 115, 600, false],
    ['over the second box of a wrapped selection', [HOW, NEXT], 150, 210, true],
    ['in the gap between two boxes', [HOW, NEXT], 133, 207, false],
    ['an empty box at the point', [{ left: 115, top: 207, right: 115, bottom: 207 }], 115, 207, false],
    ['no boxes at all', [], 115, 207, false],
  ])('%s', (_name, boxes, x, y, over) => {
    expect(pointOverBoxes(boxes, x, y)).toBe(over);
  });

  const selectionOver = () => {
    const removeAllRanges = vi.fn();
    const selection = { rangeCount: 1, isCollapsed: false, getRangeAt: () => ({}), removeAllRanges } as unknown as Selection;
    return { selection, removeAllRanges };
  };

  test('a selection away from the pointer is dropped; one under it, one too large to measure, or none, is kept', () => {
    const away = selectionOver();
    expect(dropSelectionAwayFromPointer(away.selection, 400, 500, () => [HOW])).toBe(true);
    expect(away.removeAllRanges).toHaveBeenCalledTimes(1);

    const under = selectionOver();
    expect(dropSelectionAwayFromPointer(under.selection, 110, 205, () => [HOW])).toBe(false);
    expect(under.removeAllRanges).not.toHaveBeenCalled();

    const unmeasured = selectionOver();
    expect(dropSelectionAwayFromPointer(unmeasured.selection, 400, 500, () => null)).toBe(false);
    expect(unmeasured.removeAllRanges).not.toHaveBeenCalled();

    expect(dropSelectionAwayFromPointer(null, 0, 0)).toBe(false);
    const collapsed = { rangeCount: 1, isCollapsed: true, removeAllRanges: vi.fn() } as unknown as Selection;
    expect(dropSelectionAwayFromPointer(collapsed, 0, 0)).toBe(false);
    expect(collapsed.removeAllRanges).not.toHaveBeenCalled();
  });
});

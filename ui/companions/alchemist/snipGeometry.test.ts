import { dragRect, isEmptySnip, pdfCropRegion, pictureCut } from './snipGeometry';

const ROOT = { x: 0, y: 0 };
// A page canvas 1071 px wide (612 pt at 175 %) laid out from (185, 56).
const PAGE = { left: 185, top: 56, width: 1071, height: 1386 };

describe('snip geometry', () => {
  test.each([
    ['down and right', { x: 10, y: 20 }, { x: 110, y: 70 }, { x: 10, y: 20, w: 100, h: 50 }],
    ['up and left', { x: 110, y: 70 }, { x: 10, y: 20 }, { x: 10, y: 20, w: 100, h: 50 }],
    ['a click without moving', { x: 5, y: 5 }, { x: 5, y: 5 }, { x: 5, y: 5, w: 0, h: 0 }],
  ])('the drag %s spans its two corners', (_name, start, pointer, rect) => {
    expect(dragRect(start, pointer)).toEqual(rect);
  });

  test.each([
    [null, true],
    [{ x: 1, y: 1, w: 0, h: 30 }, true],
    [{ x: 1, y: 1, w: 30, h: 0 }, true],
    [{ x: 1, y: 1, w: 1, h: 1 }, false],
  ])('%j is empty: %s', (rect, empty) => {
    expect(isEmptySnip(rect)).toBe(empty);
  });

  test.each([
    ['wholly inside the page', { x: 285, y: 156, w: 100, h: 50 }, ROOT, PAGE, undefined, { x: 100, y: 100, width: 100, height: 50 }],
    ['with the root offset', { x: 285, y: 156, w: 100, h: 50 }, { x: 20, y: 10 }, PAGE, undefined, { x: 120, y: 110, width: 100, height: 50 }],
    ['over the grey margin left of the page', { x: 20, y: 300, w: 80, h: 40 }, ROOT, PAGE, undefined, { x: 0, y: 244, width: 80, height: 40 }],
    ['above the page', { x: 300, y: 10, w: 80, h: 40 }, ROOT, PAGE, undefined, { x: 115, y: 0, width: 80, height: 40 }],
    [
      'hanging over the right edge (kept; the overhang comes out empty)',
      { x: 1200, y: 100, w: 150, h: 60 },
      ROOT,
      PAGE,
      undefined,
      { x: 1015, y: 44, width: 150, height: 60 },
    ],
    // The page is shown at twice its drawn size while a zoom waits for the sharp redraw.
    ['on a page scaled on screen', { x: 385, y: 256, w: 100, h: 50 }, ROOT, { ...PAGE, width: 1224 }, 612, { x: 100, y: 100, width: 50, height: 25 }],
  ])('a rectangle %s', (_name, rect, root, canvas, layoutWidth, region) => {
    expect(pdfCropRegion(rect, root, canvas, layoutWidth)).toEqual(region);
  });

  test.each([
    // A 480 × 320 picture shown at 175 % (840 × 560): the cut has the rectangle's size and reads
    // the picture's own, fewer pixels under it.
    [
      'at 175 %',
      { x: 175, y: 75, w: 105, h: 52.5 },
      { left: 0, top: 40, width: 840, height: 560 },
      { width: 480, height: 320 },
      { sx: 100, sy: 20, sw: 60, sh: 30, width: 105, height: 53 },
    ],
    [
      'shown smaller than its pixels',
      { x: 10, y: 10, w: 100, h: 50 },
      { left: 10, top: 10, width: 500, height: 250 },
      { width: 2000, height: 1000 },
      { sx: 0, sy: 0, sw: 400, sh: 200, width: 100, height: 50 },
    ],
  ])('a picture %s is cut from its own pixels', (_name, rect, box, natural, cut) => {
    const near = Object.fromEntries(Object.entries(cut).map(([key, value]) => [key, expect.closeTo(value, 9)]));
    expect(pictureCut(rect, ROOT, box, natural)).toEqual(near);
  });

  test.each([
    ['not decoded', { width: 0, height: 0 }, { x: 0, y: 0, w: 10, h: 10 }],
    ['a rectangle under one pixel', { width: 480, height: 320 }, { x: 0, y: 0, w: 0.4, h: 10 }],
  ])('a picture %s gives no cut', (_name, natural, rect) => {
    expect(pictureCut(rect, ROOT, { left: 0, top: 0, width: 480, height: 320 }, natural)).toBeNull();
  });
});

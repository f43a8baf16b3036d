import { sideOverflow } from './tabOverflow';

describe('the hidden ends of a scrolling tab bar', () => {
  // A bar 428 px wide holding 760 px of tabs: 332 px hidden.
  test.each([
    ['everything fits', 0, 400, 428, { before: false, after: false }],
    ['fits but for a fraction of a pixel', 0, 429.5, 428, { before: false, after: false }],
    ['at the start', 0, 760, 428, { before: false, after: true }],
    ['half way', 160, 760, 428, { before: true, after: true }],
    ['at the end', 332, 760, 428, { before: true, after: false }],
    ['right to left at the start', 0, 760, 428, { before: false, after: true }],
    ['right to left half way (negative offset)', -160, 760, 428, { before: true, after: true }],
    ['right to left at the end', -332, 760, 428, { before: true, after: false }],
    ['an offset past the end', 500, 760, 428, { before: true, after: false }],
  ])('%s', (_name, scrollLeft, scrollWidth, clientWidth, expected) => {
    expect(sideOverflow(scrollLeft, scrollWidth, clientWidth)).toEqual(expected);
  });
});

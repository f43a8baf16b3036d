import { BookType } from '../shell/bookModel';
import {
  applyReportedPageCount,
  clampPageIndex,
  dragTurn,
  indexFromPageNumber,
  initialPageIndex,
  initialTotalPages,
  keyAction,
  panStep,
  parsePageEntry,
  zoomIn,
  zoomOut,
  zoomPercent,
  type KeyState,
} from './pageModel';

describe('page model', () => {
  test.each([
    [12, 12],
    [0, 1],
    [undefined, 1],
    [-3, 1],
  ])('stored count %s shows %s pages', (stored, shown) => {
    expect(initialTotalPages(stored)).toBe(shown);
  });

  test('a PDF keeps its stored index until the document reports its count, then it is clamped', () => {
    expect(initialPageIndex(BookType.PDF, 5, 1)).toBe(5);
    expect(applyReportedPageCount(5, 12)).toEqual({ pageIndex: 5, totalPages: 12 });
    expect(applyReportedPageCount(40, 12)).toEqual({ pageIndex: 11, totalPages: 12 });
    expect(applyReportedPageCount(3, 0)).toBeNull();
  });

  test.each([
    [BookType.TEXT, 4, 1, 0],
    [BookType.MANGA, 2, 1, 0],
    [BookType.EPUB, 9, 3, 2],
    [BookType.EPUB, undefined, 1, 0],
  ])('%s stored at %s of %s opens at %s', (type, stored, total, expected) => {
    expect(initialPageIndex(type, stored, total)).toBe(expected);
  });

  test.each([
    ['6', 12, 5],
    ['12', 12, 11],
    ['3abc', 12, 2],
    [' 4', 12, 3],
    ['0', 12, null],
    ['13', 12, null],
    ['abc', 12, null],
    ['', 12, null],
    ['-1', 12, null],
  ])('page box entry %j of %s pages goes to %s', (text, total, index) => {
    expect(parsePageEntry(text, total)).toBe(index);
  });

  // A view keeps the index a companion's page number gives within its pages.
  test.each([
    [1, 10, 0],
    [0, 10, 0],
    [-4, 10, 0],
    [5, 10, 4],
    [99, 10, 9],
    [2.7, 10, 1],
    [Number.NaN, 10, 0],
  ])('companion page %s of %s is index %s', (n, total, index) => {
    expect(clampPageIndex(indexFromPageNumber(n), total)).toBe(index);
  });
});

describe('zoom', () => {
  test('five steps out of 1.75 stop at 50 %, in from 2.75 stops at 300 %', () => {
    let scale = 1.75;
    for (let i = 0; i < 5; i += 1) scale = zoomOut(scale);
    expect(zoomPercent(scale)).toBe('50%');
    scale = 2.75;
    for (let i = 0; i < 3; i += 1) scale = zoomIn(scale);
    expect(zoomPercent(scale)).toBe('300%');
    expect(zoomPercent(1.5)).toBe('150%');
  });
});

describe('keys', () => {
  const idle: KeyState = { snipArmed: false, alchemistVisible: false, lensActive: false };
  test.each([
    ['Escape disarms the snip first', { type: 'keydown', key: 'Escape' }, { snipArmed: true, alchemistVisible: true, lensActive: true }, 'disarmSnip'],
    ['then hides the Alchemist', { type: 'keydown', key: 'Escape' }, { ...idle, alchemistVisible: true, lensActive: true }, 'hideAlchemist'],
    ['then ends the lens', { type: 'keydown', key: 'Escape' }, { ...idle, lensActive: true }, 'lensOff'],
    ['Escape with nothing on', { type: 'keydown', key: 'Escape' }, idle, null],
    ['M shows the lens', { type: 'keydown', key: 'm' }, idle, 'lensOn'],
    ['a held M repeating only keeps the key', { type: 'keydown', key: 'M', repeat: true }, { ...idle, lensActive: true }, 'lensHold'],
    ['a held M repeating while the snip is armed', { type: 'keydown', key: 'm', repeat: true }, { ...idle, snipArmed: true }, null],
    ['M while the snip is armed does nothing', { type: 'keydown', key: 'M' }, { ...idle, snipArmed: true }, null],
    ['releasing M always ends the lens', { type: 'keyup', key: 'M' }, { ...idle, snipArmed: true }, 'lensOff'],
    ['arrows turn no page', { type: 'keydown', key: 'ArrowRight' }, idle, null],
  ] as const)('%s', (_name, input, state, action) => {
    expect(keyAction(input, state)).toBe(action);
  });
});

describe('drags', () => {
  test.each([
    [100, null],
    [-100, null],
    [101, 'prev'],
    [-101, 'next'],
  ])('a PDF drag of %s px turns %s', (travel, turn) => {
    expect(dragTurn(travel)).toBe(turn);
  });

  const base = {
    start: { x: 500, y: 100, scrollLeft: 0, scrollTop: 40 },
    clientWidth: 800,
    scrollWidth: 800,
    scrollLeft: 0,
    pageIndex: 0,
    totalPages: 3,
  };
  test('a picture drag pans, and turns only at the scrolled end with pages left', () => {
    expect(panStep({ ...base, pointer: { x: 480, y: 90 } })).toEqual({ kind: 'scroll', left: 30, top: 55 });
    expect(panStep({ ...base, pointer: { x: 400, y: 100 } })).toEqual({ kind: 'next' });
    expect(panStep({ ...base, pointer: { x: 600, y: 100 } }).kind).toBe('scroll');
    expect(panStep({ ...base, pageIndex: 1, pointer: { x: 600, y: 100 } })).toEqual({ kind: 'prev' });
    expect(panStep({ ...base, totalPages: 1, pointer: { x: 300, y: 100 } }).kind).toBe('scroll');
    expect(panStep({ ...base, scrollWidth: 2000, pointer: { x: 300, y: 100 } }).kind).toBe('scroll');
  });
});

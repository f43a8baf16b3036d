import { BookType, type LibraryBook } from '../shell/bookModel';
import { bookView, openingPlace } from './bookViews';
import { canGoNext, canGoPrev, toolbarLayout } from './pageModel';

const offer = (type: BookType) => bookView(type).offer;

describe('what the screen offers around each kind', () => {
  test.each([
    [BookType.TEXT, true, { paging: false, zoom: false, alchemist: false, cartographer: true, archivist: true }],
    [BookType.EPUB, true, { paging: true, zoom: false, alchemist: false, cartographer: true, archivist: true }],
    [BookType.PDF, true, { paging: true, zoom: true, alchemist: true, cartographer: true, archivist: true }],
    [BookType.MANGA, false, { paging: true, zoom: true, alchemist: false, cartographer: false, archivist: false }],
  ])('toolbar of %s with AI %s', (type, ai, expected) => {
    expect(toolbarLayout(offer(type), ai)).toMatchObject(expected);
  });

  test.each([
    [BookType.PDF, true],
    [BookType.MANGA, true],
    [BookType.EPUB, false],
    [BookType.TEXT, false],
  ])('%s: the lens magnifies %s', (type, magnify) => {
    expect(offer(type)).toMatchObject({ magnify });
  });

  test('paging limits: EPUB is never blocked, other kinds stop at both ends', () => {
    expect(canGoNext(offer(BookType.PDF), 11, 12)).toBe(false);
    expect(canGoNext(offer(BookType.PDF), 10, 12)).toBe(true);
    expect(canGoPrev(offer(BookType.PDF), 0)).toBe(false);
    expect(canGoNext(offer(BookType.MANGA), 0, 1)).toBe(false);
    expect(canGoNext(offer(BookType.EPUB), 0, 1)).toBe(true);
    expect(canGoPrev(offer(BookType.EPUB), 0)).toBe(true);
  });
});

describe('the place a book opens at', () => {
  const stored = (type: BookType, currentPage: number, totalPages: number) =>
    ({ id: 'b', title: 't', author: 'a', type, content: '', path: '/b', addedAt: 0, currentPage, totalPages }) as LibraryBook;

  test.each([
    [BookType.PDF, 40, 12, { index: 40, total: 12, count: 'exact' }],
    [BookType.MANGA, 2, 0, { index: 0, total: 1, count: 'exact' }],
    [BookType.EPUB, 37, 120, { index: 37, total: 120, count: 'unknown' }],
    [BookType.EPUB, 9, 3, { index: 2, total: 3, count: 'unknown' }],
  ])('%s stored at %s of %s', (type, page, total, place) => {
    expect(openingPlace(stored(type, page, total))).toEqual(place);
  });
});

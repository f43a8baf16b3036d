// The view of each kind of book, what the reading screen offers around it, and where it opens.

import type { ComponentType } from 'react';
import { BookType, type LibraryBook } from '../shell/bookModel';
import { EpubBookView } from './EpubBookView';
import { initialPageIndex, initialTotalPages } from './pageModel';
import { PdfBookView } from './PdfBookView';
import { PictureBookView } from './PictureBookView';
import { TextBookView } from './TextBookView';
import type { ReadingPlace, ReadingViewProps, ViewOffer } from './readingView';

export interface BookView {
  View: ComponentType<ReadingViewProps>;
  offer: ViewOffer;
}

const PAGED = { paging: true, stopsAtEnds: true };
// A page drawn as a bitmap can be zoomed, magnified and snipped.
const BITMAP = { zoom: true, magnify: true, snip: true };

export const BOOK_VIEWS: Record<BookType, BookView> = {
  [BookType.PDF]: { View: PdfBookView, offer: { ...PAGED, ...BITMAP } },
  [BookType.MANGA]: { View: PictureBookView, offer: { ...PAGED, ...BITMAP } },
  // An EPUB's place is where epub.js is, which the page count may still lag behind, so its
  // turning never stops.
  [BookType.EPUB]: { View: EpubBookView, offer: { paging: true, zoom: false, magnify: false, snip: false, stopsAtEnds: false } },
  [BookType.TEXT]: { View: TextBookView, offer: { paging: false, zoom: false, magnify: false, snip: false, stopsAtEnds: true } },
};

/** The view of a book's kind; an unknown kind is read as text. */
export function bookView(type: BookType): BookView {
  return BOOK_VIEWS[type] ?? BOOK_VIEWS[BookType.TEXT];
}

/**
 * The place a book opens at before its view tells one: its stored page of its stored count. An
 * EPUB's count is told by its view once laid out; until then it is not known.
 */
export function openingPlace(book: LibraryBook): ReadingPlace {
  const total = initialTotalPages(book.totalPages);
  return { index: initialPageIndex(book.type, book.currentPage, total), total, count: book.type === BookType.EPUB ? 'unknown' : 'exact' };
}

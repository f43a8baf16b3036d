// The front end's record of a book and its conversion from the native `Book` JSON form.

/** One library item as the native side stores and exchanges it (JSON form). */
export interface Book {
  id: string;
  title: string;
  author?: string | null;
  path: string;
  cover?: string | null;
  format: string;
  size: number;
  added_at: number;
  current_page: number;
  total_pages: number;
}

/** The kinds of book; each value is the text of its name. */
export const BookType = {
  PDF: 'PDF',
  TEXT: 'TEXT',
  MANGA: 'MANGA',
  EPUB: 'EPUB',
} as const;
export type BookType = (typeof BookType)[keyof typeof BookType];

/** The book as the front end holds it. `content` stays empty until the book is opened. */
export interface LibraryBook {
  id: string;
  title: string;
  author: string;
  type: BookType;
  /** Object URL of the file (PDF, EPUB, MANGA) or its decoded text (TEXT); empty until opened. */
  content: string;
  path: string;
  /** Time of import, milliseconds since 1970. */
  addedAt: number;
  /** 0-based index of the page last saved. */
  currentPage: number;
  totalPages: number;
  /** The file's size in bytes when it was imported. */
  size?: number;
}

const IMAGE_FORMATS = new Set(['jpg', 'jpeg', 'png', 'webp']);

/** Picks the kind of book from its format; the comparison ignores letter case ("PDF" is a PDF). */
export function bookTypeForFormat(format: string | null | undefined): BookType {
  const normalised = (format ?? '').toLowerCase();
  if (normalised === 'pdf') return BookType.PDF;
  if (normalised === 'epub') return BookType.EPUB;
  if (IMAGE_FORMATS.has(normalised)) return BookType.MANGA;
  return BookType.TEXT;
}

/** Turns a native `Book` into a fresh `LibraryBook` without content. */
export function toLibraryBook(book: Book): LibraryBook {
  return {
    id: book.id,
    title: book.title,
    author: typeof book.author === 'string' && book.author !== '' ? book.author : 'Unknown Author',
    type: bookTypeForFormat(book.format),
    content: '',
    path: book.path,
    addedAt: book.added_at * 1000,
    currentPage: book.current_page,
    totalPages: book.total_pages,
    size: book.size,
  };
}

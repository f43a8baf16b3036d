// The library actions: load, import (dialog, dropped files), delete. Each one catches and reports
// its own failures as a notification and a console line, so none of them rejects.
import { invokeCommand, listenEvent, openFileDialog } from '../shell/bridge';
import { toLibraryBook, type Book, type LibraryBook } from '../shell/bookModel';
import type { Notification } from '../shell/NotificationToast';
import { plainFailureReason } from '../shell/failureReason';
import { saveKeptPlaces, unsavedProgress } from '../reader/progressSaver';

export interface LibraryActionContext {
  setBooks: (update: (books: LibraryBook[]) => LibraryBook[]) => void;
  setNotification: (notification: Notification | null) => void;
  /** Optional: lets `deleteBook` close the book being read when that book is deleted. */
  setOpenedBook?: (update: (book: LibraryBook | null) => LibraryBook | null) => void;
}

/** The file-open dialog's one filter, in the order the dialog offers the extensions. */
export const BOOK_DIALOG_FILTERS = [{ name: 'Books', extensions: ['pdf', 'epub', 'txt', 'md', 'jpg', 'png'] }];

// A place that could not be saved yet stands in for the stored one, so a book reopened meanwhile
// opens where it was left.
function withUnsavedPlace(book: LibraryBook): LibraryBook {
  const place = unsavedProgress(book.id);
  return place ? { ...book, currentPage: place.currentPage, totalPages: place.totalPages } : book;
}

// Places kept by a page whose process ended before it could save them are saved now.
function saveKeptPlacesOf(books: LibraryBook[]): void {
  saveKeptPlaces(
    books.map((b) => b.id),
    (id, values) => invokeCommand('update_progress', { id, currentPage: values.currentPage, totalPages: values.totalPages }),
  );
}

// Array.prototype.sort is stable, so books imported in the same second keep their order.
const newestFirst = (records: Book[]) =>
  records
    .map(toLibraryBook)
    .map(withUnsavedPlace)
    .sort((a, b) => b.addedAt - a.addedAt);

let startList: Promise<Book[]> | null = null;
let startRecords: Book[] | null = null;

/**
 * Asks for the list as the page starts, so that the answer is on its way while the interface
 * loads. Resolves (never rejects) once it has answered.
 */
export function askForLibraryEarly(): Promise<void> {
  const asked = invokeCommand<Book[]>('get_library');
  startList = asked;
  return asked.then(
    (records) => {
      if (startList === asked && Array.isArray(records)) startRecords = records;
    },
    () => undefined,
  );
}

let earlyTaken: LibraryBook[] | null = null;

/**
 * The list asked for as the page started, when it has already come; null otherwise. Taking it
 * stands for the first load (asking again gives the same list until the next load).
 */
export function earlyLibrary(): LibraryBook[] | null {
  if (startRecords) {
    earlyTaken = newestFirst(startRecords);
    saveKeptPlacesOf(earlyTaken);
    startRecords = null;
    startList = null;
  }
  return earlyTaken;
}

/** Replaces the list with every stored book, newest first (ties keep the stored order). */
export async function loadLibrary(ctx: LibraryActionContext): Promise<void> {
  // The early answer serves the first load only; every later one asks again.
  const asked = startList;
  startList = null;
  startRecords = null;
  earlyTaken = null;
  try {
    const records = await (asked ?? invokeCommand<Book[]>('get_library'));
    console.log('Loaded books:', records);
    if (!Array.isArray(records)) {
      throw new Error('get_library did not return a list');
    }
    const books = newestFirst(records);
    ctx.setBooks(() => books);
    saveKeptPlacesOf(books);
  } catch (error) {
    console.error('Failed to load library:', error);
    ctx.setNotification({ message: 'Failed to load library', type: 'error' });
  }
}

/** Scans one file, stores it and puts it first in the list. */
export async function importBookFromPath(ctx: LibraryActionContext, path: string): Promise<void> {
  try {
    const scanned = await invokeCommand<Book>('scan_book', { path });
    console.log('Scanned book:', scanned);
    const stored = await invokeCommand<Book>('add_book', { book: scanned });
    console.log('Saved book:', stored);
    const book = toLibraryBook(stored);
    // Applied to the latest list, so imports running side by side all end up listed.
    ctx.setBooks((books) => (books.some((b) => b.id === book.id) ? books : [book, ...books]));
    ctx.setNotification({ message: `Added "${book.title}" to library`, type: 'success' });
  } catch (error) {
    console.error('Failed to process file:', path, error);
    ctx.setNotification({ message: `Failed to process file: ${plainFailureReason(error)}`, type: 'error' });
  }
}

/** Opens the file dialog for one book and imports the chosen file; a cancel does nothing. */
export async function pickAndImportBook(ctx: LibraryActionContext): Promise<void> {
  let selected: string | string[] | null;
  try {
    selected = await openFileDialog({ multiple: false, filters: BOOK_DIALOG_FILTERS });
  } catch (error) {
    console.error('Failed to add book:', error);
    return;
  }
  if (typeof selected === 'string') {
    await importBookFromPath(ctx, selected);
  } else if (Array.isArray(selected)) {
    // A shell that answers with a list even for a single choice: import what was chosen.
    await Promise.all(selected.filter((p): p is string => typeof p === 'string').map((p) => importBookFromPath(ctx, p)));
  }
}

/** Removes a book's library row (the file on disk stays). */
export async function deleteBook(ctx: LibraryActionContext, id: string): Promise<void> {
  try {
    await invokeCommand('delete_book', { id });
  } catch (error) {
    console.error('Failed to delete book:', error);
    ctx.setNotification({ message: 'Failed to delete book', type: 'error' });
    return;
  }
  ctx.setBooks((books) => books.filter((b) => b.id !== id));
  ctx.setOpenedBook?.((opened) => (opened && opened.id === id ? null : opened));
  ctx.setNotification({ message: 'Book deleted', type: 'success' });
}

interface DragDropPayload {
  paths?: unknown;
  position?: { x: number; y: number };
}

/**
 * Imports every file dropped on the window, all at once. The subscription is made
 * asynchronously; the returned cleanup removes it, at once or as soon as it has been made.
 */
export function listenForDroppedFiles(ctx: LibraryActionContext): () => void {
  let disposed = false;
  let unlisten: (() => void) | null = null;

  const onDrop = (event: { payload: DragDropPayload | null | undefined }) => {
    const paths = event?.payload?.paths;
    if (!Array.isArray(paths)) return;
    for (const path of paths) {
      if (typeof path === 'string' && path !== '') void importBookFromPath(ctx, path);
    }
  };

  Promise.resolve()
    .then(() => listenEvent<DragDropPayload>('drag-drop', onDrop))
    .then((stop) => {
      if (disposed) stop();
      else unlisten = stop;
    })
    .catch((error) => {
      console.error('Failed to listen for dropped files:', error);
    });

  return () => {
    if (disposed) return;
    disposed = true;
    if (unlisten) {
      const stop = unlisten;
      unlisten = null;
      stop();
    }
  };
}

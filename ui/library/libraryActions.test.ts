import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Book, LibraryBook } from '../shell/bookModel';
import type { Notification } from '../shell/NotificationToast';

vi.mock('../shell/bridge', () => ({
  invokeCommand: vi.fn(),
  listenEvent: vi.fn(),
  openFileDialog: vi.fn(),
}));

import { invokeCommand, listenEvent, openFileDialog } from '../shell/bridge';
import {
  askForLibraryEarly,
  deleteBook,
  earlyLibrary,
  importBookFromPath,
  listenForDroppedFiles,
  loadLibrary,
  pickAndImportBook,
  type LibraryActionContext,
} from './libraryActions';

const invoke = vi.mocked(invokeCommand);
const listen = vi.mocked(listenEvent);
const dialog = vi.mocked(openFileDialog);

function record(id: string, title: string, addedAt: number, format = 'pdf'): Book {
  return {
    id,
    title,
    author: null,
    path: `/books/${title}`,
    cover: null,
    format,
    size: 10,
    added_at: addedAt,
    current_page: 0,
    total_pages: 0,
  };
}

/** A context whose setters behave like React state, so interleaved updates can be checked. */
function makeContext(initial: LibraryBook[] = []) {
  const state = { books: initial, notifications: [] as (Notification | null)[], opened: null as LibraryBook | null };
  const ctx: LibraryActionContext = {
    setBooks: (update) => {
      state.books = update(state.books);
    },
    setNotification: (n) => {
      state.notifications.push(n);
    },
    setOpenedBook: (update) => {
      state.opened = update(state.opened);
    },
  };
  return { ctx, state, last: () => state.notifications[state.notifications.length - 1] };
}

let idCounter = 0;
/** A native side whose scan and add succeed, giving each scan a fresh id. */
function fakeNative(options: { failScanFor?: string; addDelay?: (path: string) => number } = {}) {
  invoke.mockImplementation(async (command: string, args: Record<string, unknown> = {}) => {
    if (command === 'scan_book') {
      const path = args.path as string;
      if (path === options.failScanFor) throw 'No such file or directory (os error 2)';
      const name = path.slice(path.lastIndexOf('/') + 1);
      return record(`id-${++idCounter}`, name, 1700000000, name.split('.').pop() ?? '');
    }
    if (command === 'add_book') {
      const book = args.book as Book;
      const delay = options.addDelay?.(book.path) ?? 0;
      if (delay) await new Promise((r) => setTimeout(r, delay));
      return book;
    }
    throw new Error(`unexpected command ${command}`);
  });
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('loadLibrary', () => {
  it('lists newest first, keeping the stored order for equal times', async () => {
    invoke.mockResolvedValue([record('a', 'A', 100), record('b', 'B', 300), record('c', 'C', 100), record('d', 'D', 200)]);
    const { ctx, state } = makeContext();
    await loadLibrary(ctx);
    expect(invoke).toHaveBeenCalledWith('get_library');
    expect(state.books.map((b) => b.id)).toEqual(['b', 'd', 'a', 'c']);
    expect(state.books[0]).toMatchObject({ author: 'Unknown Author', addedAt: 300000, content: '' });
    expect(state.notifications).toEqual([]);
  });

  it.each([
    ['a rejected command', () => invoke.mockRejectedValue('database is locked')],
    ['a reply that is not a list', () => invoke.mockResolvedValue({ books: [] })],
  ])('reports %s and leaves the list', async (_name, arrange) => {
    arrange();
    const existing = [{ id: 'x' } as LibraryBook];
    const { ctx, state, last } = makeContext(existing);
    await loadLibrary(ctx);
    expect(state.books).toBe(existing);
    expect(last()).toEqual({ message: 'Failed to load library', type: 'error' });
    expect(console.error).toHaveBeenCalledWith('Failed to load library:', expect.anything());
  });
});

describe('the list asked for as the page starts', () => {
  it('serves the first screen once; every load after it asks again', async () => {
    invoke.mockResolvedValueOnce([record('a', 'A', 100), record('b', 'B', 300)]);
    await askForLibraryEarly();
    expect(earlyLibrary()?.map((b) => b.id)).toEqual(['b', 'a']);
    // asked again (as a development render does) it is the same list, without a new request
    expect(earlyLibrary()?.map((b) => b.id)).toEqual(['b', 'a']);
    expect(invoke).toHaveBeenCalledTimes(1);
    invoke.mockResolvedValueOnce([record('c', 'C', 500)]);
    const { ctx, state } = makeContext();
    await loadLibrary(ctx);
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(state.books.map((b) => b.id)).toEqual(['c']);
    expect(earlyLibrary()).toBeNull();
  });

  it('a first load while the early answer is on its way takes that answer', async () => {
    let answer!: (records: Book[]) => void;
    invoke.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve as (records: Book[]) => void)));
    const early = askForLibraryEarly();
    expect(earlyLibrary()).toBeNull();
    const { ctx, state } = makeContext();
    const loading = loadLibrary(ctx);
    answer([record('a', 'A', 100)]);
    await Promise.all([early, loading]);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(state.books.map((b) => b.id)).toEqual(['a']);
    expect(earlyLibrary()).toBeNull();
  });
});

describe('importBookFromPath', () => {
  it('sends the scanned record unchanged to add_book and lists the stored book first', async () => {
    fakeNative();
    const { ctx, state, last } = makeContext([{ id: 'old' } as LibraryBook]);
    await importBookFromPath(ctx, '/home/me/Dune.epub');
    const scanned = await invoke.mock.results[0].value;
    expect(invoke).toHaveBeenNthCalledWith(2, 'add_book', { book: scanned });
    expect(state.books.map((b) => b.id)).toEqual([scanned.id, 'old']);
    expect(state.books[0].type).toBe('EPUB');
    expect(last()).toEqual({ message: 'Added "Dune.epub" to library', type: 'success' });
    expect(console.log).toHaveBeenCalledWith('Scanned book:', scanned);
    expect(console.log).toHaveBeenCalledWith('Saved book:', scanned);
  });

  it('imports the same file twice as two books', async () => {
    fakeNative();
    const { ctx, state } = makeContext();
    await importBookFromPath(ctx, '/b/same.txt');
    await importBookFromPath(ctx, '/b/same.txt');
    expect(state.books).toHaveLength(2);
    expect(state.books[0].id).not.toBe(state.books[1].id);
  });

  it('does not list a stored id twice', async () => {
    invoke.mockResolvedValue(record('dup', 'x.pdf', 1));
    const { ctx, state } = makeContext();
    await importBookFromPath(ctx, '/x.pdf');
    await importBookFromPath(ctx, '/x.pdf');
    expect(state.books.map((b) => b.id)).toEqual(['dup']);
  });

  it.each([
    ['scan_book', 'Is a directory (os error 21)', 'Is a directory (os error 21)'],
    ['scan_book', 'Not a regular file: the path names a FIFO', 'Not a regular file: the path names a FIFO'],
    ['scan_book', 'Too many levels of symbolic links (os error 40)', 'Too many levels of symbolic links (os error 40)'],
    [
      'scan_book',
      'File too large to open: 1073741825 bytes (the limit is 1073741824 bytes)',
      'File too large to open: 1073741825 bytes (the limit is 1073741824 bytes)',
    ],
    ['add_book', 'UNIQUE constraint failed: books.id', 'UNIQUE constraint failed: books.id'],
    ['add_book', 'database or disk is full', 'the disk is full'],
    ['add_book', 'attempt to write a readonly database', 'the disk is read-only'],
    ['scan_book', 'x'.repeat(5000), `${'x'.repeat(200)}…`],
  ])('reports a rejected %s with its reason: %s', async (failing, text, shown) => {
    invoke.mockImplementation(async (command: string) => {
      if (command === failing) throw text;
      return record('n', 'n.pdf', 1);
    });
    const { ctx, state, last } = makeContext();
    await importBookFromPath(ctx, '/books/folder');
    expect(state.books).toEqual([]);
    expect(last()).toEqual({ message: `Failed to process file: ${shown}`, type: 'error' });
    expect(console.error).toHaveBeenCalledWith('Failed to process file:', '/books/folder', text);
    if (failing === 'scan_book') expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe('pickAndImportBook', () => {
  it('opens the one-file dialog with the Books filter and imports the choice', async () => {
    fakeNative();
    dialog.mockResolvedValue('/b/Notes.md');
    const { ctx, state } = makeContext();
    await pickAndImportBook(ctx);
    expect(dialog).toHaveBeenCalledWith({
      multiple: false,
      filters: [{ name: 'Books', extensions: ['pdf', 'epub', 'txt', 'md', 'jpg', 'png'] }],
    });
    expect(state.books.map((b) => b.title)).toEqual(['Notes.md']);
  });

  it('does nothing when the dialog is cancelled', async () => {
    dialog.mockResolvedValue(null);
    const { ctx, state } = makeContext();
    await pickAndImportBook(ctx);
    expect(invoke).not.toHaveBeenCalled();
    expect(state.books).toEqual([]);
    expect(state.notifications).toEqual([]);
    expect(console.log).not.toHaveBeenCalled();
    expect(console.error).not.toHaveBeenCalled();
  });

  it('logs a failed dialog without a notification', async () => {
    dialog.mockRejectedValue('dialog unavailable');
    const { ctx, state } = makeContext();
    await pickAndImportBook(ctx);
    expect(console.error).toHaveBeenCalledWith('Failed to add book:', 'dialog unavailable');
    expect(state.notifications).toEqual([]);
  });
});

describe('deleteBook', () => {
  const books = [{ id: 'a' }, { id: 'b' }] as LibraryBook[];

  it('removes the book, closes it when open and reports success', async () => {
    invoke.mockResolvedValue(null);
    const { ctx, state, last } = makeContext(books);
    state.opened = books[0];
    await deleteBook(ctx, 'a');
    expect(invoke).toHaveBeenCalledWith('delete_book', { id: 'a' });
    expect(state.books.map((b) => b.id)).toEqual(['b']);
    expect(state.opened).toBeNull();
    expect(last()).toEqual({ message: 'Book deleted', type: 'success' });
  });

  it('reports an id no longer stored as deleted and keeps the list', async () => {
    invoke.mockResolvedValue(null);
    const { ctx, state, last } = makeContext(books);
    await deleteBook(ctx, 'gone');
    expect(state.books.map((b) => b.id)).toEqual(['a', 'b']);
    expect(last()).toEqual({ message: 'Book deleted', type: 'success' });
  });

  it('leaves the list and the open book when the delete fails', async () => {
    invoke.mockRejectedValue('database is locked');
    const { ctx, state, last } = makeContext(books);
    state.opened = books[0];
    await deleteBook(ctx, 'a');
    expect(state.books).toBe(books);
    expect(state.opened).toBe(books[0]);
    expect(last()).toEqual({ message: 'Failed to delete book', type: 'error' });
    expect(console.error).toHaveBeenCalledWith('Failed to delete book:', 'database is locked');
  });
});

describe('listenForDroppedFiles', () => {
  async function subscribe(ctx: LibraryActionContext) {
    const stop = vi.fn();
    let handler: ((e: { event: string; id: number; payload: unknown }) => void) | undefined;
    listen.mockImplementation(async (_event, h) => {
      handler = h as typeof handler;
      return stop;
    });
    const cleanup = listenForDroppedFiles(ctx);
    await vi.waitFor(() => expect(handler).toBeDefined());
    await Promise.resolve();
    return { cleanup, stop, drop: (payload: unknown) => handler!({ event: 'drag-drop', id: 1, payload }) };
  }

  it('imports three dropped files at once; all end up listed, the last to finish first', async () => {
    // The first file takes longest to store, so it finishes last.
    fakeNative({ addDelay: (path) => (path.endsWith('one.pdf') ? 30 : path.endsWith('two.jpeg') ? 10 : 1) });
    const { ctx, state, last } = makeContext();
    const { drop } = await subscribe(ctx);
    expect(listen).toHaveBeenCalledWith('drag-drop', expect.any(Function));
    drop({ paths: ['/d/one.pdf', '/d/two.jpeg', '/d/three.webp'], position: { x: 5, y: 5 } });
    // All three scans start before any import has settled.
    expect(invoke.mock.calls.filter(([c]) => c === 'scan_book')).toHaveLength(3);
    await vi.waitFor(() => expect(state.books).toHaveLength(3));
    expect(state.books.map((b) => b.title)).toEqual(['one.pdf', 'two.jpeg', 'three.webp']);
    expect(state.books.map((b) => b.type)).toEqual(['PDF', 'MANGA', 'MANGA']);
    expect(last()).toEqual({ message: 'Added "one.pdf" to library', type: 'success' });
  });

  it('keeps the other files when one of a drop fails', async () => {
    fakeNative({ failScanFor: '/d/vanished.pdf' });
    const { ctx, state } = makeContext();
    const { drop } = await subscribe(ctx);
    drop({ paths: ['/d/a.txt', '/d/vanished.pdf', '/d/b.txt'] });
    await vi.waitFor(() => expect(state.notifications).toHaveLength(3));
    expect(state.books.map((b) => b.title).sort()).toEqual(['a.txt', 'b.txt']);
    expect(state.notifications).toContainEqual({ message: 'Failed to process file: No such file or directory (os error 2)', type: 'error' });
  });

  it.each([[{ paths: [] }], [{}], [null], [{ paths: 'not-a-list' }]])('ignores the payload %j', async (payload) => {
    const { ctx } = makeContext();
    const { drop } = await subscribe(ctx);
    drop(payload);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('unsubscribes on cleanup once the subscription is made', async () => {
    const { ctx } = makeContext();
    const { cleanup, stop } = await subscribe(ctx);
    cleanup();
    cleanup();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it('removes a subscription that arrives after the cleanup ran', async () => {
    const stop = vi.fn();
    let resolve!: (f: () => void) => void;
    listen.mockReturnValue(new Promise((r) => (resolve = r)));
    const cleanup = listenForDroppedFiles(makeContext().ctx);
    cleanup();
    await vi.waitFor(() => expect(listen).toHaveBeenCalled());
    resolve(stop);
    await vi.waitFor(() => expect(stop).toHaveBeenCalledTimes(1));
  });

  it('logs a subscription that fails instead of throwing', async () => {
    listen.mockRejectedValue('event plugin missing');
    listenForDroppedFiles(makeContext().ctx);
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to listen for dropped files:', 'event plugin missing'));
  });
});

import { BookType, type LibraryBook } from '../shell/bookModel';
import { invokeCommand } from '../shell/bridge';
import { imageMediaType, blobMediaType } from './mediaTypes';
import { LOAD_FAILURE_MESSAGE, TEXT_FIRST_PART_BYTES, openBook, releaseBookContent, textTooLargeMessage } from './openBook';
import { TEXT_BOOK_MAX_BYTES } from './textLayout';
import { takeDocumentBytes } from './documentBytes';
import { heldTextSource } from './textStream';

vi.mock('../shell/bridge', () => ({
  invokeCommand: vi.fn(),
  listenEvent: vi.fn(),
  openFileDialog: vi.fn(),
  currentWindow: vi.fn(),
  dragRegion: {},
}));

const invoke = vi.mocked(invokeCommand);

function book(overrides: Partial<LibraryBook>): LibraryBook {
  return {
    id: 'b1',
    title: 'A Book',
    author: 'Unknown Author',
    type: BookType.PDF,
    content: '',
    path: '/books/a.pdf',
    addedAt: 0,
    currentPage: 0,
    totalPages: 0,
    ...overrides,
  };
}

// The native side answers read_book_bytes with the file's bytes as they are.
const b64 = (bytes: number[]) => new Uint8Array(bytes);

// The native side's read of a book's file: the part an offset and a length name, or the whole.
// `whole` stands in for the read of the whole (length past the first part's) while it is on its way.
function serveFile(file: Uint8Array, whole?: Promise<Uint8Array>) {
  invoke.mockImplementation(async (_command, args) => {
    const { offset = 0, length = file.length } = args as { offset?: number; length?: number };
    if (whole && length > TEXT_FIRST_PART_BYTES) return whole;
    return new Uint8Array(file.subarray(offset, offset + length));
  });
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

function context() {
  return { setOpenedBook: vi.fn(), setNotification: vi.fn() };
}

let created: Blob[];
beforeEach(() => {
  invoke.mockReset();
  created = [];
  let n = 0;
  URL.createObjectURL = vi.fn((blob: Blob) => {
    created.push(blob);
    n += 1;
    return `blob:app://lectern/${n}`;
  }) as typeof URL.createObjectURL;
  URL.revokeObjectURL = vi.fn();
});

describe('media types', () => {
  test.each([
    ['/a/page.png', 'image/png'],
    ['/a/PAGE.PNG', 'image/png'],
    ['/a/page.webp', 'image/webp'],
    ['/a/page.jpg', 'image/jpeg'],
    ['/a/page.jpeg', 'image/jpeg'],
    ['/a.png/page', 'image/jpeg'],
    ['png', 'image/png'],
  ])('%s is %s', (path, type) => {
    expect(imageMediaType(path)).toBe(type);
  });

  test('documents by kind; text has no object', () => {
    expect(blobMediaType(BookType.PDF, 'x.pdf')).toBe('application/pdf');
    expect(blobMediaType(BookType.EPUB, 'x.epub')).toBe('application/epub+zip');
    expect(blobMediaType(BookType.TEXT, 'x.txt')).toBeNull();
  });
});

describe('openBook', () => {
  test('a PDF opens with an address of its own under which its view takes the bytes once, then reads the file again', async () => {
    invoke.mockResolvedValueOnce(b64([37, 80, 68, 70]));
    const ctx = context();
    await openBook(ctx, book({}));
    expect(invoke).toHaveBeenCalledWith('read_book_bytes', { path: '/books/a.pdf' });
    const opened = ctx.setOpenedBook.mock.calls[0][0] as LibraryBook;
    expect(opened.content).toMatch(/^lectern-document:[0-9a-f-]{36}$/);
    expect(URL.createObjectURL).not.toHaveBeenCalled();
    const first = await takeDocumentBytes(opened.content);
    expect(Array.from(first!)).toEqual([37, 80, 68, 70]);
    // A copy of the page's own, which pdf.js can move to its worker.
    expect(first!.byteLength).toBe(first!.buffer.byteLength);
    invoke.mockResolvedValueOnce(b64([1, 2]));
    expect(Array.from((await takeDocumentBytes(opened.content))!)).toEqual([1, 2]);
    expect(invoke).toHaveBeenLastCalledWith('read_book_bytes', { path: '/books/a.pdf' });
    releaseBookContent(opened);
    expect(await takeDocumentBytes(opened.content)).toBeNull();
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
  });

  test('an EPUB opens with an object URL of its bytes as application/epub+zip', async () => {
    invoke.mockResolvedValueOnce(b64([80, 75, 3, 4]));
    const ctx = context();
    await openBook(ctx, book({ type: BookType.EPUB, path: '/books/a.epub' }));
    expect(ctx.setOpenedBook).toHaveBeenCalledWith(expect.objectContaining({ content: 'blob:app://lectern/1' }));
    expect(created[0].type).toBe('application/epub+zip');
    expect(created[0].size).toBe(4);
  });

  test('a text book opens with its UTF-8 text, without the byte-order mark and with replacement characters', async () => {
    const bytes = [0xef, 0xbb, 0xbf, ...new TextEncoder().encode('héllo '), 0xff];
    invoke.mockResolvedValueOnce(b64(bytes));
    const ctx = context();
    await openBook(ctx, book({ type: BookType.TEXT, path: '/t.txt' }));
    expect(ctx.setOpenedBook.mock.calls[0][0].content).toBe('héllo \uFFFD');
    expect(URL.createObjectURL).not.toHaveBeenCalled();
  });

  test('a large text book opens on its opening under an address of its own, its rest still arriving; closing it ends the reading', async () => {
    const text = 'A line of the corpus.\n'.repeat(200_000);
    serveFile(new Uint8Array(new TextEncoder().encode(text)));
    const ctx = context();
    await openBook(ctx, book({ type: BookType.TEXT, path: '/corpus.txt' }));
    const opened = ctx.setOpenedBook.mock.calls[0][0] as LibraryBook;
    expect(opened.content).toMatch(/^lectern-text:[0-9a-f-]{36}$/);
    const source = heldTextSource(opened.content)!;
    expect(source.complete).toBe(false);
    expect(text.startsWith(source.parts.opening(1000))).toBe(true);
    releaseBookContent(opened);
    expect(heldTextSource(opened.content)).toBeNull();
    await source.done;
    expect(source.complete).toBe(false);
  });

  test('a missing file shows the toast and opens nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    invoke.mockRejectedValueOnce('No such file or directory (os error 2)');
    const ctx = context();
    await expect(openBook(ctx, book({}))).resolves.toBeUndefined();
    expect(ctx.setOpenedBook).not.toHaveBeenCalled();
    expect(ctx.setNotification).toHaveBeenCalledWith({ message: 'Could not load book content: No such file or directory (os error 2)', type: 'error' });
    expect(error).toHaveBeenCalledWith('Failed to load book content:', 'No such file or directory (os error 2)');
    error.mockRestore();
  });

  test.each([
    ['File too large to open: 1073741825 bytes (the limit is 1073741824 bytes)', null],
    ['Not a book of the library: /t.pdf', null],
    ['Not a regular file: the path names a symbolic link', null],
    ['', LOAD_FAILURE_MESSAGE],
  ])('a refused read shows its own reason: "%s"', async (reason, shown) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    invoke.mockRejectedValueOnce(reason);
    const ctx = context();
    await openBook(ctx, book({}));
    expect(ctx.setNotification).toHaveBeenCalledWith({ message: shown ?? `Could not load book content: ${reason}`, type: 'error' });
    vi.mocked(console.error).mockRestore();
  });

  test('an answer that holds no bytes ends in a toast with what went wrong', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    invoke.mockResolvedValueOnce('not bytes');
    const ctx = context();
    await openBook(ctx, book({}));
    expect(ctx.setNotification).toHaveBeenCalledWith({ message: 'Could not load book content: read_book_bytes returned no bytes', type: 'error' });
    vi.mocked(console.error).mockRestore();
  });

  test('a late read for a book no longer being opened is dropped, whichever finishes first', async () => {
    let finishFirst!: (bytes: Uint8Array) => void;
    invoke.mockImplementationOnce(() => new Promise((resolve) => (finishFirst = resolve as (b: Uint8Array) => void)));
    invoke.mockResolvedValueOnce(b64([2]));
    const ctx = context();
    const first = openBook(ctx, book({ id: 'first', type: BookType.EPUB }));
    const second = openBook(ctx, book({ id: 'second', type: BookType.EPUB, path: '/books/b.epub' }));
    await second;
    finishFirst(b64([1]));
    await first;
    expect(ctx.setOpenedBook).toHaveBeenCalledTimes(1);
    expect(ctx.setOpenedBook.mock.calls[0][0].id).toBe('second');
    expect(URL.createObjectURL).toHaveBeenCalledTimes(1);
  });

  test('the book is shown only once the reading screen has loaded, whose failure opens it anyway', async () => {
    let screenLoaded!: () => void;
    const ctx = { ...context(), prepareReader: vi.fn(() => new Promise<void>((resolve) => (screenLoaded = resolve))) };
    invoke.mockResolvedValueOnce(b64([1]));
    const opening = openBook(ctx, book({ type: BookType.EPUB }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ctx.prepareReader).toHaveBeenCalledTimes(1);
    // What the screen needs is chosen by the book being opened (a PDF also starts its engine).
    expect(ctx.prepareReader.mock.calls[0]).toEqual([expect.objectContaining({ type: BookType.EPUB })]);
    expect(ctx.setOpenedBook).not.toHaveBeenCalled();
    screenLoaded();
    await opening;
    expect(ctx.setOpenedBook).toHaveBeenCalledTimes(1);

    const failing = { ...context(), prepareReader: vi.fn(() => Promise.reject(new Error('chunk missing'))) };
    invoke.mockResolvedValueOnce(b64([2]));
    await openBook(failing, book({ type: BookType.EPUB }));
    expect(failing.setOpenedBook).toHaveBeenCalledTimes(1);
    expect(failing.setNotification).not.toHaveBeenCalled();
  });

  test('a late failure of a superseded read shows no toast', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let failFirst!: (reason: string) => void;
    invoke.mockImplementationOnce(() => new Promise((_, reject) => (failFirst = reject)));
    invoke.mockResolvedValueOnce(b64([2]));
    const ctx = context();
    const first = openBook(ctx, book({ id: 'first' }));
    await openBook(ctx, book({ id: 'second' }));
    failFirst('gone');
    await first;
    expect(ctx.setNotification).not.toHaveBeenCalled();
    expect(ctx.setOpenedBook.mock.calls.map((c) => c[0].id)).toEqual(['second']);
    vi.mocked(console.error).mockRestore();
  });

  test('every opening reads again and makes a new URL; each is released once', async () => {
    invoke.mockResolvedValue(b64([1, 2, 3]));
    const ctx = context();
    await openBook(ctx, book({ type: BookType.MANGA, path: '/p/one.webp' }));
    await openBook(ctx, book({ type: BookType.MANGA, path: '/p/one.webp' }));
    const [a, b] = ctx.setOpenedBook.mock.calls.map((c) => c[0] as LibraryBook);
    expect(a.content).not.toBe(b.content);
    expect(created.map((blob) => blob.type)).toEqual(['image/webp', 'image/webp']);
    releaseBookContent(a);
    releaseBookContent(a);
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(1);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(a.content);
    releaseBookContent(book({ type: BookType.TEXT, content: 'blob:not-ours' }));
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(1);
  });

  test('a book that arrives with content opens without a read', async () => {
    const ctx = context();
    await openBook(ctx, book({ type: BookType.TEXT, content: 'ready' }));
    expect(invoke).not.toHaveBeenCalled();
    expect(ctx.setOpenedBook.mock.calls[0][0].content).toBe('ready');
  });
});

describe('a text book too large to hold', () => {
  test('is refused with its size and the limit before anything is read', async () => {
    const ctx = context();
    await openBook(ctx, book({ type: BookType.TEXT, path: '/books/corpus.txt', size: TEXT_BOOK_MAX_BYTES + 1 }));
    expect(invoke).not.toHaveBeenCalled();
    expect(ctx.setOpenedBook).not.toHaveBeenCalled();
    expect(ctx.setNotification).toHaveBeenCalledWith({ message: textTooLargeMessage(TEXT_BOOK_MAX_BYTES + 1), type: 'error' });
    expect(textTooLargeMessage(600 * 1024 * 1024)).toBe('This text file is too large to open: 600 MB (the limit is 512 MB).');
  });

  test('that grew past the limit since its import is closed once the read of the whole stops past it', async () => {
    const ctx = context();
    const grown = { length: TEXT_BOOK_MAX_BYTES + 1 } as Uint8Array;
    Object.setPrototypeOf(grown, Uint8Array.prototype);
    serveFile(new Uint8Array(TEXT_FIRST_PART_BYTES).fill(0x61), Promise.resolve(grown));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await openBook(ctx, book({ type: BookType.TEXT, path: '/books/log.txt', size: 100 }));
    // The read of the whole takes at most one byte past the limit.
    await vi.waitFor(() => expect(invoke).toHaveBeenLastCalledWith('read_book_bytes', { path: '/books/log.txt', offset: 0, length: TEXT_BOOK_MAX_BYTES + 1 }));
    const opened = ctx.setOpenedBook.mock.calls[0][0] as LibraryBook;
    await vi.waitFor(() => expect(ctx.setNotification).toHaveBeenCalledWith({ message: textTooLargeMessage(null), type: 'error' }));
    expect(textTooLargeMessage(null)).toBe('This text file is too large to open: it has grown past the limit of 512 MB.');
    expect(heldTextSource(opened.content)).toBeNull();
    vi.restoreAllMocks();
  });
});

describe('a text book longer than its first part', () => {
  // The first part ends inside the two bytes of an 'é'.
  const text = 'a'.repeat(TEXT_FIRST_PART_BYTES - 1) + 'é and the rest of the book.\n'.repeat(50_000);
  // Made in the page's own realm, as the bridge's bytes are.
  const file = new Uint8Array(new TextEncoder().encode(text));

  test('opens from its first part, reads the whole once that is drawn, then goes on in the whole across the cut character', async () => {
    const whole = deferred<Uint8Array>();
    serveFile(file, whole.promise);
    const ctx = context();
    await openBook(ctx, book({ type: BookType.TEXT, path: '/books/long.txt', size: file.length }));
    expect(invoke.mock.calls).toEqual([['read_book_bytes', { path: '/books/long.txt', offset: 0, length: TEXT_FIRST_PART_BYTES }]]);
    await vi.waitFor(() => expect(invoke).toHaveBeenLastCalledWith('read_book_bytes', { path: '/books/long.txt', offset: 0, length: TEXT_BOOK_MAX_BYTES + 1 }));
    expect(invoke).toHaveBeenCalledTimes(2);
    const opened = ctx.setOpenedBook.mock.calls[0][0] as LibraryBook;
    const source = heldTextSource(opened.content)!;
    expect(source.parts.chars).toBeGreaterThan(0);
    expect(text.startsWith(source.parts.opening(1000))).toBe(true);
    // The rest is estimated from the book's size until the whole is there.
    expect(source.restChars).toBeGreaterThan(text.length * 0.9 - source.parts.chars);
    whole.resolve(file.slice());
    await source.done;
    expect(source.complete).toBe(true);
    expect(source.badText).toBe(false);
    expect(source.parts.opening(text.length)).toBe(text);
    releaseBookContent(opened);
  });

  test('a book no longer than its first part is read once', async () => {
    const short = file.slice(0, 700_000);
    serveFile(short);
    const ctx = context();
    await openBook(ctx, book({ type: BookType.TEXT, path: '/books/short.txt' }));
    expect(invoke).toHaveBeenCalledTimes(1);
    const opened = ctx.setOpenedBook.mock.calls[0][0] as LibraryBook;
    const source = heldTextSource(opened.content)!;
    await source.done;
    expect(source.parts.opening(text.length)).toBe(new TextDecoder().decode(short));
    releaseBookContent(opened);
  });

  test('an opening dropped for a newer one reads no whole; a book closed while its whole is read decodes none of it', async () => {
    const firstPart = deferred<Uint8Array>();
    invoke.mockImplementationOnce(() => firstPart.promise);
    invoke.mockResolvedValueOnce(b64([1]));
    const ctx = context();
    const dropped = openBook(ctx, book({ id: 'dropped', type: BookType.TEXT, path: '/books/long.txt' }));
    await openBook(ctx, book({ id: 'newer', type: BookType.EPUB }));
    firstPart.resolve(file.slice(0, TEXT_FIRST_PART_BYTES));
    await dropped;

    // Dropped while its reading screen loads, its first part read.
    const screen = deferred<void>();
    const later = { ...context(), prepareReader: vi.fn().mockReturnValueOnce(screen.promise).mockResolvedValue(undefined) };
    serveFile(file);
    const opening = openBook(later, book({ id: 'dropped', type: BookType.TEXT, path: '/books/long.txt' }));
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(3));
    await openBook(later, book({ id: 'newer', type: BookType.EPUB }));
    screen.resolve();
    await opening;
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(invoke.mock.calls.filter(([, args]) => (args as { length?: number }).length === TEXT_BOOK_MAX_BYTES + 1)).toEqual([]);
    expect([...ctx.setOpenedBook.mock.calls, ...later.setOpenedBook.mock.calls].map((c) => c[0].id)).toEqual(['newer', 'newer']);

    // Closed while its whole is read.
    const whole = deferred<Uint8Array>();
    serveFile(file, whole.promise);
    const shown = context();
    await openBook(shown, book({ type: BookType.TEXT, path: '/books/long.txt' }));
    await vi.waitFor(() => expect(invoke).toHaveBeenLastCalledWith('read_book_bytes', { path: '/books/long.txt', offset: 0, length: TEXT_BOOK_MAX_BYTES + 1 }));
    const opened = shown.setOpenedBook.mock.calls[0][0] as LibraryBook;
    const source = heldTextSource(opened.content)!;
    releaseBookContent(opened);
    await source.done;
    const decode = vi.spyOn(TextDecoder.prototype, 'decode');
    whole.resolve(file.slice());
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(decode).not.toHaveBeenCalled();
    decode.mockRestore();
  });

  test.each([
    ['its file is gone', 'No such file or directory (os error 2)', 'Could not load book content: No such file or directory (os error 2)'],
    ['its answer holds no bytes', null, 'Could not load book content: read_book_bytes returned no bytes'],
  ])('whose whole cannot be read (%s) is closed with the reason; one closed already stays so, untold', async (_name, reason, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const fails = () => (reason === null ? Promise.resolve('not bytes' as unknown as Uint8Array) : Promise.reject(reason));
    const whole = deferred<void>();
    serveFile(
      file,
      whole.promise.then(() => fails()),
    );
    const ctx = context();
    await openBook(ctx, book({ type: BookType.TEXT, path: '/books/long.txt' }));
    const opened = ctx.setOpenedBook.mock.calls[0][0] as LibraryBook;
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    whole.resolve();
    await vi.waitFor(() => expect(ctx.setNotification).toHaveBeenCalledWith({ message, type: 'error' }));
    // The reading screen closes only on this book.
    const close = ctx.setOpenedBook.mock.calls[1][0] as (current: LibraryBook | null) => LibraryBook | null;
    expect(close(opened)).toBeNull();
    const other = book({ id: 'other', content: 'blob:app://lectern/9' });
    expect(close(other)).toBe(other);
    expect(heldTextSource(opened.content)).toBeNull();

    const closed = context();
    const late = deferred<void>();
    // Closed before its first screen was drawn, the book reads no whole: this read is never asked for.
    const unasked = late.promise.then(() => fails());
    unasked.catch(() => undefined);
    serveFile(file, unasked);
    await openBook(closed, book({ type: BookType.TEXT, path: '/books/long.txt' }));
    const shown = closed.setOpenedBook.mock.calls[0][0] as LibraryBook;
    const source = heldTextSource(shown.content)!;
    releaseBookContent(shown);
    late.resolve();
    await source.done;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(closed.setOpenedBook).toHaveBeenCalledTimes(1);
    expect(closed.setNotification).not.toHaveBeenCalled();
    vi.restoreAllMocks();
  });
});

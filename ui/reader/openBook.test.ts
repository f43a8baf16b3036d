import { BookType, type LibraryBook } from '../shell/bookModel';
import { invokeCommand } from '../shell/bridge';
import { imageMediaType, blobMediaType } from './mediaTypes';
import { LOAD_FAILURE_MESSAGE, openBook, releaseBookContent } from './openBook';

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

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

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
  test('a PDF opens with an object URL of its bytes as application/pdf', async () => {
    invoke.mockResolvedValueOnce(b64([37, 80, 68, 70]));
    const ctx = context();
    await openBook(ctx, book({}));
    expect(invoke).toHaveBeenCalledWith('read_book_content', { path: '/books/a.pdf' });
    expect(ctx.setOpenedBook).toHaveBeenCalledWith(expect.objectContaining({ id: 'b1', content: 'blob:app://lectern/1' }));
    expect(created[0].type).toBe('application/pdf');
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

  test('a missing file shows the toast and opens nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    invoke.mockRejectedValueOnce('No such file or directory (os error 2)');
    const ctx = context();
    await expect(openBook(ctx, book({}))).resolves.toBeUndefined();
    expect(ctx.setOpenedBook).not.toHaveBeenCalled();
    expect(ctx.setNotification).toHaveBeenCalledWith({ message: LOAD_FAILURE_MESSAGE, type: 'error' });
    expect(error).toHaveBeenCalledWith('Failed to load book content:', 'No such file or directory (os error 2)');
    error.mockRestore();
  });

  test('invalid base64 ends in the same toast', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    invoke.mockResolvedValueOnce('not base64!');
    const ctx = context();
    await openBook(ctx, book({}));
    expect(ctx.setNotification).toHaveBeenCalledWith({ message: LOAD_FAILURE_MESSAGE, type: 'error' });
    vi.mocked(console.error).mockRestore();
  });

  test('a late read for a book no longer being opened is dropped, whichever finishes first', async () => {
    let finishFirst!: (text: string) => void;
    invoke.mockImplementationOnce(() => new Promise((resolve) => (finishFirst = resolve as (t: string) => void)));
    invoke.mockResolvedValueOnce(b64([2]));
    const ctx = context();
    const first = openBook(ctx, book({ id: 'first' }));
    const second = openBook(ctx, book({ id: 'second', path: '/books/b.pdf' }));
    await second;
    finishFirst(b64([1]));
    await first;
    expect(ctx.setOpenedBook).toHaveBeenCalledTimes(1);
    expect(ctx.setOpenedBook.mock.calls[0][0].id).toBe('second');
    expect(URL.createObjectURL).toHaveBeenCalledTimes(1);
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

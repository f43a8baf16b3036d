import { act, fireEvent, render, screen } from '@testing-library/react';
import { BookType, type LibraryBook } from '../shell/bookModel';
import { currentWindow, invokeCommand } from '../shell/bridge';
import { SettingsProvider } from '../shell/settings';
import { ReaderView } from './ReaderView';

vi.mock('../shell/bridge', () => ({
  invokeCommand: vi.fn(),
  listenEvent: vi.fn(() => Promise.resolve(() => undefined)),
  openFileDialog: vi.fn(),
  currentWindow: vi.fn(),
  dragRegion: { 'data-drag-region': '' },
}));

// The Archivist's indexer stays idle here: its cache look-ups would share the bridge's stand-in
// with the progress saves under test.
vi.mock('../companions/archivist/useArchivistIndexer', () => ({
  useArchivistIndexer: () => ({ archive: null, isLoadingArchive: false, runInProgress: false, statusText: '', indexedUpTo: 0 }),
}));

// The PDF view stands in for pdf.js: it reports the page count it is given, or (count 0) that
// the document could not be opened.
const pdfStub = vi.hoisted(() => ({ pageCount: 3 }));
vi.mock('./PdfPageView', async () => {
  const { useEffect } = await import('react');
  return {
    PdfPageView: (props: { onTotalPages: (n: number) => void; onFailure?: () => void; pageIndex: number }) => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the stand-in's document opens once, when it mounts
      useEffect(() => (pdfStub.pageCount > 0 ? props.onTotalPages(pdfStub.pageCount) : props.onFailure?.()), []);
      return <div data-testid="pdf-stub">{props.pageIndex}</div>;
    },
  };
});
// The EPUB view stands in for epub.js: the test reports positions and failures through its props.
const epubStub = vi.hoisted(() => ({
  props: null as null | {
    initialIndex?: number;
    onPosition?: (index: number, count: number, counted: boolean) => void;
    onFailure?: () => void;
  },
  goTo: vi.fn(),
}));
vi.mock('./EpubView', async () => {
  const { useImperativeHandle } = await import('react');
  return {
    EpubView: (props: typeof epubStub.props & { ref?: React.Ref<unknown> }) => {
      epubStub.props = props;
      useImperativeHandle(props?.ref, () => ({ next: () => undefined, prev: () => undefined, goTo: epubStub.goTo }), []);
      return <div data-testid="epub-stub" />;
    },
  };
});

const invoke = vi.mocked(invokeCommand);

function book(overrides: Partial<LibraryBook> = {}): LibraryBook {
  return {
    id: 'book-1',
    title: 'The Tale',
    author: 'Unknown Author',
    type: BookType.TEXT,
    content: 'Once upon a time.',
    path: '/b/tale.txt',
    addedAt: 0,
    currentPage: 0,
    totalPages: 0,
    ...overrides,
  };
}

function progressCalls() {
  return invoke.mock.calls.filter(([command]) => command === 'update_progress').map(([, args]) => args);
}

function renderReader(opened: LibraryBook, onClose = vi.fn()) {
  const utils = render(
    <SettingsProvider>
      <ReaderView book={opened} onClose={onClose} onPageChange={() => undefined} />
    </SettingsProvider>,
  );
  const rerenderWith = (next: LibraryBook) =>
    utils.rerender(
      <SettingsProvider>
        <ReaderView book={next} onClose={onClose} onPageChange={() => undefined} />
      </SettingsProvider>,
    );
  return { ...utils, rerenderWith, onClose };
}

const toolbarButton = (title: string) => screen.queryAllByTitle(title).find((element) => element.tagName === 'BUTTON') ?? null;

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  localStorage.clear();
  pdfStub.pageCount = 3;
  vi.mocked(currentWindow).mockReturnValue({
    label: 'main',
    isFullscreen: vi.fn().mockResolvedValue(false),
    setFullscreen: vi.fn().mockResolvedValue(undefined),
    minimize: vi.fn(),
    close: vi.fn(),
  });
});
afterEach(() => vi.useRealTimers());

describe('ReaderView', () => {
  test('a text book shows its sheet and saves once, one second after opening', async () => {
    renderReader(book());
    expect(screen.getByText('Once upon a time.')).toBeInTheDocument();
    expect(toolbarButton('Next Page')).toBeNull();
    expect(screen.queryByTitle('Zoom In')).toBeNull();
    expect(screen.getByTitle('The Cartographer')).toBeInTheDocument();
    await advance(999);
    expect(progressCalls()).toEqual([]);
    await advance(1);
    expect(progressCalls()).toEqual([{ id: 'book-1', currentPage: 0, totalPages: 1 }]);
  });

  test('Back to Library saves, then closes; removal saves once more', async () => {
    const { rerender, onClose } = renderReader(book({ type: BookType.MANGA, content: 'blob:x', totalPages: 1 }));
    fireEvent.click(screen.getByText('Back to Library'));
    await advance(0);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(progressCalls()).toEqual([{ id: 'book-1', currentPage: 0, totalPages: 1 }]);
    rerender(<SettingsProvider>{null}</SettingsProvider>);
    await advance(0);
    expect(progressCalls()).toHaveLength(2);
  });

  test('Back to Library during an in-flight save waits for it and then saves the newest page', async () => {
    let finish!: () => void;
    invoke.mockImplementationOnce(() => new Promise((resolve) => (finish = () => resolve(null))));
    const { onClose } = renderReader(book({ type: BookType.PDF, content: 'blob:pdf', currentPage: 0, totalPages: 3 }));
    await advance(1000);
    expect(progressCalls()).toHaveLength(1);
    fireEvent.click(toolbarButton('Next Page')!);
    fireEvent.click(screen.getByText('Back to Library'));
    await advance(0);
    expect(onClose).not.toHaveBeenCalled();
    finish();
    await advance(0);
    expect(progressCalls()).toEqual([
      { id: 'book-1', currentPage: 0, totalPages: 3 },
      { id: 'book-1', currentPage: 1, totalPages: 3 },
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('a stored page past the end of the PDF is clamped to the last page, and that is saved', async () => {
    renderReader(book({ type: BookType.PDF, content: 'blob:pdf', currentPage: 7, totalPages: 12 }));
    expect(screen.getByLabelText('Page number')).toHaveValue('3');
    expect(screen.getByTestId('page-total')).toHaveTextContent('/ 3');
    expect(toolbarButton('Next Page')!).toBeDisabled();
    await advance(1000);
    expect(progressCalls()).toEqual([{ id: 'book-1', currentPage: 2, totalPages: 3 }]);
  });

  test('a second opening mounts a fresh screen: nothing of the first is saved under the second id', async () => {
    pdfStub.pageCount = 20;
    const { rerenderWith } = renderReader(book({ id: 'a', type: BookType.PDF, content: 'blob:a', currentPage: 4, totalPages: 20 }));
    rerenderWith(book({ id: 'b', type: BookType.PDF, content: 'blob:b', currentPage: 9, totalPages: 20 }));
    expect(screen.getByLabelText('Page number')).toHaveValue('10');
    await advance(1000);
    const calls = progressCalls();
    expect(calls).toContainEqual({ id: 'a', currentPage: 4, totalPages: 20 });
    expect(calls).toContainEqual({ id: 'b', currentPage: 9, totalPages: 20 });
    expect(calls.filter((c) => c?.id === 'b')).toEqual([{ id: 'b', currentPage: 9, totalPages: 20 }]);
  });

  test('the page box goes to a valid page and puts the number back otherwise', async () => {
    pdfStub.pageCount = 12;
    renderReader(book({ type: BookType.PDF, content: 'blob:pdf', currentPage: 5, totalPages: 12 }));
    const field = () => screen.getByLabelText('Page number') as HTMLInputElement;
    expect(field().value).toBe('6');
    for (const bad of ['0', '13', 'abc']) {
      fireEvent.change(field(), { target: { value: bad } });
      fireEvent.keyDown(field(), { key: 'Enter' });
      expect(field().value).toBe('6');
    }
    fireEvent.change(field(), { target: { value: '9th' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(screen.getByTestId('pdf-stub')).toHaveTextContent('8');
    expect(field().value).toBe('9');
  });

  test('zoom clamps, and entering fullscreen resets it to 150 %', async () => {
    renderReader(book({ type: BookType.MANGA, content: 'blob:img', totalPages: 1 }));
    for (let i = 0; i < 8; i += 1) fireEvent.click(screen.getByTitle('Zoom In'));
    expect(screen.getByTestId('zoom-level')).toHaveTextContent('300%');
    fireEvent.click(screen.getByTitle('Toggle Fullscreen'));
    await advance(0);
    expect(currentWindow().setFullscreen).toHaveBeenCalledWith(true);
    expect(screen.getByTestId('zoom-level')).toHaveTextContent('150%');
    expect(screen.queryByTestId('title-bar')).toBeNull();
    for (let i = 0; i < 8; i += 1) fireEvent.click(screen.getByTitle('Zoom Out'));
    expect(screen.getByTestId('zoom-level')).toHaveTextContent('50%');
  });

  test.each([true, false])('with the window fullscreen %s, each press does what the button shows', async (windowFullscreen) => {
    const appWindow = currentWindow();
    vi.mocked(appWindow.isFullscreen).mockResolvedValue(windowFullscreen);
    renderReader(book({ type: BookType.MANGA, content: 'blob:img', totalPages: 1 }));
    expect(screen.getByTestId('title-bar')).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Toggle Fullscreen'));
    await advance(0);
    expect(appWindow.setFullscreen).toHaveBeenLastCalledWith(true);
    expect(screen.queryByTestId('title-bar')).toBeNull();
    fireEvent.click(screen.getByTitle('Toggle Fullscreen'));
    await advance(0);
    expect(appWindow.setFullscreen).toHaveBeenLastCalledWith(false);
    expect(screen.getByTestId('title-bar')).toBeInTheDocument();
  });

  test('a window that leaves fullscreen some other way ends the fullscreen look', async () => {
    const appWindow = currentWindow();
    renderReader(book({ type: BookType.MANGA, content: 'blob:img', totalPages: 1 }));
    fireEvent.click(screen.getByTitle('Toggle Fullscreen'));
    await advance(0);
    expect(screen.queryByTestId('title-bar')).toBeNull();
    vi.mocked(appWindow.isFullscreen).mockResolvedValue(false);
    fireEvent(window, new Event('resize'));
    await advance(0);
    expect(screen.getByTestId('title-bar')).toBeInTheDocument();
  });

  test.each([
    ['TEXT', book()],
    ['EPUB', book({ type: BookType.EPUB, content: 'blob:epub', totalPages: 1 })],
  ])('on a %s book, which has no bitmap to magnify, neither M nor the button arms the lens', async (_kind, opened) => {
    renderReader(opened);
    fireEvent.keyDown(window, { key: 'm' });
    expect(screen.queryByTestId('magnifier-lens')).toBeNull();
    fireEvent.keyUp(window, { key: 'm' });
    const button = screen.queryByTitle('The Lens (Hold M)');
    if (button) {
      expect(button).toBeDisabled();
      fireEvent.click(button);
      expect(screen.queryByTestId('magnifier-lens')).toBeNull();
    }
  });

  test('holding M shows the lens while held; Escape ends a lens started by the button', async () => {
    renderReader(book({ type: BookType.MANGA, content: 'blob:img', totalPages: 1 }));
    fireEvent.keyDown(window, { key: 'm' });
    expect(screen.getByTestId('magnifier-lens')).toHaveTextContent('...');
    fireEvent.keyUp(window, { key: 'm' });
    expect(screen.queryByTestId('magnifier-lens')).toBeNull();
    fireEvent.click(screen.getByTitle('The Lens (Hold M)'));
    expect(screen.getByTestId('magnifier-lens')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('magnifier-lens')).toBeNull();
  });

  test('keys the screen acts on do not also type into the page box; other keys do', () => {
    renderReader(book({ type: BookType.PDF, content: 'blob:pdf', totalPages: 3 }));
    const box = screen.getByLabelText('Page number');
    box.focus();
    // fireEvent answers false when the default action (typing) was prevented.
    expect(fireEvent.keyDown(box, { key: 'm' })).toBe(false);
    expect(fireEvent.keyDown(box, { key: 'm', repeat: true })).toBe(false);
    expect(screen.getByTestId('magnifier-lens')).toBeInTheDocument();
    fireEvent.keyUp(box, { key: 'm' });
    fireEvent.click(screen.getByTitle('The Lens (Hold M)'));
    expect(fireEvent.keyDown(box, { key: 'Escape' })).toBe(false);
    expect(screen.queryByTestId('magnifier-lens')).toBeNull();
    expect(fireEvent.keyDown(box, { key: '2' })).toBe(true);
    expect(fireEvent.keyDown(box, { key: 'Escape' })).toBe(true);
  });

  test('with AI switched off the companions have no buttons; the pill stays', async () => {
    localStorage.setItem('aiEnabled', 'false');
    renderReader(book({ type: BookType.PDF, content: 'blob:pdf', totalPages: 3 }));
    await advance(0);
    expect(screen.queryByTitle('The Alchemist')).toBeNull();
    expect(screen.queryByTitle('The Cartographer')).toBeNull();
    expect(screen.queryByTitle('The Archivist')).toBeNull();
    expect(screen.getByTitle('Zoom In')).toBeInTheDocument();
    expect(screen.getByText('Back to Library')).toBeInTheDocument();
  });

  test('a text book keeps its line breaks and runs of spaces', () => {
    const content = 'Name      Qty\n=====     ===\nLamp        2\n\n\n  indented verse\n';
    renderReader(book({ content }));
    expect(screen.getByTestId('text-body').textContent).toBe(content);
  });

  test('an EPUB follows the pages its view reports: page box, total marked until counted, saved progress and jumps', async () => {
    renderReader(book({ type: BookType.EPUB, content: 'blob:epub', currentPage: 37, totalPages: 120 }));
    expect(epubStub.props?.initialIndex).toBe(37);
    expect(screen.getByLabelText('Page number')).toHaveValue('38');
    // Until the view has counted every section, the count is plainly an estimate, or not shown
    // at all before the view has told any.
    expect(screen.getByTestId('page-total')).toHaveTextContent('/ …');
    act(() => epubStub.props?.onPosition?.(39, 148, false));
    expect(screen.getByTestId('page-total')).toHaveTextContent('/ ~148');
    expect(screen.getByTestId('page-total')).toHaveAttribute('title', 'Still counting the pages');
    act(() => epubStub.props?.onPosition?.(40, 150, true));
    expect(screen.getByLabelText('Page number')).toHaveValue('41');
    expect(screen.getByTestId('page-total')).toHaveTextContent(/^\/ 150$/);
    await advance(1000);
    expect(progressCalls()).toEqual([{ id: 'book-1', currentPage: 40, totalPages: 150 }]);
    const field = screen.getByLabelText('Page number');
    fireEvent.change(field, { target: { value: '12' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(epubStub.goTo).toHaveBeenCalledWith(11);
  });

  test.each([BookType.EPUB, BookType.PDF])('a %s book that fails to open saves nothing over the stored position', async (type) => {
    pdfStub.pageCount = 0;
    const { onClose } = renderReader(book({ type, content: 'blob:bad', currentPage: 5, totalPages: 0 }));
    if (type === BookType.EPUB) act(() => epubStub.props?.onFailure?.());
    await advance(2000);
    fireEvent.click(screen.getByText('Back to Library'));
    await advance(0);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(progressCalls()).toEqual([]);
  });

  test('a picture that does not decode shows a message, not a blank page', async () => {
    renderReader(book({ type: BookType.MANGA, content: 'blob:broken', totalPages: 1 }));
    fireEvent.error(screen.getByAltText('Page 1'));
    expect(screen.getByRole('alert')).toHaveTextContent('could not be shown');
  });

  test.each([
    ['cut short', [0xff, 0xd8, 0xff, 0xda, 0x00, 0x08, 1, 1, 0, 0, 63, 0, 0x12, 0x34], true],
    ['whole', [0xff, 0xd8, 0xff, 0xda, 0x00, 0x08, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xff, 0xd9], false],
  ])('a JPEG that the engine shows without an error, %s', async (_, bytes, failed) => {
    const fetched = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(new Uint8Array(bytes)));
    try {
      renderReader(book({ type: BookType.MANGA, content: 'blob:picture', totalPages: 1 }));
      const picture = screen.getByAltText('Page 1');
      Object.defineProperty(picture, 'naturalWidth', { value: 640 });
      fireEvent.load(picture);
      await advance(0);
      await advance(0);
      expect(fetched).toHaveBeenCalledWith('blob:picture');
      if (failed) expect(screen.getByRole('alert')).toHaveTextContent('could not be shown');
      else expect(screen.queryByRole('alert')).toBeNull();
    } finally {
      fetched.mockRestore();
    }
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import { PdfPageView, SHOWS_SELECTION, type PdfPageHandle } from './PdfPageView';
import { holdDocumentBytes } from './documentBytes';
import { claimMemoryPressure } from '../shell/memoryPressure';

// pdf.js itself is never loaded here. By default the document stays pending, which is all the
// drag needs; a test may put in its own loading task.
const pdfStub = vi.hoisted(() => ({ makeTask: null as null | ((params: { data?: Uint8Array }) => unknown), workers: [] as { destroyed: boolean }[] }));
// The file read again when a held document is asked for a second time.
const fileStub = vi.hoisted(() => ({ bytes: null as Uint8Array | null }));
vi.mock('../shell/bridge', async (original) => ({
  ...(await original<typeof import('../shell/bridge')>()),
  invokeCommand: (name: string) => (name === 'read_book_bytes' && fileStub.bytes ? Promise.resolve(fileStub.bytes.slice()) : Promise.reject(new Error(name))),
}));
const { pdfWorkerStandIn } = await vi.hoisted(() => import('../test/pdfWorkerStandIn'));
vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: {},
  PDFWorker: pdfWorkerStandIn(pdfStub.workers),
  getDocument: (params: { data?: Uint8Array }) => pdfStub.makeTask?.(params) ?? { promise: new Promise(() => undefined), destroy: () => Promise.resolve() },
  TextLayer: class {
    render() {
      return Promise.resolve();
    }
    cancel() {}
  },
}));
afterEach(() => {
  pdfStub.makeTask = null;
  fileStub.bytes = null;
  pdfStub.workers.length = 0;
});

// What every view in these tests is given unless a test says otherwise.
const pageViewProps = {
  url: 'blob:doc',
  pageIndex: 0,
  scale: 1.75,
  onPageChange: () => undefined,
  onTotalPages: () => undefined,
  onDoubleClick: () => undefined,
  isFullscreen: false,
};

function renderView() {
  const onNext = vi.fn();
  const onPrev = vi.fn();
  render(
    <PdfPageView
      url="blob:doc"
      pageIndex={0}
      scale={1.75}
      onPageChange={() => undefined}
      onTotalPages={() => undefined}
      onDoubleClick={() => undefined}
      isFullscreen={false}
      onNext={onNext}
      onPrev={onPrev}
    />,
  );
  const container = screen.getByTestId('pdf-view');
  const layer = container.querySelector('.textLayer') as HTMLElement;
  return { container, layer, onNext, onPrev };
}

afterEach(() => window.getSelection()?.removeAllRanges());

describe('PdfPageView double presses', () => {
  // The engine counts a double press soon after another at the same place on as presses 3 and 4,
  // and sends no dblclick for them.
  test('every second press of a run is a double press, once each', () => {
    const onDoubleClick = vi.fn();
    render(<PdfPageView {...pageViewProps} onDoubleClick={onDoubleClick} />);
    const container = screen.getByTestId('pdf-view');
    const counts: number[] = [];
    for (const detail of [1, 2, 3, 4, 5, 6]) {
      const before = onDoubleClick.mock.calls.length;
      fireEvent.click(container, { detail });
      if (detail === 2) fireEvent.dblClick(container, { detail });
      if (onDoubleClick.mock.calls.length > before) counts.push(detail);
    }
    expect(counts).toEqual([2, 4, 6]);
    expect(onDoubleClick).toHaveBeenCalledTimes(3);
  });
});

describe('PdfPageView dragging', () => {
  // One run of words on the layer, 100 to 200 px across and 40 to 60 px down.
  const withWords = (layer: HTMLElement) => {
    const span = document.createElement('span');
    span.textContent = 'Hello world';
    span.getBoundingClientRect = () => new DOMRect(100, 40, 100, 20);
    layer.append(span);
  };

  test('a drag from beside the words selects the words it crosses and turns no page', () => {
    const { container, layer, onNext, onPrev } = renderView();
    withWords(layer);
    fireEvent.mouseDown(layer, { button: 0, clientX: 60, clientY: 50, detail: 1 });
    expect(container.style.userSelect).toBe('');
    fireEvent.mouseMove(layer, { clientX: 150, clientY: 52 });
    fireEvent.mouseMove(layer, { clientX: 260, clientY: 50 });
    expect(window.getSelection()?.toString()).toBe('Hello world');
    fireEvent.mouseUp(layer, { clientX: 260, clientY: 50 });
    expect(onPrev).not.toHaveBeenCalled();
    expect(onNext).not.toHaveBeenCalled();
  });

  test('a press on the bare paper of the layer, away from the words, switches selection off like one outside it', () => {
    const { container, layer } = renderView();
    withWords(layer);
    fireEvent.mouseDown(layer, { button: 0, clientX: 60, clientY: 400, detail: 1 });
    expect(container.style.userSelect).toBe('none');
    fireEvent.mouseUp(layer, { clientX: 60, clientY: 400 });
    expect(container.style.userSelect).toBe('');
  });

  test('a press outside the text layer switches selection off until release', () => {
    const { container } = renderView();
    fireEvent.mouseDown(container, { button: 0, clientX: 50, clientY: 50 });
    expect(container.style.userSelect).toBe('none');
    fireEvent.mouseUp(container, { clientX: 50, clientY: 50 });
    expect(container.style.userSelect).toBe('');
  });

  test.each([
    [100, null],
    [101, 'prev'],
    [-101, 'next'],
  ])('a horizontal drag of %s px turns %s', (travel, turn) => {
    const { container, onNext, onPrev } = renderView();
    fireEvent.mouseDown(container, { button: 0, clientX: 300, clientY: 50 });
    fireEvent.mouseMove(container, { clientX: 300 + travel, clientY: 50 });
    fireEvent.mouseUp(container, { clientX: 300 + travel, clientY: 50 });
    expect(onPrev).toHaveBeenCalledTimes(turn === 'prev' ? 1 : 0);
    expect(onNext).toHaveBeenCalledTimes(turn === 'next' ? 1 : 0);
  });

  test('a drag that ends with text selected turns no page', () => {
    const { container, layer, onPrev } = renderView();
    layer.textContent = 'some words';
    fireEvent.mouseDown(layer, { button: 0, clientX: 300, clientY: 50 });
    const range = document.createRange();
    range.selectNodeContents(layer);
    window.getSelection()?.addRange(range);
    fireEvent.mouseUp(container, { clientX: 500, clientY: 50 });
    expect(onPrev).not.toHaveBeenCalled();
  });
});

describe('PdfPageView text layer', () => {
  // The layer is painted only while a selection lies in it (its words are invisible).
  test.each([
    ['in the layer', (layer: HTMLElement) => layer.firstChild!, true],
    ['across the layer and the page beyond it', (layer: HTMLElement) => layer.closest('[data-testid="pdf-view"]')!, true],
    ['outside the layer', () => document.body.appendChild(Object.assign(document.createElement('p'), { textContent: 'elsewhere' })), false],
  ])('a selection %s shows the layer, until the selection is gone', (_, where, shown) => {
    const { layer } = renderView();
    layer.append(Object.assign(document.createElement('span'), { textContent: 'some words' }));
    const range = document.createRange();
    range.selectNodeContents(where(layer));
    window.getSelection()?.addRange(range);
    act(() => void document.dispatchEvent(new Event('selectionchange')));
    expect(layer.classList.contains(SHOWS_SELECTION)).toBe(shown);
    window.getSelection()?.removeAllRanges();
    act(() => void document.dispatchEvent(new Event('selectionchange')));
    expect(layer.classList.contains(SHOWS_SELECTION)).toBe(false);
  });
});

// A loading task that asks for a password the way pdf.js does: reason 1 when none was given yet,
// 2 after a wrong one; the right one (the form of the password pdf.js would need) opens a
// two-page document.
function protectedTask(rightPassword: string) {
  let open!: (doc: unknown) => void;
  const task = {
    onPassword: null as null | ((update: (password: string) => void, reason: number) => void),
    promise: new Promise((resolve) => (open = resolve)),
    destroy: vi.fn(() => Promise.resolve()),
  };
  const ask = (reason: number) =>
    task.onPassword?.((password) => {
      if (password === rightPassword) open({ numPages: 2, getPage: () => new Promise(() => undefined) });
      else ask(2);
    }, reason);
  setTimeout(() => ask(1), 0);
  return task;
}

describe('PdfPageView password', () => {
  function renderProtected(language = 'English', rightForm = 's3cret-word') {
    const task = protectedTask(rightForm);
    pdfStub.makeTask = () => task;
    // pdf.js asks once the document's first bytes have been read, well after the call.
    const onTotalPages = vi.fn();
    const onFailure = vi.fn();
    const logged = (['log', 'info', 'warn', 'error', 'debug'] as const).map((name) => vi.spyOn(console, name));
    render(
      <PdfPageView
        url="blob:locked"
        pageIndex={0}
        scale={1.75}
        onPageChange={() => undefined}
        onTotalPages={onTotalPages}
        onDoubleClick={() => undefined}
        isFullscreen={false}
        onFailure={onFailure}
        language={language}
      />,
    );
    const send = (password: string) => {
      const field = screen.getByLabelText('Password', { selector: 'input' }) as HTMLInputElement;
      fireEvent.change(field, { target: { value: password } });
      fireEvent.submit(field.form!);
      expect(field.value).toBe('');
    };
    const loggedText = () =>
      logged
        .flatMap((spy) => spy.mock.calls.flat())
        .map(String)
        .join(' ');
    return { task, onTotalPages, onFailure, send, loggedText };
  }

  test('asks for the password, asks again after a wrong one, and opens with the right one', async () => {
    const { onTotalPages, onFailure, send, loggedText } = renderProtected();
    const prompt = await screen.findByTestId('pdf-password');
    expect(prompt).toHaveTextContent('Password Required');
    expect(screen.queryByRole('alert')).toBeNull();
    send('wrong-guess');
    expect(await screen.findByRole('alert')).toHaveTextContent('That password is not correct');
    expect(screen.getByTestId('pdf-password')).toBeInTheDocument();
    send('s3cret-word');
    await act(() => Promise.resolve());
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledWith(2));
    expect(screen.queryByTestId('pdf-password')).toBeNull();
    expect(onFailure).not.toHaveBeenCalled();
    expect(loggedText()).not.toMatch(/s3cret-word|wrong-guess/);
  });

  // Some writers give revision 2 a 128-bit Length, which other readers ignore: pdf.js asks for a
  // password such a file does not have.
  const lockedFile = (dictionary: string) =>
    Uint8Array.from(`%PDF-1.4\n7 0 obj\n${dictionary}\nendobj\ntrailer\n<< /Root 1 0 R /Encrypt 7 0 R >>\n%%EOF\n`, (c) => c.charCodeAt(0));
  const openHeld = (file: Uint8Array) => {
    fileStub.bytes = file;
    const opened: string[] = [];
    const first = protectedTask('never');
    pdfStub.makeTask = (params) => {
      opened.push(new TextDecoder('latin1').decode(params.data));
      if (opened.length === 1) return first;
      return { promise: Promise.resolve({ numPages: 3, getPage: () => new Promise(() => undefined) }), destroy: () => Promise.resolve() };
    };
    const onTotalPages = vi.fn();
    const url = holdDocumentBytes('/books/locked.pdf', file.slice());
    render(<PdfPageView {...pageViewProps} url={url} onTotalPages={onTotalPages} />);
    return { first, opened, onTotalPages };
  };

  test('a file whose encryption is mendable is read again and opened mended, without a prompt', async () => {
    const { first, opened, onTotalPages } = openHeld(lockedFile('<< /Filter /Standard /Length 128 /R 2 /V 1 /P -4 >>'));
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledWith(3));
    expect(opened).toHaveLength(2);
    expect(opened[0]).toContain('/Length 128 /R 2');
    expect(opened[1]).toContain('/Length 40  /R 2');
    expect(first.destroy).toHaveBeenCalled();
    expect(screen.queryByTestId('pdf-password')).toBeNull();
  });

  test('a file with nothing to mend asks for its password, opened once', async () => {
    const { opened } = openHeld(lockedFile('<< /Filter /Standard /Length 128 /R 3 /V 2 /P -4 >>'));
    expect(await screen.findByTestId('pdf-password')).toBeInTheDocument();
    expect(opened).toHaveLength(1);
  });

  test('cancelling says the book is password-protected, in the chosen language, and gives up the document', async () => {
    const { task, onFailure, onTotalPages } = renderProtected('Français');
    await screen.findByTestId('pdf-password');
    fireEvent.click(screen.getByRole('button', { name: 'Annuler' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Ce PDF est protégé par un mot de passe.');
    expect(screen.queryByTestId('pdf-password')).toBeNull();
    expect(onFailure).toHaveBeenCalledTimes(1);
    expect(task.destroy).toHaveBeenCalled();
    expect(onTotalPages).not.toHaveBeenCalled();
  });

  // pdf.js takes the low byte of each character for the older encryptions: a password with a
  // character outside Latin-1 opens only in its PDFDocEncoding form (€ is 0xA0 there).
  test('a password is tried in its other encodings before it is called wrong', async () => {
    const { onTotalPages, send } = renderProtected('English', 'Pr\u00fcfung\u00a0');
    await screen.findByTestId('pdf-password');
    send('Prüfung€');
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledWith(2));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  test('in Arabic the prompt reads right to left', async () => {
    renderProtected('عربي');
    const prompt = await screen.findByTestId('pdf-password');
    expect(prompt).toHaveAttribute('dir', 'rtl');
    expect(prompt).toHaveTextContent('كلمة المرور مطلوبة');
  });

  test('keys typed into the field do not reach the reading screen, and Escape cancels', async () => {
    const { onFailure } = renderProtected();
    await screen.findByTestId('pdf-password');
    const seen = vi.fn();
    window.addEventListener('keydown', seen);
    const field = screen.getByLabelText('Password', { selector: 'input' });
    fireEvent.keyDown(field, { key: 'm' });
    expect(seen).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Escape' });
    window.removeEventListener('keydown', seen);
    expect(onFailure).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert')).toHaveTextContent('password-protected');
  });
});

describe('PdfPageView closing', () => {
  test('ends its worker at once, even while the document has not let go, and gives back the drawn page and the fonts', async () => {
    // A worker busy with a page never answers the document's end: destroy() never settles, and
    // pdf.js never clears its side of the document itself.
    const transport = { fontLoader: { clear: vi.fn() }, commonObjs: { clear: vi.fn() } };
    const task = {
      promise: Promise.resolve({ numPages: 3, getPage: () => new Promise(() => undefined) }),
      destroy: vi.fn(() => new Promise(() => undefined)),
      _transport: transport,
    };
    pdfStub.makeTask = () => task;
    const onTotalPages = vi.fn();
    const { unmount } = render(<PdfPageView {...pageViewProps} scale={1} onTotalPages={onTotalPages} />);
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledWith(3));
    const canvas = screen.getByTestId('pdf-view').querySelector('canvas') as HTMLCanvasElement;
    canvas.width = 800;
    canvas.height = 1000;
    const worker = pdfStub.workers.at(-1)!;
    expect(worker.destroyed).toBe(false);
    unmount();
    expect(task.destroy).toHaveBeenCalled();
    expect(worker.destroyed).toBe(true);
    expect(transport.fontLoader.clear).toHaveBeenCalled();
    expect(transport.commonObjs.clear).toHaveBeenCalled();
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
  });
});

describe('PdfPageView pages that cannot be drawn', () => {
  // Page 1 draws (as far as a page without a 2D context goes); page 2 fails; page 3 never ends.
  function renderPages() {
    const doc = {
      numPages: 3,
      getPage: (n: number) =>
        n === 2
          ? Promise.reject(new Error('UnknownErrorException: bad page'))
          : n === 3
            ? new Promise(() => undefined)
            : Promise.resolve({ getTextContent: () => Promise.resolve({ items: [] }), getViewport: () => ({ width: 600, height: 800, scale: 1 }) }),
    };
    pdfStub.makeTask = () => ({ promise: Promise.resolve(doc), destroy: () => Promise.resolve() });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const onTotalPages = vi.fn();
    const view = render(<PdfPageView {...pageViewProps} onTotalPages={onTotalPages} />);
    const turnTo = (pageIndex: number) => view.rerender(<PdfPageView {...pageViewProps} pageIndex={pageIndex} onTotalPages={onTotalPages} />);
    const canvas = () => screen.getByTestId('pdf-view').querySelector('canvas') as HTMLCanvasElement;
    return { onTotalPages, turnTo, canvas, logged };
  }

  test('a page that fails says so where the page would be, and the previous picture is gone', async () => {
    const { onTotalPages, turnTo, canvas, logged } = renderPages();
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledWith(3));
    canvas().width = 800;
    canvas().height = 1000;
    turnTo(1);
    expect(await screen.findByTestId('pdf-page-failure')).toHaveTextContent('This page could not be drawn.');
    expect([canvas().width, canvas().height]).toEqual([0, 0]);
    expect(logged).toHaveBeenCalledWith('Error rendering page:', expect.any(Error));
    // Another page does not carry the notice.
    turnTo(0);
    expect(screen.queryByTestId('pdf-page-failure')).toBeNull();
  });

  test('a page still unfinished after a moment says it is being drawn, never showing the page before', async () => {
    const { onTotalPages, turnTo, canvas } = renderPages();
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledWith(3));
    canvas().width = 800;
    turnTo(2);
    expect(screen.queryByTestId('pdf-page-drawing')).toBeNull();
    expect(await screen.findByTestId('pdf-page-drawing', {}, { timeout: 3000 })).toHaveTextContent('Drawing this page…');
    expect(canvas().width).toBe(0);
    turnTo(0);
    expect(screen.queryByTestId('pdf-page-drawing')).toBeNull();
  });
});

describe('PdfPageView pages that never end', () => {
  afterEach(() => vi.useRealTimers());

  // Page 2 never ends; every opening of the document gets a worker of its own.
  function renderStuck() {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let openings = 0;
    const doc = {
      numPages: 3,
      getPage: (n: number) =>
        n === 2
          ? new Promise(() => undefined)
          : Promise.resolve({ getTextContent: () => Promise.resolve({ items: [] }), getViewport: () => ({ width: 600, height: 800, scale: 1 }) }),
    };
    pdfStub.makeTask = () => {
      openings += 1;
      return { promise: Promise.resolve(doc), destroy: () => new Promise(() => undefined) };
    };
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const onTotalPages = vi.fn();
    const view = render(<PdfPageView {...pageViewProps} pageIndex={1} onTotalPages={onTotalPages} />);
    const turnTo = (pageIndex: number) => view.rerender(<PdfPageView {...pageViewProps} pageIndex={pageIndex} onTotalPages={onTotalPages} />);
    return { turnTo, openings: () => openings, onTotalPages };
  }

  test('turning away from a page long unfinished ends its worker; the document opens again with a new one', async () => {
    const { turnTo, openings, onTotalPages } = renderStuck();
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledTimes(1));
    await vi.advanceTimersByTimeAsync(2000);
    expect(await screen.findByTestId('pdf-page-drawing')).toBeInTheDocument();
    const first = pdfStub.workers.at(-1)!;
    turnTo(0);
    await vi.waitFor(() => expect(openings()).toBe(2));
    expect(first.destroyed).toBe(true);
    expect(pdfStub.workers.at(-1)!.destroyed).toBe(false);
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledTimes(2));
  });

  test('a page unfinished after 20 s says it could not be drawn, its worker ends, and it is not tried again', async () => {
    const { turnTo, openings, onTotalPages } = renderStuck();
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledTimes(1));
    const first = pdfStub.workers.at(-1)!;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await screen.findByTestId('pdf-page-failure')).toHaveTextContent('This page could not be drawn.');
    await vi.waitFor(() => expect(openings()).toBe(2));
    expect(first.destroyed).toBe(true);
    // Coming back to it: said at once, with no new opening.
    turnTo(0);
    turnTo(1);
    expect(await screen.findByTestId('pdf-page-failure')).toBeInTheDocument();
    await vi.advanceTimersByTimeAsync(3000);
    expect(openings()).toBe(2);
  });

  test('turning quickly through a slow page keeps the worker', async () => {
    const { turnTo, openings, onTotalPages } = renderStuck();
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledTimes(1));
    await vi.advanceTimersByTimeAsync(500);
    turnTo(0);
    await vi.advanceTimersByTimeAsync(3000);
    expect(openings()).toBe(1);
    expect(pdfStub.workers.at(-1)!.destroyed).toBe(false);
  });
});

describe('PdfPageView when the web process runs short of memory', () => {
  // The bridge's notice, as the web-process extension gives it.
  let tellPressure: () => void = () => undefined;
  claimMemoryPressure({
    invoke: () => Promise.resolve(),
    addListener: () => 0,
    removeListener: () => undefined,
    claimMemoryPressure: (handler) => {
      tellPressure = handler;
      return true;
    },
  });
  afterEach(() => vi.restoreAllMocks());

  // Every page draws completely (onto a stand-in canvas) but the pages in `stuck`, which never
  // end. Each opening gets a worker of its own.
  function renderPages(pageIndex: number, stuck: number[]) {
    let openings = 0;
    const rendered: number[] = [];
    const page = (n: number) => ({
      getTextContent: () => Promise.resolve({ items: [] }),
      getViewport: () => ({ width: 600, height: 800, scale: 1 }),
      render: () => {
        rendered.push(n);
        return { promise: stuck.includes(n) ? new Promise(() => undefined) : Promise.resolve(), cancel: () => undefined };
      },
    });
    const doc = { numPages: 3, getPage: (n: number) => Promise.resolve(page(n)) };
    pdfStub.makeTask = () => {
      openings += 1;
      return { promise: Promise.resolve(doc), destroy: () => new Promise(() => undefined) };
    };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: () => undefined } as unknown as CanvasRenderingContext2D);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const onTotalPages = vi.fn();
    const view = render(<PdfPageView {...pageViewProps} pageIndex={pageIndex} onTotalPages={onTotalPages} />);
    const turnTo = (index: number) => view.rerender(<PdfPageView {...pageViewProps} pageIndex={index} onTotalPages={onTotalPages} />);
    return { turnTo, openings: () => openings, rendered, onTotalPages, logged };
  }

  test('a page being drawn is given up on at once: it says so, its worker ends, and it is not tried again', async () => {
    const { turnTo, openings, onTotalPages } = renderPages(1, [2]);
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledTimes(1));
    const first = pdfStub.workers.at(-1)!;
    act(() => tellPressure());
    expect(await screen.findByTestId('pdf-page-failure')).toHaveTextContent('This page could not be drawn.');
    await vi.waitFor(() => expect(openings()).toBe(2));
    expect(first.destroyed).toBe(true);
    expect(pdfStub.workers.at(-1)!.destroyed).toBe(false);
    // Coming back to it: said at once, with no new opening.
    turnTo(0);
    turnTo(1);
    expect(await screen.findByTestId('pdf-page-failure')).toBeInTheDocument();
    expect(openings()).toBe(2);
  });

  test('the page made ready ahead is given up on when it is what is being drawn', async () => {
    const { turnTo, openings, rendered, onTotalPages } = renderPages(0, [2]);
    await vi.waitFor(() => expect(rendered).toEqual([1, 2]));
    expect(screen.getByTestId('pdf-view').getAttribute('data-drawn')).toBe('0');
    const first = pdfStub.workers.at(-1)!;
    act(() => tellPressure());
    await vi.waitFor(() => expect(openings()).toBe(2));
    expect(first.destroyed).toBe(true);
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledTimes(2));
    // The page shown draws again and says nothing, and the page given up on is not made ready
    // again: turned to, it says so.
    await vi.waitFor(() => expect(rendered).toEqual([1, 2, 1]));
    await vi.waitFor(() => expect(screen.getByTestId('pdf-view').getAttribute('data-drawn')).toBe('0'));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(rendered).toEqual([1, 2, 1]);
    expect(screen.queryByTestId('pdf-page-failure')).toBeNull();
    turnTo(1);
    expect(await screen.findByTestId('pdf-page-failure')).toHaveTextContent('This page could not be drawn.');
  });

  test('with nothing being drawn, nothing happens', async () => {
    const { openings, rendered, logged } = renderPages(0, []);
    // Page 1 drawn, and page 2 made ready ahead.
    await vi.waitFor(() => expect(rendered).toEqual([1, 2]));
    await new Promise((resolve) => setTimeout(resolve, 50));
    act(() => tellPressure());
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByTestId('pdf-page-failure')).toBeNull();
    expect(openings()).toBe(1);
    expect(pdfStub.workers.at(-1)!.destroyed).toBe(false);
    expect(rendered).toEqual([1, 2]);
    expect(logged).not.toHaveBeenCalledWith('Error rendering page:', expect.anything());
  });
});

describe('PdfPageView page text', () => {
  test('a page whose text cannot be extracted fails rather than reading as blank', async () => {
    // Page 1 (shown) never finishes drawing; page 2's text stream is broken.
    const doc = {
      numPages: 2,
      getPage: (n: number) =>
        n === 1 ? new Promise(() => undefined) : Promise.resolve({ getTextContent: () => Promise.reject(new Error('broken text stream')) }),
    };
    pdfStub.makeTask = () => ({ promise: Promise.resolve(doc), destroy: () => Promise.resolve() });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const handle: { current: PdfPageHandle | null } = { current: null };
    const onTotalPages = vi.fn();
    render(<PdfPageView {...pageViewProps} ref={handle} onTotalPages={onTotalPages} />);
    await vi.waitFor(() => expect(onTotalPages).toHaveBeenCalledWith(2));
    await vi.waitFor(() => expect(handle.current?.getTotalPages()).toBe(2));
    await expect(handle.current!.getPageText(2)).rejects.toThrow('broken text stream');
  });
});

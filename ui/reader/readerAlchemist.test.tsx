import { act, fireEvent, render, screen } from '@testing-library/react';
import { BookType, type LibraryBook } from '../shell/bookModel';
import { currentWindow, invokeCommand } from '../shell/bridge';
import { SettingsProvider } from '../shell/settings';
import { analyzeImage, explainText, sketchConcept, verifyClaim } from '../services/aiClient';
import type { AlchemistPanelProps } from '../companions/alchemist/AlchemistPanel';
import type { SketchViewerProps } from '../companions/alchemist/SketchViewer';
import { ReaderView } from './ReaderView';

vi.mock('../shell/bridge', () => ({
  invokeCommand: vi.fn(),
  listenEvent: vi.fn(() => Promise.resolve(() => undefined)),
  openFileDialog: vi.fn(),
  currentWindow: vi.fn(),
  dragRegion: { 'data-drag-region': '' },
}));
vi.mock('../services/aiClient', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  explainText: vi.fn(),
  analyzeImage: vi.fn(),
  sketchConcept: vi.fn(),
  verifyClaim: vi.fn(),
}));

// The panel and the viewer are seen through the properties the screen hands them.
const seen = vi.hoisted(() => ({ panel: null as null | AlchemistPanelProps, viewer: null as null | SketchViewerProps }));
vi.mock('../companions/alchemist/AlchemistPanel', () => ({
  AlchemistPanel: (props: AlchemistPanelProps) => {
    seen.panel = props;
    return <div data-testid="panel">{props.isVisible ? props.explanation : null}</div>;
  },
}));

vi.mock('../companions/alchemist/SketchViewer', () => ({
  SketchViewer: (props: SketchViewerProps) => {
    seen.viewer = props;
    return null;
  },
}));

// The PDF view: a canvas laid out at (100, 50), 1071 px wide, and a crop that reports its region.
const pdfStub = vi.hoisted(() => ({ crop: vi.fn(), onDoubleClick: null as null | (() => void) }));
vi.mock('./PdfPageView', async () => {
  const { useEffect, useImperativeHandle } = await import('react');
  return {
    PdfPageView: (props: { onTotalPages: (n: number) => void; onDoubleClick: () => void; ref?: React.Ref<unknown> }) => {
      pdfStub.onDoubleClick = props.onDoubleClick;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the stand-in's document opens once, when it mounts
      useEffect(() => props.onTotalPages(3), []);
      useImperativeHandle(props.ref, () => ({ crop: pdfStub.crop, getPageText: async () => '', getTotalPages: () => 3 }), []);
      return (
        <canvas
          data-testid="pdf-canvas"
          style={{ width: '1071px' }}
          ref={(canvas) => {
            if (canvas) canvas.getBoundingClientRect = () => ({ left: 100, top: 50, width: 1071, height: 1386 }) as DOMRect;
          }}
        />
      );
    },
  };
});
const epubStub = vi.hoisted(() => ({
  props: null as null | { onSelection?: (range: string, contents: { window: Window }) => void; onImageClick?: (address: string) => void },
}));
vi.mock('./EpubView', () => ({
  EpubView: (props: typeof epubStub.props) => {
    epubStub.props = props;
    return <div data-testid="epub-stub" />;
  },
}));

const explain = vi.mocked(explainText);
const analyze = vi.mocked(analyzeImage);
const sketchMock = vi.mocked(sketchConcept);
const verify = vi.mocked(verifyClaim);

const FLOWCHART = 'graph TD\n    A[Start] --> B[End]';

function book(type: BookType): LibraryBook {
  return {
    id: 'book-1',
    title: 'The Tale',
    author: 'Unknown Author',
    type,
    content: type === BookType.TEXT ? 'Salt, sulphur and mercury.' : 'blob:book',
    path: '/b/x',
    addedAt: 0,
    currentPage: 0,
    totalPages: 3,
  };
}

function open(type: BookType) {
  return render(
    <SettingsProvider>
      <ReaderView book={book(type)} onClose={() => undefined} onPageChange={() => undefined} />
    </SettingsProvider>,
  );
}

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const panel = () => seen.panel!;
// The panel passes its Sketch button's click on; the screen's handler does not look at it.
const sketch = () => panel().onSketch({} as React.MouseEvent<HTMLButtonElement>);

/** A promise with its resolve and reject at hand. */
function pending<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Selects the whole text of the TEXT sheet and releases the mouse over it, as a reader does. */
async function selectSheetText() {
  const body = screen.getByTestId('text-body');
  const range = document.createRange();
  range.selectNodeContents(body);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  fireEvent.mouseUp(body);
  await flush();
}

async function doubleClickPicture(address = 'blob:plate') {
  act(() => epubStub.props!.onImageClick!(address));
  await flush();
}

function pointer(type: string, x: number, y: number) {
  fireEvent(screen.getByTestId('reader-view'), new MouseEvent(type, { bubbles: true, clientX: x, clientY: y }));
}

async function snip(from: [number, number], to: [number, number]) {
  fireEvent.click(screen.getByTitle('The Alchemist'));
  pointer('pointerdown', ...from);
  pointer('pointermove', ...to);
  pointer('pointerup', ...to);
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(invokeCommand).mockResolvedValue(null);
  vi.mocked(currentWindow).mockReturnValue({
    label: 'main',
    isFullscreen: vi.fn().mockResolvedValue(false),
    setFullscreen: vi.fn().mockResolvedValue(undefined),
    minimize: vi.fn(),
    close: vi.fn(),
  });
  for (const mock of [explain, analyze, sketchMock, verify, pdfStub.crop]) mock.mockReset();
  pdfStub.crop.mockResolvedValue('data:image/jpeg;base64,AAAA');
  verify.mockResolvedValue({ text: '**Verdict**: TRUE', groundingMetadata: { groundingChunks: [{ web: { uri: 'https://a.example/', title: 'A' } }] } });
  localStorage.clear();
  window.getSelection()?.removeAllRanges();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the Alchemist on the reading screen', () => {
  test('a snip on a PDF page crops the rectangle from the canvas and analyses it; verification brings its sources', async () => {
    analyze.mockResolvedValue('**Overview**\nA diagram.');
    open(BookType.PDF);
    await flush();
    // Dragged up and to the left, partly over the grey margin left of the page.
    await snip([180, 150], [60, 100]);
    expect(pdfStub.crop).toHaveBeenCalledWith({ x: 0, y: 50, width: 120, height: 50 });
    expect(analyze).toHaveBeenCalledWith('data:image/jpeg;base64,AAAA', 'English');
    expect(panel()).toMatchObject({
      selectedText: 'Visual Analysis',
      analyzedImage: 'data:image/jpeg;base64,AAAA',
      explanation: '**Overview**\nA diagram.',
      isVisible: true,
      isLoading: false,
    });
    act(() => panel().onVerify());
    await flush();
    expect(verify).toHaveBeenCalledWith('**Overview**\nA diagram.', 'English');
    expect(panel().explanation).toBe('**Verdict**: TRUE');
    expect(panel().groundingMetadata?.groundingChunks?.[0].web?.uri).toBe('https://a.example/');
    // After a verification, Sketch draws the analysis, not the verdict.
    sketchMock.mockResolvedValue(FLOWCHART);
    act(() => sketch());
    await flush();
    expect(sketchMock).toHaveBeenCalledWith('**Overview**\nA diagram.', 'English');
  });

  test('a finished snip clears the earlier selection, whose text no later release takes back', async () => {
    analyze.mockResolvedValue('A diagram.');
    explain.mockResolvedValue('An explanation.');
    open(BookType.PDF);
    await flush();
    const words = document.createElement('span');
    words.textContent = 'How the engine turns';
    screen.getByTestId('pdf-canvas').after(words);
    const range = document.createRange();
    range.selectNodeContents(words);
    window.getSelection()!.addRange(range);
    fireEvent.mouseUp(words);
    await flush();
    expect(panel().selectedText).toBe('How the engine turns');

    await snip([200, 200], [300, 260]);
    expect(window.getSelection()!.toString()).toBe('');
    fireEvent.mouseUp(screen.getByTestId('pdf-canvas'));
    await flush();
    expect(panel()).toMatchObject({ selectedText: 'Visual Analysis', explanation: 'A diagram.' });
  });

  test('a click in snip mode without moving disarms the snip and asks nothing', async () => {
    open(BookType.PDF);
    await flush();
    await snip([300, 300], [300, 300]);
    expect(screen.queryByTestId('snip-overlay')).toBeNull();
    expect(pdfStub.crop).not.toHaveBeenCalled();
    expect(panel().isVisible).toBe(false);
  });

  test('every page double-click hands the panel a new subject with the notice, after Escape too', async () => {
    open(BookType.PDF);
    await flush();
    const notice = { selectedText: 'Visual Analysis', explanation: 'Full page analysis for PDF is coming soon. Try snipping a region!', isVisible: true };
    act(() => pdfStub.onDoubleClick!());
    expect(panel()).toMatchObject(notice);
    const first = panel().subjectNumber!;
    // The same notice again: only the subject's number tells the panel that it is a new one.
    act(() => pdfStub.onDoubleClick!());
    expect(panel()).toMatchObject(notice);
    expect(panel().subjectNumber).toBeGreaterThan(first);
    const second = panel().subjectNumber!;
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(panel().isVisible).toBe(false);
    act(() => pdfStub.onDoubleClick!());
    expect(panel()).toMatchObject(notice);
    expect(panel().subjectNumber).toBeGreaterThan(second);
    expect(analyze).not.toHaveBeenCalled();
  });

  // Every fixed text, the client's and the screen's own, shown for a picture subject.
  const fixedAnswers: [string, () => void][] = [
    ...[
      "Please sign in to use The Alchemist's features.",
      'The Alchemist is currently unavailable. Please try again later.',
      'I cannot reach the Alchemist at this moment.',
      'I cannot see the page clearly.',
      'Please sign in to verify claims.',
      'I cannot verify this right now.',
      'I cannot reach the verification service.',
    ].map((text): [string, () => void] => [text, () => analyze.mockResolvedValue(text)]),
    ['The Alchemist could not process this request.', () => analyze.mockResolvedValue('The Alchemist could not process this request.')],
    ["RATE_LIMITED (the picture path's own text)", () => analyze.mockRejectedValue(new Error('RATE_LIMITED'))],
    ['an empty answer', () => analyze.mockResolvedValue('')],
  ];
  test.each(fixedAnswers)('a picture answered with %s is not sent to the Inquisitor', async (_name, arrange) => {
    arrange();
    open(BookType.EPUB);
    await doubleClickPicture();
    act(() => panel().onVerify());
    await flush();
    expect(verify).not.toHaveBeenCalled();
    expect(panel().explanation).toBe('Please generate a new analysis to verify.');
    // Asking again still sends nothing: the screen's own text is no claim either.
    act(() => panel().onVerify());
    await flush();
    expect(verify).not.toHaveBeenCalled();
  });

  test.each([
    ['a page double-click', async () => act(() => pdfStub.onDoubleClick!())],
    [
      'a snip beside the page with no picture cut',
      async () => {
        pdfStub.crop.mockResolvedValue(undefined);
        await snip([200, 200], [300, 260]);
      },
    ],
    [
      'a region whose cut fails',
      async () => {
        pdfStub.crop.mockRejectedValue(new Error('tainted'));
        await snip([200, 200], [300, 260]);
      },
    ],
    [
      'a verification that failed',
      async () => {
        analyze.mockResolvedValue('A diagram.');
        verify.mockResolvedValueOnce({ text: 'I cannot verify this right now.', groundingMetadata: null });
        await snip([200, 200], [300, 260]);
        act(() => panel().onVerify());
        await flush();
        verify.mockClear();
      },
    ],
  ])('after %s, Verify sends nothing', async (_name, arrange) => {
    open(BookType.PDF);
    await flush();
    await arrange();
    await flush();
    act(() => panel().onVerify());
    await flush();
    expect(verify).not.toHaveBeenCalled();
    expect(panel().explanation).toBe('Please generate a new analysis to verify.');
  });

  test.each([
    [
      'explanation',
      BookType.TEXT,
      () => explain.mockRejectedValue(new Error('RATE_LIMITED')),
      async () => {
        await selectSheetText();
        act(() => panel().onExplain());
      },
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'picture',
      BookType.EPUB,
      () => analyze.mockRejectedValue(new Error('RATE_LIMITED')),
      () => doubleClickPicture(),
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'region',
      BookType.PDF,
      () => analyze.mockRejectedValue(new Error('RATE_LIMITED')),
      () => snip([200, 200], [300, 260]),
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'verification',
      BookType.TEXT,
      () => verify.mockRejectedValue(new Error('RATE_LIMITED')),
      async () => {
        await selectSheetText();
        act(() => panel().onVerify());
      },
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'sketch',
      BookType.TEXT,
      () => sketchMock.mockRejectedValue(new Error('RATE_LIMITED')),
      async () => {
        await selectSheetText();
        act(() => sketch());
      },
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'explanation (other failures keep their text)',
      BookType.TEXT,
      () => explain.mockRejectedValue(new Error('boom')),
      async () => {
        await selectSheetText();
        act(() => panel().onExplain());
      },
      'The ink is blotted; I cannot read this.',
    ],
    [
      'region (other failures keep their text)',
      BookType.PDF,
      () => analyze.mockRejectedValue(new Error('boom')),
      () => snip([200, 200], [300, 260]),
      'I cannot see clearly enough to describe this region.',
    ],
  ])('a spent allowance on the %s path is named', async (_name, type, arrange, act_, text) => {
    arrange();
    open(type);
    await flush();
    await act_();
    await flush();
    expect(panel()).toMatchObject({ explanation: text, isLoading: false, isVisible: true });
  });

  test('the used-up allowance is named in the interface language', async () => {
    analyze.mockRejectedValue(new Error('RATE_LIMITED'));
    localStorage.setItem('alchemistLanguage', 'Español');
    open(BookType.EPUB);
    await doubleClickPicture();
    expect(panel().explanation).toBe('Se ha agotado el cupo diario de solicitudes de IA. Se renueva mañana.');
  });

  test.each([
    ['a region that could not be read', () => analyze.mockRejectedValue(new Error('boom'))],
    ['a region answered with a failure text', () => analyze.mockResolvedValue('I cannot reach the Alchemist at this moment.')],
    ['a spent allowance', () => analyze.mockRejectedValue(new Error('RATE_LIMITED'))],
  ])('after %s, Sketch sends nothing and says why', async (_name, arrange) => {
    arrange();
    open(BookType.PDF);
    await flush();
    await snip([200, 200], [300, 260]);
    await flush();
    act(() => sketch());
    await flush();
    expect(sketchMock).not.toHaveBeenCalled();
    expect(panel().explanation).toBe('Please generate a new analysis to sketch.');
  });

  test("a sketch answered with the client's failure text says it in the panel and opens no viewer", async () => {
    sketchMock.mockResolvedValueOnce('The Alchemist is currently unavailable. Please try again later.');
    open(BookType.TEXT);
    await selectSheetText();
    act(() => sketch());
    await flush();
    expect(seen.viewer!.isVisible).toBe(false);
    expect(panel()).toMatchObject({ explanation: 'The Alchemist is currently unavailable. Please try again later.', isLoading: false });
  });

  test.each([
    ["the client's failure text", () => sketchMock.mockResolvedValueOnce('I cannot reach the Alchemist at this moment.')],
    ['a refusal', () => sketchMock.mockRejectedValueOnce(new Error('RATE_LIMITED'))],
    ['no text at all', () => sketchMock.mockResolvedValueOnce(undefined as unknown as string)],
  ])('a sketch that came back with %s is not kept: the next Sketch asks again and keeps the drawing', async (_name, arrange) => {
    analyze.mockResolvedValue('A diagram.');
    open(BookType.EPUB);
    await doubleClickPicture();
    arrange();
    act(() => sketch());
    await flush();
    expect(panel().isLoading).toBe(false);
    sketchMock.mockResolvedValueOnce(FLOWCHART);
    act(() => sketch());
    await flush();
    expect(sketchMock).toHaveBeenCalledTimes(2);
    // Now the page holds a sketch: a picture subject shows it without asking.
    act(() => sketch());
    await flush();
    expect(sketchMock).toHaveBeenCalledTimes(2);
  });

  test('an answer that arrives after a newer subject neither replaces its answer nor ends its waiting line', async () => {
    const first = pending<string>();
    const second = pending<string>();
    explain.mockReturnValueOnce(first.promise);
    analyze.mockReturnValueOnce(second.promise);
    open(BookType.EPUB);
    act(() => epubStub.props!.onSelection!('cfi', { window: { getSelection: () => ({ toString: () => '  azoth  ' }) } as unknown as Window }));
    await flush();
    expect(panel().selectedText).toBe('azoth');
    act(() => panel().onExplain());
    await flush();
    await doubleClickPicture('blob:plate');
    first.resolve('About azoth.');
    await flush();
    expect(panel()).toMatchObject({ selectedText: 'Visual Analysis', explanation: undefined, isLoading: true });
    second.resolve('About the plate.');
    await flush();
    expect(panel()).toMatchObject({ explanation: 'About the plate.', isLoading: false });
  });

  test('an answer that arrives after the book was closed changes nothing', async () => {
    const late = pending<string>();
    analyze.mockReturnValueOnce(late.promise);
    const { unmount } = open(BookType.EPUB);
    await doubleClickPicture();
    const shown = panel();
    unmount();
    late.resolve('Too late.');
    await flush();
    expect(seen.panel).toBe(shown);
    expect(console.error).not.toHaveBeenCalled();
  });

  test('with AI switched off no selection, picture, page double-click or snip reaches the Alchemist', async () => {
    localStorage.setItem('aiEnabled', 'false');
    open(BookType.TEXT);
    await selectSheetText();
    expect(panel().isVisible).toBe(false);
    expect(panel().selectedText).toBe('');
    const epub = open(BookType.EPUB);
    act(() => epubStub.props!.onSelection!('cfi', { window: { getSelection: () => ({ toString: () => 'azoth' }) } as unknown as Window }));
    await doubleClickPicture();
    expect(panel().isVisible).toBe(false);
    epub.unmount();
    open(BookType.PDF);
    await flush();
    act(() => pdfStub.onDoubleClick!());
    expect(screen.queryAllByTitle('The Alchemist')).toEqual([]);
    expect(panel().isVisible).toBe(false);
    expect(analyze).not.toHaveBeenCalled();
  });

  test("sketches are kept per page: a picture subject shows its page's sketch, a text selection asks anew", async () => {
    analyze.mockResolvedValue('A diagram.');
    sketchMock.mockResolvedValue(FLOWCHART);
    open(BookType.PDF);
    await flush();
    await snip([200, 200], [300, 260]);
    const sketchNow = async () => {
      act(() => sketch());
      await flush();
      return sketchMock.mock.calls.length;
    };
    const turn = async (title: string) => {
      fireEvent.click(screen.getAllByTitle(title).find((b) => b.tagName === 'BUTTON')!);
      await flush();
    };
    const viewer = () => [seen.viewer!.isVisible, seen.viewer!.sketch];
    expect(await sketchNow()).toBe(1);
    expect(viewer()).toEqual([true, FLOWCHART]);
    act(() => seen.viewer!.onClose());
    expect(viewer()).toEqual([false, undefined]);
    await turn('Next Page');
    expect(viewer()).toEqual([false, undefined]);
    expect(await sketchNow()).toBe(2); // the second page has none yet
    await turn('Previous Page');
    // Coming back reopens the first page's sketch; Sketch shows it without asking.
    expect(viewer()).toEqual([true, FLOWCHART]);
    expect(await sketchNow()).toBe(2);
    await selectSheetTextOnPdf('Nigredo');
    expect(await sketchNow()).toBe(3);
    expect(sketchMock).toHaveBeenLastCalledWith('Nigredo', 'English');
  });
});

/** Selects a word placed over the PDF stand-in's page and releases the mouse on it. */
async function selectSheetTextOnPdf(word: string) {
  const span = document.createElement('span');
  span.textContent = word;
  screen.getByTestId('pdf-canvas').after(span);
  const range = document.createRange();
  range.selectNodeContents(span);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  fireEvent.mouseUp(span);
  await flush();
}

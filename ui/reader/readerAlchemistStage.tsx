// The reading screen with its Alchemist seen through the properties it hands the panel and the
// sketch viewer, the views replaced by stand-ins, the AI client's calls mocked, and the steps a
// reader takes: shared by the screen's Alchemist tests.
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
const seenHoisted = vi.hoisted(() => ({ panel: null as null | AlchemistPanelProps, viewer: null as null | SketchViewerProps }));
vi.mock('../companions/alchemist/AlchemistPanel', () => ({
  AlchemistPanel: (props: AlchemistPanelProps) => {
    seenHoisted.panel = props;
    return <div data-testid="panel">{props.isVisible ? props.explanation : null}</div>;
  },
}));

vi.mock('../companions/alchemist/SketchViewer', () => ({
  SketchViewer: (props: SketchViewerProps) => {
    seenHoisted.viewer = props;
    return null;
  },
}));

// The PDF view: a canvas laid out at (100, 50), 1071 px wide, and a crop that reports its region.
const pdfStubHoisted = vi.hoisted(() => ({ crop: vi.fn(), onDoubleClick: null as null | (() => void) }));
vi.mock('./PdfPageView', async () => {
  const { useEffect, useImperativeHandle } = await import('react');
  return {
    PdfPageView: (props: { onTotalPages: (n: number) => void; onDoubleClick: () => void; ref?: React.Ref<unknown> }) => {
      pdfStubHoisted.onDoubleClick = props.onDoubleClick;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the stand-in's document opens once, when it mounts
      useEffect(() => props.onTotalPages(3), []);
      useImperativeHandle(props.ref, () => ({ crop: pdfStubHoisted.crop, getPageText: async () => '', getTotalPages: () => 3 }), []);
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
const epubStubHoisted = vi.hoisted(() => ({
  props: null as null | { onSelection?: (range: string, contents: { window: Window }) => void; onImageClick?: (address: string) => void },
}));
vi.mock('./EpubView', () => ({
  EpubView: (props: typeof epubStubHoisted.props) => {
    epubStubHoisted.props = props;
    return <div data-testid="epub-stub" />;
  },
}));

export const explain = vi.mocked(explainText);
export const analyze = vi.mocked(analyzeImage);
export const sketchMock = vi.mocked(sketchConcept);
export const verify = vi.mocked(verifyClaim);

export const FLOWCHART = 'graph TD\n    A[Start] --> B[End]';

export function book(type: BookType): LibraryBook {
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

export function open(type: BookType) {
  return render(
    <SettingsProvider>
      <ReaderView book={book(type)} onClose={() => undefined} onPageChange={() => undefined} />
    </SettingsProvider>,
  );
}

export const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
export const panel = () => seenHoisted.panel!;
// The panel passes its Sketch button's click on; the screen's handler does not look at it.
export const sketch = () => panel().onSketch({} as React.MouseEvent<HTMLButtonElement>);

export { pending } from '../test/pending';

/** Selects the whole text of `node` and releases the mouse over it, as a reader does. */
async function selectAndRelease(node: Node) {
  const range = document.createRange();
  range.selectNodeContents(node);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  fireEvent.mouseUp(node);
  await flush();
}

/** Selects the whole text of the TEXT sheet. */
export const selectSheetText = () => selectAndRelease(screen.getByTestId('text-body'));

export async function doubleClickPicture(address = 'blob:plate') {
  act(() => epubStubHoisted.props!.onImageClick!(address));
  await flush();
}

export function pointer(type: string, x: number, y: number) {
  fireEvent(screen.getByTestId('reader-view'), new MouseEvent(type, { bubbles: true, clientX: x, clientY: y }));
}

export async function snip(from: [number, number], to: [number, number]) {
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
  for (const mock of [explain, analyze, sketchMock, verify, pdfStubHoisted.crop]) mock.mockReset();
  pdfStubHoisted.crop.mockResolvedValue('data:image/jpeg;base64,AAAA');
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

/** Selects a word placed over the PDF stand-in's page and releases the mouse on it. */
export async function selectSheetTextOnPdf(word: string) {
  const span = document.createElement('span');
  span.textContent = word;
  screen.getByTestId('pdf-canvas').after(span);
  await selectAndRelease(span);
}

// What the stand-ins saw, for the tests (values made for the mocks cannot be exported as they are).
export const seen = seenHoisted;
export const pdfStub = pdfStubHoisted;
export const epubStub = epubStubHoisted;

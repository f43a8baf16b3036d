// Once the library has drawn its first frame and the page is idle, the reading screen's code and
// the PDF engine (pdf.js and a started worker) are made ready, so that a click on a card only
// reads the book, parses and draws it.

import { BookType } from '../shell/bookModel';

const IDLE_TIMEOUT_MS = 1000;
// Where the engine has no idle callback: a pause after the frame, so that the warm-up does not
// meet the reader's first click or key.
const SETTLE_MS = 400;

type ReaderScreen = typeof import('./ReaderView').ReaderView;
let readerScreen: ReaderScreen | null = null;
let readerScreenLoading: Promise<ReaderScreen> | null = null;

/**
 * Loads the reading screen's code once. Once it is here the root draws the screen at once: a
 * lazy component would suspend on its first drawing even with its code loaded, and the engine of
 * the interface holds back a boundary's content for a while after showing its fallback.
 */
export function loadReaderScreen(): Promise<ReaderScreen> {
  if (!readerScreenLoading) {
    readerScreenLoading = import('./ReaderView').then((module) => (readerScreen = module.ReaderView));
    readerScreenLoading.catch(() => {
      readerScreenLoading = null;
    });
  }
  return readerScreenLoading;
}

/**
 * Loads the reading screen for a book about to open. For a PDF, pdf.js and a worker are started
 * too, not awaited: a click that comes before the idle warm-up finds the worker starting on its
 * own thread while the screen's code is evaluated, instead of after the screen is drawn.
 */
export function prepareReaderFor(book: { type: BookType }): Promise<ReaderScreen> {
  if (book.type === BookType.PDF) void startPdfEngine();
  return loadReaderScreen();
}

/** Loads pdf.js and starts a spare worker; never rejects. */
function startPdfEngine(): Promise<void> {
  return import('./pdfEngine').then(
    ({ warmPdfEngine }) => warmPdfEngine(),
    (error: unknown) => console.error('Could not load the PDF engine ahead:', error),
  );
}

/** The reading screen, when its code has loaded. */
export function loadedReaderScreen(): ReaderScreen | null {
  return readerScreen;
}

async function warmReadingScreen(): Promise<void> {
  try {
    await loadReaderScreen();
    await startPdfEngine();
  } catch (error) {
    // Opening a book loads whatever is missing; the warm-up only moves that work earlier.
    console.error('Could not load the reading screen ahead:', error);
  }
}

/** Warms the reading screen after the next frame, at an idle moment; returns a cancel. */
export function scheduleReaderWarmUp(): () => void {
  let idle = 0;
  let timer = 0;
  const frame = requestAnimationFrame(() => {
    // The frame callback runs before that frame is drawn: wait for the one after it.
    timer = window.setTimeout(() => {
      if (typeof window.requestIdleCallback === 'function') {
        idle = window.requestIdleCallback(() => void warmReadingScreen(), { timeout: IDLE_TIMEOUT_MS });
      } else {
        timer = window.setTimeout(() => void warmReadingScreen(), SETTLE_MS);
      }
    }, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    if (idle && typeof window.cancelIdleCallback === 'function') window.cancelIdleCallback(idle);
  };
}

// One page of a PDF document: drawn on a canvas at the device pixel ratio, with pdf.js's
// selectable text layer over it, a delayed sharp redraw after zooming and drag-to-turn.

import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type Ref } from 'react';
import type { PDFDocumentLoadingTask, PDFDocumentProxy, PDFWorker, RenderTask, TextLayer as PdfTextLayer } from 'pdfjs-dist';
import type { TextContent } from 'pdfjs-dist/types/src/display/api';
import { takeDocumentBytes } from './documentBytes';
import { fontTrackingDocument, loadPdfJs, takePdfWorker } from './pdfEngine';
import { dragTurn } from './pageModel';
import { canvasSize, passwordCandidates, PDF_ENGINE_LIMITS } from './pdfLimits';
import { PdfPasswordPrompt } from './PdfPasswordPrompt';
import { dropSelectionAwayFromPointer } from './pointerOverText';
import type { CropRect } from './readingView';
import { moveInBatches, textInSlices } from './textSlices';
import { getTranslations } from '../shell/translations';
import { markMoment } from '../shell/timing';
import './pdfTextLayer.css';

export type { CropRect } from './readingView';

export interface PdfPageHandle {
  crop(rect: CropRect): Promise<string | undefined>;
  getPageText(pageNumber: number): Promise<string>;
  getTotalPages(): number;
}

export interface PdfPageViewProps {
  url: string;
  pageIndex: number;
  scale: number;
  onPageChange: (text: string) => void;
  onTotalPages: (count: number) => void;
  onDoubleClick: (event: ReactMouseEvent<HTMLDivElement>) => void;
  isFullscreen: boolean;
  onNext?: () => void;
  onPrev?: () => void;
  /** Told once when the document cannot be opened (damaged, or its password not given). */
  onFailure?: () => void;
  /** The language of the password prompt's texts. */
  language?: string;
  ref?: Ref<PdfPageHandle>;
}

/** What a protected document is waiting for: a password, or the reader giving up. */
interface PasswordRequest {
  retry: boolean;
  answer: (password: string) => void;
  cancel: () => void;
}

// pdf.js's reasons for asking: none given yet, or the one given was wrong.
const INCORRECT_PASSWORD = 2;

/** What is said where the page would be: it is still being drawn, or it could not be. */
interface PageNotice {
  pageIndex: number;
  kind: 'drawing' | 'failed';
  /** The canvas holds nothing (no picture of this page yet). */
  blank: boolean;
}

/** How long a page may take before it says that it is being drawn. */
export const PAGE_SLOW_NOTICE_MS = 700;
/** A page left unfinished after this long may hold the worker: it is ended (a new one follows). */
export const PAGE_STUCK_MS = 1500;
/** A page still unfinished after this long is given up on: it says so and its work is ended. */
export const PAGE_GIVE_UP_MS = 20_000;

// pdf.js draws a page in slices of about one frame; between two slices the page's thread is
// given back to the engine (input, painting) before the next slice is asked for.
const yieldBetweenSlices = (next: () => void) => {
  setTimeout(next, 0);
};

export const ZOOM_REDRAW_DELAY_MS = 300;
export const PDF_LOAD_FAILURE_TEXT = 'This PDF could not be opened. The file may be damaged or not a PDF.';
export const PDF_EMPTY_TEXT = 'This PDF has no pages.';

function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

function assetFolder(name: string): string {
  return new URL(`${import.meta.env.BASE_URL}pdfjs/${name}/`, document.baseURI).href;
}

export function joinTextItems(content: TextContent): string {
  return content.items.map((item) => ('str' in item ? item.str : '')).join(' ');
}

function isCancellation(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: string }).name === 'RenderingCancelledException';
}

function insideTextLayer(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('.textLayer') !== null;
}

/** The pointer's position relative to the scroll container's box. */
function pointerIn(container: HTMLElement, event: { clientX: number; clientY: number }) {
  const box = container.getBoundingClientRect();
  return { x: event.clientX - box.left, y: event.clientY - box.top };
}

function pixelRatio(): number {
  return window.devicePixelRatio || 1;
}

/** The page after the one shown, made ready while the reader looks at the current one. */
interface PreparedPage {
  index: number;
  renderScale: number;
  ratio: number;
  text: Promise<TextContent>;
  /** The page drawn at that zoom into a canvas that is not shown; null if it could not be. */
  drawing: Promise<HTMLCanvasElement | null>;
  cancel: () => void;
}

// The page's text is fetched and the page is drawn, at the zoom of the page shown, into a canvas
// that is never shown, so that turning to it only copies the picture. The shown canvas and text
// layer are not touched. pdf.js draws in short slices, so the reader's page stays responsive.
function prepareNextPage(doc: PDFDocumentProxy, index: number, renderScale: number, ratio: number): PreparedPage | null {
  if (index >= doc.numPages) return null;
  const page = doc.getPage(index + 1);
  const text = page.then((p) => p.getTextContent());
  text.catch(() => undefined);
  let task: RenderTask | null = null;
  let cancelled = false;
  const drawing = page
    .then(async (p) => {
      if (cancelled) return null;
      const viewport = p.getViewport({ scale: renderScale });
      const size = canvasSize(viewport.width, viewport.height, ratio);
      if (!size) return null;
      const canvas = document.createElement('canvas');
      canvas.width = size.width;
      canvas.height = size.height;
      const context = canvas.getContext('2d');
      if (!context) return null;
      task = p.render({ canvasContext: context, canvas, viewport, transform: size.ratio !== 1 ? [size.ratio, 0, 0, size.ratio, 0, 0] : undefined });
      task.onContinue = yieldBetweenSlices;
      await task.promise;
      task = null;
      return canvas;
    })
    .catch(() => null);
  return {
    index,
    renderScale,
    ratio,
    text,
    drawing,
    cancel: () => {
      cancelled = true;
      task?.cancel();
      // A page drawn ahead and never shown gives its pixels back now, not when collected.
      void drawing.then((canvas) => {
        if (canvas) canvas.width = canvas.height = 0;
      });
    },
  };
}

export function PdfPageView({
  url,
  pageIndex,
  scale,
  onPageChange,
  onTotalPages,
  onDoubleClick,
  isFullscreen,
  onNext,
  onPrev,
  onFailure,
  language = 'English',
  ref,
}: PdfPageViewProps) {
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [passwordRequest, setPasswordRequest] = useState<PasswordRequest | null>(null);
  const languageRef = useRef(language);
  languageRef.current = language;
  // The page and the scale the canvas is drawn at; a page change takes the wanted scale at once.
  const [drawn, setDrawn] = useState({ pageIndex, renderScale: scale });
  if (drawn.pageIndex !== pageIndex) setDrawn({ pageIndex, renderScale: scale });

  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const textLayerRef = useRef<HTMLDivElement>(null);
  const renderTaskRef = useRef<RenderTask | null>(null);
  const drawingRef = useRef(0);
  const nextPageRef = useRef<PreparedPage | null>(null);
  // The page whose picture the canvas holds, if any.
  const shownPageRef = useRef<number | null>(null);
  const [pageNotice, setPageNotice] = useState<PageNotice | null>(null);
  // A worker held by a page that never ends cannot be stopped but by ending it: the document is
  // then opened again with a new one (`restarts` counts these), and the pages given up on say
  // so instead of being drawn again.
  const [restarts, setRestarts] = useState(0);
  const givenUpRef = useRef({ url, pages: new Set<number>() });
  if (givenUpRef.current.url !== url) givenUpRef.current = { url, pages: new Set() };
  const protectedRef = useRef(false);
  const dragRef = useRef({ active: false, startX: 0, startY: 0, scrollLeft: 0, scrollTop: 0 });

  const onPageChangeRef = useRef(onPageChange);
  const onTotalPagesRef = useRef(onTotalPages);
  const onFailureRef = useRef(onFailure);
  useEffect(() => {
    onPageChangeRef.current = onPageChange;
    onTotalPagesRef.current = onTotalPages;
    onFailureRef.current = onFailure;
  });

  // Loading: a new address releases the old document and starts over.
  useEffect(() => {
    let cancelled = false;
    let declined = false;
    protectedRef.current = false;
    let loadingTask: PDFDocumentLoadingTask | null = null;
    let worker: PDFWorker | null = null;
    const fonts = fontTrackingDocument();
    setDoc(null);
    setFailure(null);
    setPageNotice(null);
    setPasswordRequest(null);
    const failWith = (text: string) => {
      setPasswordRequest(null);
      setFailure(text);
      onFailureRef.current?.();
    };
    markMoment('open:view');
    void (async () => {
      try {
        const pdfjs = await loadPdfJs();
        if (cancelled) return;
        // The bytes read when the book was opened go to pdf.js's worker as they are (moved, not
        // copied); any other address (an object URL) pdf.js reads itself.
        const data = await takeDocumentBytes(url);
        if (cancelled) return;
        // A worker of this document's own (started ahead when the library was idle); it ends
        // with the document, and all its memory with it.
        worker = await takePdfWorker();
        if (cancelled) {
          worker?.destroy();
          return;
        }
        loadingTask = pdfjs.getDocument({
          ...(data ? { data } : { url }),
          ...(worker ? { worker } : {}),
          cMapUrl: assetFolder('cmaps'),
          cMapPacked: true,
          standardFontDataUrl: assetFolder('standard_fonts'),
          wasmUrl: assetFolder('wasm'),
          iccUrl: assetFolder('iccs'),
          // A document's own functions are interpreted, never compiled to script.
          isEvalSupported: false,
          ...PDF_ENGINE_LIMITS,
          ownerDocument: fonts.ownerDocument,
        });
        // A protected document asks here, again after a wrong password, until the reader gives
        // up. The password is handed to pdf.js and kept nowhere else.
        // A typed password is tried in each of its encodings before it is called wrong.
        const task = loadingTask;
        let forms: string[] = [];
        task.onPassword = (update: (password: string) => void, reason: number) => {
          if (cancelled) return;
          protectedRef.current = true;
          const nextForm = forms.shift();
          if (reason === INCORRECT_PASSWORD && nextForm !== undefined) {
            update(nextForm);
            return;
          }
          forms = [];
          setPasswordRequest({
            retry: reason === INCORRECT_PASSWORD,
            answer: (password) => {
              setPasswordRequest(null);
              forms = passwordCandidates(password);
              update(forms.shift() ?? password);
            },
            cancel: () => {
              declined = true;
              failWith(getTranslations(languageRef.current).reader.passwordProtected);
              void task.destroy();
            },
          });
        };
        const loaded = await task.promise;
        if (cancelled) return;
        markMoment('open:parsed');
        setPasswordRequest(null);
        if (loaded.numPages < 1) {
          failWith(PDF_EMPTY_TEXT);
          return;
        }
        setDoc(loaded);
        onTotalPagesRef.current(loaded.numPages);
      } catch (error) {
        if (cancelled || declined) return;
        console.error('Error loading PDF:', error);
        failWith(PDF_LOAD_FAILURE_TEXT);
      }
    })();
    return () => {
      cancelled = true;
      nextPageRef.current?.cancel();
      nextPageRef.current = null;
      renderTaskRef.current?.cancel();
      renderTaskRef.current = null;
      // The loading task lets go of the document on this side; the worker ends at once, whatever
      // it is doing (a worker busy with a page that never ends would never answer the task's
      // farewell), and the document's faces leave the font set with it.
      void loadingTask?.destroy().catch(() => undefined);
      worker?.destroy();
      fonts.release();
    };
  }, [url, restarts]);

  // Leaving the reading screen gives the page's pixels and text spans back at once.
  useLayoutEffect(
    () => () => {
      const canvas = canvasRef.current;
      if (canvas) canvas.width = canvas.height = 0;
      textLayerRef.current?.replaceChildren();
    },
    [],
  );

  // Zoom: the sharp redraw waits until the zoom has been still for a moment.
  useEffect(() => {
    if (!doc) {
      setDrawn((current) => (current.renderScale === scale ? current : { ...current, renderScale: scale }));
      return;
    }
    if (scale !== drawn.renderScale) containerRef.current?.removeAttribute('data-drawn');
    const timer = setTimeout(() => {
      setDrawn((current) => (current.renderScale === scale ? current : { ...current, renderScale: scale }));
    }, ZOOM_REDRAW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [scale, doc, drawn.renderScale]);

  // Drawing: only the newest drawing may touch the canvas, the text layer and the page text.
  // It starts in the commit of a page change, so that a page made ready ahead is copied in before
  // the engine paints again, and the turn shows in one frame.
  useLayoutEffect(() => {
    if (!doc) return;
    const drawing = ++drawingRef.current;
    const isCurrent = () => drawingRef.current === drawing;
    const pageIndex = drawn.pageIndex;
    let textLayer: PdfTextLayer | null = null;
    let taken: PreparedPage | null = null;
    let paintFrame = 0;
    let prepareTimer = 0;
    // `data-drawn` names the page index once its canvas and text layer are complete at the
    // current zoom; it is absent while a drawing or a zoom redraw is pending.
    containerRef.current?.removeAttribute('data-drawn');
    renderTaskRef.current?.cancel();
    const clearPage = () => {
      const canvas = canvasRef.current;
      if (canvas) canvas.width = canvas.height = 0;
      textLayerRef.current?.replaceChildren();
      shownPageRef.current = null;
    };
    setPageNotice(null);
    const startedAt = performance.now();
    let finished = false;
    const givenUp = givenUpRef.current.pages;
    // A page given up on earlier in this opening is not drawn again.
    if (givenUp.has(pageIndex)) {
      clearPage();
      setPageNotice({ pageIndex, kind: 'failed', blank: true });
      containerRef.current?.setAttribute('data-drawn', String(pageIndex));
      return;
    }
    // The worker cannot be told to stop a page it is parsing; it is ended and the document opened
    // again with a new one (a protected document is left as it is: it would ask again).
    const endStuckWorker = () => {
      if (!protectedRef.current) setRestarts((n) => n + 1);
    };
    // A page still unfinished after PAGE_GIVE_UP_MS is given up on: it says so, and its work ends.
    const giveUpTimer = window.setTimeout(() => {
      if (!isCurrent() || finished) return;
      finished = true;
      givenUp.add(pageIndex);
      console.error('Error rendering page:', new Error(`page ${pageIndex + 1} was still being drawn after ${PAGE_GIVE_UP_MS} ms`));
      renderTaskRef.current?.cancel();
      clearPage();
      setPageNotice({ pageIndex, kind: 'failed', blank: true });
      containerRef.current?.setAttribute('data-drawn', String(pageIndex));
      endStuckWorker();
    }, PAGE_GIVE_UP_MS);
    // A page that takes a moment says that it is being drawn; the picture of another page never
    // stays under this page's number.
    const slowTimer = window.setTimeout(() => {
      if (!isCurrent()) return;
      const blank = shownPageRef.current !== pageIndex;
      if (blank) clearPage();
      setPageNotice({ pageIndex, kind: 'drawing', blank });
    }, PAGE_SLOW_NOTICE_MS);
    void (async () => {
      try {
        const pdfjs = await loadPdfJs();
        const page = await doc.getPage(pageIndex + 1);
        if (!isCurrent()) return;
        const ratio = pixelRatio();
        // The page made ready while the one before was read; one for another page or zoom is
        // dropped, so that its drawing does not take time from this one.
        const next = nextPageRef.current;
        nextPageRef.current = null;
        const prepared = next?.index === pageIndex ? next : null;
        const sameZoom = prepared !== null && prepared.renderScale === drawn.renderScale && prepared.ratio === ratio;
        if (next && !sameZoom) next.cancel();
        taken = next;
        // The text is asked for at once but waited for only after the canvas is drawn: the
        // reader sees the page as soon as its pixels are there.
        const contentAsked = prepared ? prepared.text : page.getTextContent();
        contentAsked.catch(() => undefined);

        const canvas = canvasRef.current;
        const layer = textLayerRef.current;
        if (!canvas || !layer) return;
        const viewport = page.getViewport({ scale: drawn.renderScale });
        const size = canvasSize(viewport.width, viewport.height, ratio);
        if (!size) throw new Error(`page ${pageIndex + 1} has no drawable size (${viewport.width} × ${viewport.height})`);
        const context = canvas.getContext('2d');
        if (!context) return;
        const picture = sameZoom ? await prepared.drawing : null;
        if (!isCurrent()) return;
        renderTaskRef.current?.cancel();
        canvas.width = size.width;
        canvas.height = size.height;
        canvas.style.width = `${size.cssWidth}px`;
        canvas.style.height = `${size.cssHeight}px`;
        shownPageRef.current = pageIndex;
        if (picture && picture.width === canvas.width && picture.height === canvas.height) {
          context.drawImage(picture, 0, 0);
          // The copy is on screen; the prepared canvas's memory is given back at once.
          picture.width = 0;
          picture.height = 0;
          // The turned page goes to the screen in the coming frame; its (invisible) text layer
          // is laid out after that frame instead of holding it back.
          await afterNextFrame();
        } else {
          const task = page.render({
            canvasContext: context,
            canvas,
            viewport,
            transform: size.ratio !== 1 ? [size.ratio, 0, 0, size.ratio, 0, 0] : undefined,
          });
          task.onContinue = yieldBetweenSlices;
          renderTaskRef.current = task;
          await task.promise;
          if (renderTaskRef.current === task) renderTaskRef.current = null;
        }
        if (!isCurrent() || finished) return;
        finished = true;
        clearTimeout(slowTimer);
        clearTimeout(giveUpTimer);
        setPageNotice(null);
        markMoment('open:canvas');
        // A page whose text cannot be read is still shown, without selectable words.
        const content = await contentAsked.catch((error: unknown) => {
          console.error('Error reading page text:', error);
          return null;
        });
        if (!isCurrent()) return;
        onPageChangeRef.current(content ? joinTextItems(content) : '');

        layer.replaceChildren();
        layer.style.width = `${size.cssWidth}px`;
        layer.style.height = `${size.cssHeight}px`;
        layer.dir = 'auto';
        layer.style.setProperty('--total-scale-factor', String(viewport.scale));
        if (content) {
          // The words are laid out a slice at a time, between frames, into an element outside the
          // page: pdf.js measures each word on a canvas of the page, and every word already added
          // to the page would make each measure restyle the page anew. They join the page in
          // batches once laid out.
          const offPage = document.createElement('div');
          textLayer = new pdfjs.TextLayer({ textContentSource: textInSlices(content), container: offPage, viewport });
          await textLayer.render();
          if (!isCurrent()) return;
          const minFontSize = offPage.style.getPropertyValue('--min-font-size');
          if (minFontSize) layer.style.setProperty('--min-font-size', minFontSize);
          if (!(await moveInBatches(offPage, layer, isCurrent))) return;
        }
        const end = document.createElement('div');
        end.className = 'endOfContent';
        layer.append(end);
        containerRef.current?.setAttribute('data-drawn', String(pageIndex));
        markMoment('open:drawn');
        // The next page is made ready once this one is on screen, so that its drawing takes no
        // time from the frame that shows this page.
        paintFrame = requestAnimationFrame(() => {
          prepareTimer = window.setTimeout(() => {
            if (isCurrent()) nextPageRef.current = prepareNextPage(doc, pageIndex + 1, drawn.renderScale, ratio);
          }, 0);
        });
      } catch (error) {
        if (isCancellation(error) || !isCurrent() || finished) return;
        finished = true;
        clearTimeout(giveUpTimer);
        console.error('Error rendering page:', error);
        // Said where the page would be; nothing of another page stays under this number.
        renderTaskRef.current = null;
        clearPage();
        setPageNotice({ pageIndex, kind: 'failed', blank: true });
        containerRef.current?.setAttribute('data-drawn', String(pageIndex));
      } finally {
        // Whatever way this drawing ended, it holds the worker no longer.
        finished = true;
        clearTimeout(slowTimer);
        clearTimeout(giveUpTimer);
      }
    })();
    return () => {
      // Whatever this drawing still has to do is superseded; a page left long unfinished may be
      // holding the worker, which then ends.
      drawingRef.current += 1;
      clearTimeout(slowTimer);
      clearTimeout(giveUpTimer);
      if (!finished && performance.now() - startedAt > PAGE_STUCK_MS) endStuckWorker();
      textLayer?.cancel();
      taken?.cancel();
      cancelAnimationFrame(paintFrame);
      clearTimeout(prepareTimer);
    };
  }, [doc, drawn.pageIndex, drawn.renderScale]);

  const crop = useCallback(async (rect: CropRect): Promise<string | undefined> => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    const ratio = pixelRatio();
    // A page too large for the canvas is drawn at fewer pixels than the screen's ratio.
    const drawnAt = Math.min(ratio, canvas.width / (parseFloat(canvas.style.width) || canvas.width / ratio));
    const out = document.createElement('canvas');
    out.width = rect.width * ratio;
    out.height = rect.height * ratio;
    const context = out.getContext('2d');
    if (!context) return undefined;
    context.drawImage(canvas, rect.x * drawnAt, rect.y * drawnAt, rect.width * drawnAt, rect.height * drawnAt, 0, 0, out.width, out.height);
    return out.toDataURL('image/jpeg');
  }, []);

  useImperativeHandle(
    ref,
    () => ({
      crop,
      // A failed extraction is thrown, not given as a blank page, so the caller can try again.
      getPageText: async (pageNumber: number) => {
        if (!doc) return '';
        try {
          const page = await doc.getPage(pageNumber);
          return joinTextItems(await page.getTextContent());
        } catch (error) {
          console.error('PDF text extraction error:', error);
          throw error;
        }
      },
      getTotalPages: () => (doc ? doc.numPages : 0),
    }),
    [doc, crop],
  );

  const endDrag = (container: HTMLDivElement) => {
    dragRef.current.active = false;
    container.style.cursor = 'grab';
    container.style.removeProperty('user-select');
    container.style.removeProperty('-webkit-user-select');
    textLayerRef.current?.classList.remove('selecting');
  };

  const handleMouseDown = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const container = event.currentTarget;
    const start = pointerIn(container, event);
    dragRef.current = {
      active: true,
      startX: start.x,
      startY: start.y,
      scrollLeft: container.scrollLeft,
      scrollTop: container.scrollTop,
    };
    container.style.cursor = 'grabbing';
    if (insideTextLayer(event.target)) {
      // A press on the words starts a text selection; switching selection off here would stop it.
      textLayerRef.current?.classList.add('selecting');
    } else {
      container.style.setProperty('user-select', 'none');
      container.style.setProperty('-webkit-user-select', 'none');
    }
  };

  const handleMouseMove = (event: ReactMouseEvent<HTMLDivElement>) => {
    const drag = dragRef.current;
    if (!drag.active || insideTextLayer(event.target)) return;
    event.preventDefault();
    const container = event.currentTarget;
    const { x, y } = pointerIn(container, event);
    container.scrollLeft = drag.scrollLeft - (x - drag.startX) * 1.5;
    container.scrollTop = drag.scrollTop - (y - drag.startY) * 1.5;
  };

  const handleMouseUp = (event: ReactMouseEvent<HTMLDivElement>) => {
    const container = event.currentTarget;
    const drag = dragRef.current;
    // A double press on white space selects the nearest word: dropped here, before the screen
    // takes the selection, so the double-click is the page's own.
    if (event.detail >= 2) dropSelectionAwayFromPointer(window.getSelection(), event.clientX, event.clientY);
    const selected = window.getSelection()?.toString() ?? '';
    if (drag.active && selected.length === 0) {
      const turn = dragTurn(pointerIn(container, event).x - drag.startX);
      if (turn === 'prev') onPrev?.();
      if (turn === 'next') onNext?.();
    }
    endDrag(container);
  };

  const pageScale = drawn.renderScale > 0 ? scale / drawn.renderScale : 1;
  const notice = pageNotice?.pageIndex === drawn.pageIndex ? pageNotice : null;
  const texts = getTranslations(language).reader;

  return (
    <div
      ref={containerRef}
      data-testid="pdf-view"
      className={`h-full min-h-full w-full overflow-auto custom-scrollbar bg-[#525659] select-text cursor-grab ${isFullscreen ? 'p-0' : 'p-4'}`}
      onDoubleClick={onDoubleClick}
      onMouseDown={handleMouseDown}
      onMouseMove={handleMouseMove}
      onMouseUp={handleMouseUp}
      onMouseLeave={(event) => endDrag(event.currentTarget)}
    >
      {failure ? (
        <div role="alert" className="h-full flex items-center justify-center p-8 text-center font-sans text-sm text-[#E8E4DC]">
          {failure}
        </div>
      ) : passwordRequest ? (
        <PdfPasswordPrompt retry={passwordRequest.retry} language={language} onSubmit={passwordRequest.answer} onCancel={passwordRequest.cancel} />
      ) : (
        <div
          className="pdf-page-box page-sheet relative mx-auto w-fit bg-white shadow-2xl"
          style={{
            transform: pageScale !== 1 ? `scale(${pageScale})` : undefined,
            transformOrigin: 'top center',
            transition: 'transform 0.1s ease-out',
          }}
        >
          <canvas ref={canvasRef} className="block" />
          <div ref={textLayerRef} className="textLayer" style={{ position: 'absolute', inset: 0, overflow: 'hidden', lineHeight: '1.0' }} />
          {notice ? (
            <div
              role={notice.kind === 'failed' ? 'alert' : 'status'}
              data-testid={notice.kind === 'failed' ? 'pdf-page-failure' : 'pdf-page-drawing'}
              className={`pointer-events-none flex items-center justify-center p-8 text-center font-sans text-sm text-[#2A2A2A] ${
                notice.blank ? 'w-[min(36rem,80vw)] h-96' : 'absolute inset-x-0 top-0'
              }`}
            >
              {notice.kind === 'drawing' ? <span className="rounded bg-white/90 px-3 py-1 shadow">{texts.pageDrawing}</span> : texts.pageNotDrawn}
            </div>
          ) : null}
        </div>
      )}
    </div>
  );
}

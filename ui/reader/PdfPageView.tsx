// One page of a PDF document: drawn on a canvas at the device pixel ratio, with pdf.js's
// selectable text layer over it, a delayed sharp redraw after zooming and drag-to-turn.

import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type Ref } from 'react';
import type { PDFDocumentLoadingTask, PDFDocumentProxy, PDFWorker, RenderTask, TextLayer as PdfTextLayer } from 'pdfjs-dist';
import type { TextContent } from 'pdfjs-dist/types/src/display/api';
import { takeDocumentBytes } from './documentBytes';
import { loadPdfJs, takePdfWorker } from './pdfEngine';
import { dragTurn } from './pageModel';
import { PdfPasswordPrompt } from './PdfPasswordPrompt';
import { dropSelectionAwayFromPointer } from './pointerOverText';
import { getTranslations } from '../shell/translations';
import { markMoment } from '../shell/timing';
import './pdfTextLayer.css';

export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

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
      const canvas = document.createElement('canvas');
      canvas.width = Math.floor(viewport.width * ratio);
      canvas.height = Math.floor(viewport.height * ratio);
      const context = canvas.getContext('2d');
      if (!context) return null;
      task = p.render({ canvasContext: context, canvas, viewport, transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined });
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
    let loadingTask: PDFDocumentLoadingTask | null = null;
    let worker: PDFWorker | null = null;
    setDoc(null);
    setFailure(null);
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
        });
        // A protected document asks here, again after a wrong password, until the reader gives
        // up. The password is handed to pdf.js and kept nowhere else.
        const task = loadingTask;
        task.onPassword = (update: (password: string) => void, reason: number) => {
          if (cancelled) return;
          setPasswordRequest({
            retry: reason === INCORRECT_PASSWORD,
            answer: (password) => {
              setPasswordRequest(null);
              update(password);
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
      // Destroying the loading task also destroys its document; then the worker ends.
      const ending = loadingTask?.destroy() ?? Promise.resolve();
      const ownWorker = worker;
      void ending.catch(() => undefined).finally(() => ownWorker?.destroy());
    };
  }, [url]);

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
    let textLayer: PdfTextLayer | null = null;
    let taken: PreparedPage | null = null;
    let paintFrame = 0;
    let prepareTimer = 0;
    // `data-drawn` names the page index once its canvas and text layer are complete at the
    // current zoom; it is absent while a drawing or a zoom redraw is pending.
    containerRef.current?.removeAttribute('data-drawn');
    renderTaskRef.current?.cancel();
    void (async () => {
      try {
        const pdfjs = await loadPdfJs();
        const page = await doc.getPage(drawn.pageIndex + 1);
        if (!isCurrent()) return;
        const ratio = pixelRatio();
        // The page made ready while the one before was read; one for another page or zoom is
        // dropped, so that its drawing does not take time from this one.
        const next = nextPageRef.current;
        nextPageRef.current = null;
        const prepared = next?.index === drawn.pageIndex ? next : null;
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
        const context = canvas.getContext('2d');
        if (!context) return;
        const cssWidth = Math.floor(viewport.width);
        const cssHeight = Math.floor(viewport.height);
        const picture = sameZoom ? await prepared.drawing : null;
        if (!isCurrent()) return;
        renderTaskRef.current?.cancel();
        canvas.width = Math.floor(viewport.width * ratio);
        canvas.height = Math.floor(viewport.height * ratio);
        canvas.style.width = `${cssWidth}px`;
        canvas.style.height = `${cssHeight}px`;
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
            transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined,
          });
          renderTaskRef.current = task;
          await task.promise;
          if (renderTaskRef.current === task) renderTaskRef.current = null;
        }
        if (!isCurrent()) return;
        markMoment('open:canvas');
        const content = await contentAsked;
        if (!isCurrent()) return;
        onPageChangeRef.current(joinTextItems(content));

        layer.replaceChildren();
        layer.style.width = `${cssWidth}px`;
        layer.style.height = `${cssHeight}px`;
        layer.dir = 'auto';
        layer.style.setProperty('--total-scale-factor', String(viewport.scale));
        textLayer = new pdfjs.TextLayer({ textContentSource: content, container: layer, viewport });
        await textLayer.render();
        if (!isCurrent()) return;
        const end = document.createElement('div');
        end.className = 'endOfContent';
        layer.append(end);
        containerRef.current?.setAttribute('data-drawn', String(drawn.pageIndex));
        markMoment('open:drawn');
        // The next page is made ready once this one is on screen, so that its drawing takes no
        // time from the frame that shows this page.
        paintFrame = requestAnimationFrame(() => {
          prepareTimer = window.setTimeout(() => {
            if (isCurrent()) nextPageRef.current = prepareNextPage(doc, drawn.pageIndex + 1, drawn.renderScale, ratio);
          }, 0);
        });
      } catch (error) {
        if (isCancellation(error) || !isCurrent()) return;
        console.error('Error rendering page:', error);
      }
    })();
    return () => {
      // Whatever this drawing still has to do is superseded.
      drawingRef.current += 1;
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
    const out = document.createElement('canvas');
    out.width = rect.width * ratio;
    out.height = rect.height * ratio;
    const context = out.getContext('2d');
    if (!context) return undefined;
    context.drawImage(canvas, rect.x * ratio, rect.y * ratio, rect.width * ratio, rect.height * ratio, 0, 0, out.width, out.height);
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
        </div>
      )}
    </div>
  );
}

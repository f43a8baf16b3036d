// One page of a PDF document: drawn on a canvas at the device pixel ratio, with pdf.js's
// selectable text layer over it, a delayed sharp redraw after zooming and drag-to-turn.

import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type Ref } from 'react';
import type { RenderTask } from 'pdfjs-dist';
import { dragTurn, isDoublePress } from './pageModel';
import { usePdfDocument } from './pdfDocument';
import { joinTextItems, makeTextLayer, pixelRatio, usePageDrawing, type PageNotice, type PreparedPage } from './pdfPageDrawing';
import { PdfPasswordPrompt } from './PdfPasswordPrompt';
import { dropSelectionAwayFromPointer } from './pointerOverText';
import { TextSelectionDrag, textBoxes } from './pdfSelection';
import type { CropRect } from './readingView';
import { getTranslations } from '../shell/translations';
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
  /** A double press on the page, including one the engine counts on as a run's fourth (sixth…) press. */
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

export const ZOOM_REDRAW_DELAY_MS = 300;
export { PDF_EMPTY_TEXT, PDF_LOAD_FAILURE_TEXT } from './pdfDocument';
export { PAGE_GIVE_UP_MS, PAGE_SLOW_NOTICE_MS, PAGE_STUCK_MS } from './pdfPageDrawing';

/** The class the text layer carries while a selection lies in it (see pdfTextLayer.css). */
export const SHOWS_SELECTION = 'showsSelection';

function insideTextLayer(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('.textLayer') !== null;
}

/** The pointer's position relative to the scroll container's box. */
function pointerIn(container: HTMLElement, event: { clientX: number; clientY: number }) {
  const box = container.getBoundingClientRect();
  return { x: event.clientX - box.left, y: event.clientY - box.top };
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
  // The page and the scale the canvas is drawn at; a page change takes the wanted scale at once.
  const [drawn, setDrawn] = useState({ pageIndex, renderScale: scale });
  if (drawn.pageIndex !== pageIndex) setDrawn({ pageIndex, renderScale: scale });

  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const textLayerRef = useRef<HTMLDivElement>(null);
  const renderTaskRef = useRef<RenderTask | null>(null);
  const nextPageRef = useRef<PreparedPage | null>(null);
  const [pageNotice, setPageNotice] = useState<PageNotice | null>(null);
  // A worker held by a page that never ends cannot be stopped but by ending it: the document is
  // then opened again with a new one (`restarts` counts these), and the pages given up on say
  // so instead of being drawn again.
  const [restarts, setRestarts] = useState(0);
  const givenUpRef = useRef({ url, pages: new Set<number>() });
  if (givenUpRef.current.url !== url) givenUpRef.current = { url, pages: new Set() };
  const dragRef = useRef({ active: false, startX: 0, startY: 0, scrollLeft: 0, scrollTop: 0 });
  // A drag that started on or beside the words selects the text between its two ends.
  const textDragRef = useRef<TextSelectionDrag | null>(null);

  const onPageChangeRef = useRef(onPageChange);
  const onTotalPagesRef = useRef(onTotalPages);
  const onFailureRef = useRef(onFailure);
  useEffect(() => {
    onPageChangeRef.current = onPageChange;
    onTotalPagesRef.current = onTotalPages;
    onFailureRef.current = onFailure;
  });

  const { doc, failure, passwordRequest, protectedRef } = usePdfDocument(url, restarts, language, {
    onTotalPages: (count) => onTotalPagesRef.current(count),
    onFailure: () => onFailureRef.current?.(),
    onOpen: () => setPageNotice(null),
    onClose: () => {
      nextPageRef.current?.cancel();
      nextPageRef.current = null;
      renderTaskRef.current?.cancel();
      renderTaskRef.current = null;
    },
  });

  // Leaving the reading screen gives the page's pixels back at once.
  useLayoutEffect(
    () => () => {
      const canvas = canvasRef.current;
      if (canvas) canvas.width = canvas.height = 0;
    },
    [],
  );

  // The text layer is the drawing's own element (a page turned to takes a new one while the old
  // one's words leave; see emptyTextLayer), kept in a box of no layout of its own.
  const textHostRef = useCallback((host: HTMLDivElement | null) => {
    if (!host) return;
    const layer = makeTextLayer();
    host.append(layer);
    textLayerRef.current = layer;
    return () => {
      // The words go with the reading screen: taken out as a whole, then given back at once.
      const shown = textLayerRef.current;
      if (shown && host.contains(shown)) textLayerRef.current = null;
      for (const child of [...host.children]) {
        child.remove();
        child.replaceChildren();
      }
    };
  }, []);

  // The text layer is painted only while a selection lies in it: its words are invisible, and
  // the engine would otherwise paint all of them again whenever anything on the page changes,
  // which for tens of thousands of words holds the page's thread a long while.
  useEffect(() => {
    const onSelection = () => {
      const layer = textLayerRef.current;
      if (!layer) return;
      const selection = document.getSelection();
      const holds = !!selection && selection.rangeCount > 0 && !selection.isCollapsed && selection.getRangeAt(0).intersectsNode(layer);
      if (layer.classList.contains(SHOWS_SELECTION) !== holds) layer.classList.toggle(SHOWS_SELECTION, holds);
    };
    document.addEventListener('selectionchange', onSelection);
    return () => document.removeEventListener('selectionchange', onSelection);
  }, []);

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

  usePageDrawing(
    doc,
    drawn,
    { containerRef, canvasRef, textLayerRef },
    { renderTaskRef, nextPageRef, givenUpRef, protectedRef, onPageTextRef: onPageChangeRef, setPageNotice, setRestarts },
  );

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
    textDragRef.current = null;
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
    const layer = textLayerRef.current;
    const textDrag =
      layer && !isDoublePress(event.detail) && insideTextLayer(event.target) ? TextSelectionDrag.begin(textBoxes(layer), event.clientX, event.clientY) : null;
    if (textDrag) {
      // The selection follows the pointer from here (see pdfSelection); the engine's own would
      // start wherever its hit test lands in the layer.
      event.preventDefault();
      window.getSelection()?.removeAllRanges();
      textDragRef.current = textDrag;
    } else if (isDoublePress(event.detail) && insideTextLayer(event.target)) {
      // A double press selects a word the engine's way (a run's third press starts anew).
      layer?.classList.add('selecting');
    } else {
      container.style.setProperty('user-select', 'none');
      container.style.setProperty('-webkit-user-select', 'none');
    }
  };

  const handleMouseMove = (event: ReactMouseEvent<HTMLDivElement>) => {
    const textDrag = textDragRef.current;
    if (textDrag) {
      event.preventDefault();
      textDrag.select(window.getSelection(), event.clientX, event.clientY);
      return;
    }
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
    if (isDoublePress(event.detail)) dropSelectionAwayFromPointer(window.getSelection(), event.clientX, event.clientY);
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
      onClick={(event) => {
        if (isDoublePress(event.detail)) onDoubleClick(event);
      }}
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
          // A sheet with no picture keeps room for its notice, which stands at its top: a sheet left
          // at the page's size would put a centred notice below the window's edge.
          className={`pdf-page-box page-sheet relative mx-auto w-fit bg-white shadow-2xl ${notice?.blank ? 'min-h-96 min-w-[min(36rem,80vw)]' : ''}`}
          style={{
            transform: pageScale !== 1 ? `scale(${pageScale})` : undefined,
            transformOrigin: 'top center',
            transition: 'transform 0.1s ease-out',
          }}
        >
          <canvas ref={canvasRef} className="block" />
          <div ref={textHostRef} className="contents" />
          {notice ? (
            <div
              role={notice.kind === 'failed' ? 'alert' : 'status'}
              data-testid={notice.kind === 'failed' ? 'pdf-page-failure' : 'pdf-page-drawing'}
              className={`pointer-events-none absolute inset-x-0 top-0 flex items-center justify-center p-8 text-center font-sans text-sm text-[#2A2A2A] ${
                notice.blank ? 'h-96' : ''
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

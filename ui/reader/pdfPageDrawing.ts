// Drawing one page of a PDF document: onto the shown canvas, with its text layer laid out
// between frames, the next page made ready unseen, and a page that takes too long, or that is
// being drawn when the web process's memory passes its limit, told and given up on.

import { useEffect, useLayoutEffect, useRef, type Dispatch, type RefObject, type SetStateAction } from 'react';
import type { PDFDocumentProxy, RenderTask, TextLayer as PdfTextLayer } from 'pdfjs-dist';
import type { TextContent } from 'pdfjs-dist/types/src/display/api';
import { loadPdfJs } from './pdfEngine';
import { canvasSize } from './pdfLimits';
import { moveInBatches, removeInBatches, textInSlices } from './textSlices';
import { onMemoryPressure } from '../shell/memoryPressure';
import { markMoment } from '../shell/timing';

/** What is said where the page would be: it is still being drawn, or it could not be. */
export interface PageNotice {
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

function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

export function joinTextItems(content: TextContent): string {
  return content.items.map((item) => ('str' in item ? item.str : '')).join(' ');
}

function isCancellation(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: string }).name === 'RenderingCancelledException';
}

export function pixelRatio(): number {
  return window.devicePixelRatio || 1;
}

/** The page after the one shown, made ready while the reader looks at the current one. */
export interface PreparedPage {
  index: number;
  renderScale: number;
  ratio: number;
  text: Promise<TextContent>;
  /** The page drawn at that zoom into a canvas that is not shown; null if it could not be. */
  drawing: Promise<HTMLCanvasElement | null>;
  /** Its drawing has not ended yet. */
  isDrawing: () => boolean;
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
  let drawn = false;
  void drawing.then(() => {
    drawn = true;
  });
  return {
    index,
    renderScale,
    ratio,
    text,
    drawing,
    isDrawing: () => !drawn,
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

/** The class of a page's text layer. */
export const TEXT_LAYER_CLASS = 'textLayer';

/** A page's text layer, empty. */
export function makeTextLayer(): HTMLDivElement {
  const layer = document.createElement('div');
  layer.className = TEXT_LAYER_CLASS;
  Object.assign(layer.style, { position: 'absolute', inset: '0', overflow: 'hidden', lineHeight: '1.0' });
  return layer;
}

/**
 * Empties the page's text layer: an empty one takes its place at once, and the one that held the
 * words leaves a few batches a frame (see removeInBatches), out of view under the page and out of
 * reach of the pointer meanwhile. Its class stays: a change of it would style all its words anew.
 * Returns the layer now in place.
 */
export function emptyTextLayer(layerRef: RefObject<HTMLDivElement | null>): HTMLDivElement | null {
  const layer = layerRef.current;
  if (!layer?.firstChild) return layer;
  if (!layer.parentNode) {
    layer.replaceChildren();
    return layer;
  }
  const fresh = makeTextLayer();
  fresh.setAttribute('style', layer.getAttribute('style') ?? '');
  fresh.dir = layer.dir;
  // The new layer comes first, the one found by the page's own queries.
  layer.before(fresh);
  layerRef.current = fresh;
  // A selection in the words leaving goes with them.
  const selection = layer.ownerDocument.getSelection();
  if (selection && selection.rangeCount > 0 && selection.getRangeAt(0).intersectsNode(layer)) selection.removeAllRanges();
  layer.style.zIndex = '-1';
  layer.style.opacity = '0';
  // Layers left in quick turns leave one after another, not all in the same frames.
  leaving = leaving.then(() => removeInBatches(layer));
  return fresh;
}
let leaving = Promise.resolve();

/** The elements a page is drawn into. */
export interface PageSurface {
  containerRef: RefObject<HTMLDivElement | null>;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  textLayerRef: RefObject<HTMLDivElement | null>;
}

export interface PageDrawingState {
  renderTaskRef: RefObject<RenderTask | null>;
  nextPageRef: RefObject<PreparedPage | null>;
  /** The pages of this opening given up on, which are not drawn again. */
  givenUpRef: RefObject<{ url: string; pages: Set<number> }>;
  protectedRef: RefObject<boolean>;
  onPageTextRef: RefObject<(text: string) => void>;
  setPageNotice: Dispatch<SetStateAction<PageNotice | null>>;
  /** Ends the document's worker, held by a page that never ends, and opens the document again. */
  setRestarts: Dispatch<SetStateAction<number>>;
}

/** Draws the page at the scale given whenever either changes, the document being open. */
export function usePageDrawing(doc: PDFDocumentProxy | null, drawn: { pageIndex: number; renderScale: number }, surface: PageSurface, state: PageDrawingState) {
  const { containerRef, canvasRef, textLayerRef } = surface;
  const { renderTaskRef, nextPageRef, givenUpRef, protectedRef, onPageTextRef, setPageNotice, setRestarts } = state;
  const drawingRef = useRef(0);
  // The page whose picture the canvas holds, if any.
  const shownPageRef = useRef<number | null>(null);
  // Gives up on the page being drawn, while one is (until its canvas and text layer are complete).
  const giveUpRef = useRef<((why: string) => void) | null>(null);

  // Told that the web process's memory has passed its limit: the page being drawn, or else the
  // page being made ready ahead, is what allocates, in the worker; it is given up on at once and
  // the worker ended (a protected document too: its password is asked again, rather than leave the
  // worker to allocate). With nothing being drawn, nothing is done.
  useEffect(
    () =>
      onMemoryPressure(() => {
        const why = 'was being drawn when the memory of the web process passed its limit';
        if (giveUpRef.current) {
          giveUpRef.current(why);
          return;
        }
        const ahead = nextPageRef.current;
        if (!ahead?.isDrawing()) return;
        nextPageRef.current = null;
        ahead.cancel();
        givenUpRef.current.pages.add(ahead.index);
        console.error('Error rendering page:', new Error(`page ${ahead.index + 1} ${why}`));
        setRestarts((n) => n + 1);
      }),
    [givenUpRef, nextPageRef, setRestarts],
  );

  // Drawing: only the newest drawing may touch the canvas, the text layer and the page text.
  // It starts in the commit of a page change, so that a page made ready ahead is copied in before
  // the engine paints again, and the turn shows in one frame.
  useLayoutEffect(() => {
    if (!doc) return;
    const drawing = ++drawingRef.current;
    // A drawing given up on touches the page no more.
    let abandoned = false;
    const isCurrent = () => drawingRef.current === drawing && !abandoned;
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
      emptyTextLayer(textLayerRef);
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
    // again with a new one (a protected document is left as it is, unless `always`: it would ask
    // again).
    const endStuckWorker = (always = false) => {
      if (always || !protectedRef.current) setRestarts((n) => n + 1);
    };
    // Giving up: the page says so, is not drawn again in this opening, and its work ends.
    const giveUp = (why: string, always: boolean) => {
      if (!isCurrent()) return;
      abandoned = true;
      finished = true;
      if (giveUpRef.current === onPressure) giveUpRef.current = null;
      clearTimeout(slowTimer);
      clearTimeout(giveUpTimer);
      givenUp.add(pageIndex);
      console.error('Error rendering page:', new Error(`page ${pageIndex + 1} ${why}`));
      renderTaskRef.current?.cancel();
      renderTaskRef.current = null;
      textLayer?.cancel();
      clearPage();
      setPageNotice({ pageIndex, kind: 'failed', blank: true });
      containerRef.current?.setAttribute('data-drawn', String(pageIndex));
      endStuckWorker(always);
    };
    const onPressure = (why: string) => giveUp(why, true);
    giveUpRef.current = onPressure;
    // A page still unfinished after PAGE_GIVE_UP_MS is given up on.
    const giveUpTimer = window.setTimeout(() => {
      if (!finished) giveUp(`was still being drawn after ${PAGE_GIVE_UP_MS} ms`, false);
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
        if (!canvas || !textLayerRef.current) return;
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
        onPageTextRef.current(content ? joinTextItems(content) : '');

        const layer = emptyTextLayer(textLayerRef);
        if (!layer) return;
        layer.style.width = `${size.cssWidth}px`;
        layer.style.height = `${size.cssHeight}px`;
        // Each word carries its own direction. The layer's own is fixed: under `auto` the engine
        // looks for the layer's direction again through all its words at each word added, as
        // every one of them has a direction of its own to be skipped.
        layer.dir = 'ltr';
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
            // A page given up on in this opening is not made ready either.
            if (isCurrent() && !givenUp.has(pageIndex + 1)) nextPageRef.current = prepareNextPage(doc, pageIndex + 1, drawn.renderScale, ratio);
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
        if (giveUpRef.current === onPressure) giveUpRef.current = null;
        clearTimeout(slowTimer);
        clearTimeout(giveUpTimer);
      }
    })();
    return () => {
      // Whatever this drawing still has to do is superseded; a page left long unfinished may be
      // holding the worker, which then ends.
      drawingRef.current += 1;
      if (giveUpRef.current === onPressure) giveUpRef.current = null;
      clearTimeout(slowTimer);
      clearTimeout(giveUpTimer);
      if (!finished && performance.now() - startedAt > PAGE_STUCK_MS) endStuckWorker();
      textLayer?.cancel();
      taken?.cancel();
      cancelAnimationFrame(paintFrame);
      clearTimeout(prepareTimer);
    };
    // The refs and setters are the view's own, the same on every render.
  }, [
    doc,
    drawn.pageIndex,
    drawn.renderScale,
    canvasRef,
    containerRef,
    givenUpRef,
    nextPageRef,
    onPageTextRef,
    protectedRef,
    renderTaskRef,
    setPageNotice,
    setRestarts,
    textLayerRef,
  ]);
}

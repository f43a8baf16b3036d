// The reading screen: one book shown with the view that suits its kind, with paging, zoom,
// fullscreen, the magnifier, progress saving and the places where the AI companions attach.

import { startTransition, useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { LibraryBook } from '../shell/bookModel';
import { useSettings } from '../shell/settings';
import { TitleBar } from '../shell/TitleBar';
import { MagnifierLens } from './MagnifierLens';
import { isRightToLeft } from '../shell/isRightToLeft';
import {
  AlchemistPanel,
  ARCHIVIST_PANEL_WIDTH,
  ArchivistMount,
  CartographerMount,
  PageNotReadyError,
  SketchViewer,
  useAlchemist,
  type CartographerMapData,
} from '../companions/ReaderCompanions';
import { bookView, openingPlace } from './bookViews';
import { INITIAL_SCALE, RESET_SCALE, cartographerContextId, indexFromPageNumber } from './pageModel';
import { useReaderKeys } from './readerKeys';
import { PagingZone, ReaderToolbar } from './ReaderToolbar';
import { useFullscreenLook } from './readerFullscreen';
import { useProgressSaving } from './useProgressSaving';
import type { ReadingPlace, ReadingViewHandle } from './readingView';

export interface ReaderViewProps {
  book: LibraryBook;
  onClose: () => void;
  onPageChange: (text: string) => void;
}

export { PICTURE_FAILURE_TEXT } from './PictureBookView';
export { NOT_UTF8_NOTICE } from './TextView';

// Every opening hands over a fresh copy of the record, so each copy gets its own screen: no
// state, timer or save of one opening can reach another, even for the same book.
const openings = new WeakMap<LibraryBook, number>();
let openingCounter = 0;

function openingKey(book: LibraryBook): string {
  let opening = openings.get(book);
  if (opening === undefined) {
    openingCounter += 1;
    opening = openingCounter;
    openings.set(book, opening);
  }
  return `${book.id}#${opening}`;
}

/** The reading screen. Each opening of a book mounts a fresh screen. */
export function ReaderView(props: ReaderViewProps) {
  return <ReadingScreen key={openingKey(props.book)} {...props} />;
}

function ReadingScreen({ book, onClose, onPageChange }: ReaderViewProps) {
  const { aiEnabled, alchemistLanguage } = useSettings();
  const { View, offer } = bookView(book.type);

  // The place the view shows, as it last told it; the screen opens at the stored one.
  const [initialPlace] = useState(() => openingPlace(book));
  const [place, setPlace] = useState(initialPlace);
  const pageIndex = place.index;
  const totalPages = place.total;
  // Once the view has counted every page the Archivist may run; a later estimate (a new layout)
  // does not stop it again.
  const [pagesKnown, setPagesKnown] = useState(initialPlace.count === 'exact');
  const [scale, setScale] = useState(INITIAL_SCALE);
  const [pageText, setPageText] = useState('');
  const [lensActive, setLensActive] = useState(false);
  const [cartographerVisible, setCartographerVisible] = useState(false);
  const [archivistVisible, setArchivistVisible] = useState(false);
  const [cartographerMaps, setCartographerMaps] = useState<ReadonlyMap<number, CartographerMapData>>(() => new Map());
  // The book's page progression: a right-to-left book turns forward to the left.
  const [pageDirection, setPageDirection] = useState<'ltr' | 'rtl'>('ltr');
  const rtl = pageDirection === 'rtl';

  const rootRef = useRef<HTMLDivElement>(null);
  const pageAreaRef = useRef<HTMLDivElement>(null);
  // The open Archivist panel takes its side of the window from the page, so that no text of the
  // book lies under it. An EPUB is then laid out again as in a narrower window.
  const archivistSide = archivistVisible ? (isRightToLeft(alchemistLanguage) ? 'left' : 'right') : null;
  const archivistSideShown = useRef(archivistSide);
  useEffect(() => {
    if (archivistSideShown.current === archivistSide) return;
    archivistSideShown.current = archivistSide;
    // Views that size themselves on window resizes are told at once.
    window.dispatchEvent(new Event('resize'));
  }, [archivistSide]);
  const wrapperRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<ReadingViewHandle>(null);
  // The Alchemist cuts regions out of the view's bitmap: the page (through the handle) or the picture.
  const pictureRef = useMemo<RefObject<HTMLImageElement | null>>(
    () => ({
      get current() {
        return viewRef.current?.picture() ?? null;
      },
    }),
    [],
  );
  const alchemist = useAlchemist({ aiEnabled, language: alchemistLanguage, type: book.type, pageIndex, pageText, rootRef, pdfRef: viewRef, pictureRef });
  const { snipMode, snipRect, alchemistVisible, setAlchemistVisible, startSnip, disarmSnip } = alchemist;

  const onPageChangeRef = useRef(onPageChange);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onPageChangeRef.current = onPageChange;
    onCloseRef.current = onClose;
  });

  // Progress: saved a moment after each change of place.
  const { flush: flushProgress, haltForGood: handleViewFailure } = useProgressSaving(book.id, pageIndex, totalPages);

  const closingRef = useRef(false);
  const closeBook = useCallback(async () => {
    if (closingRef.current) return;
    closingRef.current = true;
    await flushProgress();
    onCloseRef.current();
  }, [flushProgress]);

  const reportPageText = useCallback((text: string) => {
    setPageText(text);
    onPageChangeRef.current(text);
  }, []);

  const handleRelocated = useCallback((next: ReadingPlace) => {
    setPlace((shown) => (shown.index === next.index && shown.total === next.total && shown.count === next.count ? shown : next));
    if (next.count === 'exact') setPagesKnown(true);
  }, []);

  // ---- paging ----
  const goNext = useCallback(() => viewRef.current?.next(), []);
  const goPrev = useCallback(() => viewRef.current?.prev(), []);
  const goTo = useCallback((index: number) => viewRef.current?.goTo(index), []);

  const playTurn = (direction: 'right' | 'left') => {
    const wrapper = wrapperRef.current;
    if (!wrapper) return;
    wrapper.classList.remove('animate-slide-in-right', 'animate-slide-in-left');
    void wrapper.offsetWidth; // restart the animation
    wrapper.classList.add(direction === 'right' ? 'animate-slide-in-right' : 'animate-slide-in-left');
  };

  const turnNext = useCallback(() => {
    playTurn(rtl ? 'left' : 'right');
    goNext();
  }, [goNext, rtl]);

  const turnPrev = useCallback(() => {
    playTurn(rtl ? 'right' : 'left');
    goPrev();
  }, [goPrev, rtl]);

  const handleViewTurn = useCallback((forward: boolean) => (forward ? turnNext() : turnPrev()), [turnNext, turnPrev]);

  // ---- fullscreen ----
  // Entering fullscreen sets the zoom back to its reset step.
  const [isFullscreen, toggleFullscreen] = useFullscreenLook(rootRef, () => setScale(RESET_SCALE));

  // ---- keys ----
  // The lens magnifies a bitmap of the page: a PDF page's canvas or a picture. An EPUB's pages
  // (in frames that take the pointer) and a text sheet have none, so there it is not armed.
  useReaderKeys({
    snipArmed: snipMode,
    alchemistVisible,
    lensActive,
    sketchShown: !!alchemist.sketch,
    lensCanMagnify: offer.magnify,
    disarmSnip,
    hideAlchemist: () => setAlchemistVisible(false),
    setLensActive,
  });

  // ---- companions' hand-over points ----
  const getPageContent = useCallback(async (pageNumber: number): Promise<string> => {
    const view = viewRef.current;
    if (!view) throw new PageNotReadyError(pageNumber);
    return view.pageText(pageNumber);
  }, []);

  const onNavigate = useCallback((pageNumber: number) => goTo(indexFromPageNumber(pageNumber)), [goTo]);

  const findQuoteInPage = useCallback((quote: string) => {
    if (!quote) return;
    const find = (window as Window & { find?: (...args: unknown[]) => boolean }).find;
    const search = (text: string) => (find ? find.call(window, text, false, false, true, false, true, false) : false);
    if (search(quote)) return;
    if (search(quote.split(' ').slice(0, 5).join(' '))) return;
    console.log('Could not find exact text location:', quote);
  }, []);

  // A map is filed under the page that was shown when the Cartographer was handed this callback.
  const cacheCartographerMap = useMemo(() => {
    const page = pageIndex;
    return (nodes: unknown[], edges: unknown[]) => {
      setCartographerMaps((maps) => new Map(maps).set(page, { nodes, edges }));
    };
  }, [pageIndex]);

  const showTitleBar = !isFullscreen && !snipMode;
  // The closed companions draw nothing: they join the screen after its first drawing, so that the
  // task that draws the book's first screen does not also set them up. One opened before then
  // joins at once.
  const afterFirstDrawing = useAfterFirstDrawing();
  const companionsMounted = afterFirstDrawing || cartographerVisible || archivistVisible || !!alchemist.sketch;

  return (
    <div
      ref={rootRef}
      data-testid="reader-view"
      data-enter
      className={`fixed inset-0 h-full flex flex-col bg-[#F7F5F0] dark:bg-[#141212] animate-fade-in-up select-none ${snipMode ? 'cursor-crosshair' : ''}`}
      onPointerDown={alchemist.handleSnipDown}
      onPointerMove={alchemist.handleSnipMove}
      onPointerUp={() => void alchemist.finishSnip()}
    >
      {snipMode ? (
        <div className="fixed inset-0 z-[1000] bg-black/10 cursor-crosshair" data-testid="snip-overlay">
          {snipRect ? (
            <div
              className="absolute border-2 border-[#C5A065] bg-[#C5A065]/20"
              style={{ left: snipRect.x, top: snipRect.y, width: snipRect.w, height: snipRect.h }}
            />
          ) : null}
        </div>
      ) : null}

      {showTitleBar ? (
        <TitleBar>
          <span dir="auto" className="block max-w-[400px] truncate text-center text-xs font-bold uppercase tracking-[0.2em] opacity-80">
            {book.title}
          </span>
        </TitleBar>
      ) : null}
      {/* The title bar's room stays while the snip is armed, so the page does not move under the pointer. */}
      {!isFullscreen ? <div className="h-10 shrink-0" /> : null}

      <div
        ref={pageAreaRef}
        data-archivist-side={archivistSide ?? undefined}
        className={`relative flex-1 min-h-0 bg-[#333] overflow-hidden ${lensActive ? 'cursor-none' : ''}`}
        style={
          archivistSide === 'left' ? { marginLeft: ARCHIVIST_PANEL_WIDTH } : archivistSide === 'right' ? { marginRight: ARCHIVIST_PANEL_WIDTH } : undefined
        }
        onMouseUp={() => {
          if (!snipMode) alchemist.captureSelection();
        }}
      >
        <MagnifierLens isActive={lensActive} containerRef={pageAreaRef} zoomLevel={1.5} lensSize={280} />
        {!snipMode ? (
          <>
            <PagingZone side="left" forward={rtl} onTurn={rtl ? turnNext : turnPrev} />
            <PagingZone side="right" forward={!rtl} onTurn={rtl ? turnPrev : turnNext} />
          </>
        ) : null}
        <div ref={wrapperRef} data-page-turn className="h-full w-full animate-slide-in-right">
          <View
            ref={viewRef}
            book={book}
            initial={initialPlace}
            scale={scale}
            isFullscreen={isFullscreen}
            language={alchemistLanguage}
            snipArmed={snipMode}
            alchemist={alchemist}
            onRelocated={handleRelocated}
            onPageText={reportPageText}
            onFailure={handleViewFailure}
            onDirection={setPageDirection}
            onTurn={handleViewTurn}
          />
        </div>
        {snipMode ? (
          <div className="absolute bottom-8 left-1/2 -translate-x-1/2 z-[1001] rounded-full bg-[#2A2A2A] px-4 py-2 text-xs font-bold uppercase text-white pointer-events-none">
            Drag to Select Region
          </div>
        ) : null}
      </div>

      {!snipMode ? (
        <ReaderToolbar
          offer={offer}
          aiEnabled={aiEnabled}
          place={place}
          rtl={rtl}
          onTurnNext={turnNext}
          onTurnPrev={turnPrev}
          onGoTo={goTo}
          lensActive={lensActive}
          onToggleLens={() => setLensActive((on) => !on)}
          scale={scale}
          onScale={setScale}
          isFullscreen={isFullscreen}
          onToggleFullscreen={() => void toggleFullscreen()}
          onAlchemist={startSnip}
          onCartographer={() => setCartographerVisible(true)}
          onArchivist={() => setArchivistVisible(true)}
        />
      ) : null}

      <AlchemistPanel
        selectedText={alchemist.selectedText}
        analyzedImage={alchemist.analyzedImage}
        onCloseBook={() => void closeBook()}
        onExplain={() => void alchemist.explainSelection()}
        onSketch={() => void alchemist.handleSketch()}
        onVerify={() => void alchemist.handleVerify()}
        explanation={alchemist.marginaliaContent}
        groundingMetadata={alchemist.groundingMetadata}
        isLoading={alchemist.isLoading}
        loadingMessage={alchemist.loadingMessage}
        isVisible={alchemistVisible}
        subjectNumber={alchemist.subjectNumber}
        leftInset={archivistVisible && isRightToLeft(alchemistLanguage) ? ARCHIVIST_PANEL_WIDTH : 0}
      />
      {companionsMounted ? (
        <>
          <CartographerMount
            isVisible={cartographerVisible}
            onClose={() => setCartographerVisible(false)}
            textContext={pageText}
            contextId={cartographerContextId(book.id, pageIndex)}
            onNodeClick={findQuoteInPage}
            cachedData={cartographerMaps.get(pageIndex)}
            onCacheUpdate={cacheCartographerMap}
          />
          <SketchViewer isVisible={!!alchemist.sketch} onClose={alchemist.closeSketch} sketch={alchemist.sketch} />
          <ArchivistMount
            isVisible={archivistVisible}
            onClose={() => setArchivistVisible(false)}
            bookId={book.id}
            bookTitle={book.title}
            currentPageNumber={pageIndex + 1}
            totalPages={pagesKnown ? totalPages : 0}
            getPageContent={getPageContent}
            onNavigate={onNavigate}
          />
        </>
      ) : null}
    </div>
  );
}

/**
 * False on the first drawing, true from the next: the change is rendered as a transition, which
 * the engine of the interface renders in a task of its own after the one that drew the screen.
 */
function useAfterFirstDrawing(): boolean {
  const [drawn, setDrawn] = useState(false);
  useEffect(() => startTransition(() => setDrawn(true)), []);
  return drawn;
}

// What the reading screen knows of the view of a book, whatever its kind: one handle to page and
// read it by, one report of the place it shows, and what the toolbar offers for it.

import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import type Contents from 'epubjs/types/contents';
import type { LibraryBook } from '../shell/bookModel';
import { applyReportedPageCount, clampPageIndex } from './pageModel';

/** A region of the page shown, in the page's own layout pixels. */
export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The place a view shows: a 0-based page of a count, and how sure that count is. */
export interface ReadingPlace {
  index: number;
  total: number;
  /** 'estimate' while the pages are still being counted; 'unknown' before any count was told. */
  count: 'exact' | 'estimate' | 'unknown';
}

export interface ReadingViewHandle {
  next(): void;
  prev(): void;
  /** Goes to a 0-based page; a view that cannot hold it stops at its last page or stays. */
  goTo(index: number): void;
  /**
   * The text of a 1-based page for the companions. A page that has no text to give yet (the
   * document still loading, the pages still being counted) throws PageNotReadyError.
   */
  pageText(pageNumber: number): Promise<string>;
  /** A region of the page shown as a JPEG data URL, when the view draws its page as a bitmap. */
  crop(rect: CropRect): Promise<string | undefined>;
  /** The picture shown, for a view that shows one. */
  picture(): HTMLImageElement | null;
}

/** What the reading screen offers around a view of this kind. */
export interface ViewOffer {
  /** Turning buttons, the page box and the lens button. */
  paging: boolean;
  /** Zoom steps; the view draws at the screen's scale. */
  zoom: boolean;
  /** The lens can magnify the page: the view shows a bitmap (a canvas or a picture). */
  magnify: boolean;
  /** A region of the page can be snipped for the Alchemist. */
  snip: boolean;
  /** The turning buttons stop at the first and the last page (a view that counts as it goes never does). */
  stopsAtEnds: boolean;
}

/** The Alchemist's entry points that a view hands its own gestures to. */
export interface ViewAlchemist {
  analyzePage: () => void;
  startSnip: () => void;
  captureEpubSelection: (cfiRange: string, contents: Contents) => void;
  analyzePicture: (address: string) => Promise<void>;
}

export interface ReadingViewProps {
  book: LibraryBook;
  /** The place the screen opened at, before the view has told one. */
  initial: ReadingPlace;
  scale: number;
  isFullscreen: boolean;
  language: string;
  snipArmed: boolean;
  alchemist: ViewAlchemist;
  /** Told the place shown whenever it changes. */
  onRelocated: (place: ReadingPlace) => void;
  /** Told the text of the page shown, for the companions. */
  onPageText: (text: string) => void;
  /** Told once when the book cannot be shown. */
  onFailure: () => void;
  /** Told the book's page progression. */
  onDirection: (direction: 'ltr' | 'rtl') => void;
  /** A turn asked for by the view's own gesture, played as a turn by the screen. */
  onTurn: (forward: boolean) => void;
  ref?: Ref<ReadingViewHandle>;
}

/**
 * The place of a view whose pages the screen counts itself (all kinds but EPUB): the page shown
 * and the count, told to the screen on every change; a count reported by the document replaces
 * the stored one.
 */
export function usePagedPlace(initial: ReadingPlace, onRelocated: (place: ReadingPlace) => void) {
  const [place, setPlace] = useState({ index: initial.index, total: initial.total });
  const onRelocatedRef = useRef(onRelocated);
  useEffect(() => {
    onRelocatedRef.current = onRelocated;
  });
  useEffect(() => {
    onRelocatedRef.current({ index: place.index, total: place.total, count: 'exact' });
  }, [place.index, place.total]);

  const next = useCallback(() => setPlace((p) => (p.index < p.total - 1 ? { ...p, index: p.index + 1 } : p)), []);
  const prev = useCallback(() => setPlace((p) => (p.index > 0 ? { ...p, index: p.index - 1 } : p)), []);
  const goTo = useCallback((index: number) => setPlace((p) => ({ ...p, index: clampPageIndex(index, p.total) })), []);
  const reportCount = useCallback((count: number) => {
    setPlace((p) => {
      const reported = applyReportedPageCount(p.index, count);
      return reported ? { index: reported.pageIndex, total: reported.totalPages } : p;
    });
  }, []);
  return { index: place.index, total: place.total, next, prev, goTo, reportCount };
}

/** The handle of a view with paged places: its paging, and the page text and bitmap it is given. */
export function usePagedHandle(
  ref: Ref<ReadingViewHandle> | undefined,
  paging: { next: () => void; prev: () => void; goTo: (index: number) => void },
  reading: Pick<ReadingViewHandle, 'pageText'> & Partial<Pick<ReadingViewHandle, 'crop' | 'picture'>>,
) {
  const readingRef = useRef(reading);
  readingRef.current = reading;
  const { next, prev, goTo } = paging;
  useImperativeHandle(
    ref,
    () => ({
      next,
      prev,
      goTo,
      pageText: (pageNumber: number) => readingRef.current.pageText(pageNumber),
      crop: (rect: CropRect) => readingRef.current.crop?.(rect) ?? Promise.resolve(undefined),
      picture: () => readingRef.current.picture?.() ?? null,
    }),
    [next, prev, goTo],
  );
}

// One opening of an EPUB book in a container: epub.js's book and rendition, the page numbers
// counted as the sections are laid out, the place kept in local storage, and the moves the
// reader makes. Everything it holds ends with close().

import ePub from 'epubjs';
import type Book from 'epubjs/types/book';
import type Rendition from 'epubjs/types/rendition';
import type { Location } from 'epubjs/types/rendition';
import type Contents from 'epubjs/types/contents';
import type { RefObject } from 'react';
import { guardSectionDocument } from './sectionGuard';
import { bytesFingerprint, loadPlace, loadPositions, loadScreenCounts, pageInCount, savePlace, savePositions, saveScreenCounts } from './epubPlace';
import { EpubPageNumbers, screenOfSection } from './epubPages';
import { countSectionScreens } from './epubCounting';
import { EpubPageTexts } from './epubPageTexts';
import { prepareEpub, type PreparedBook } from './epubPrepare';
import { LOCATION_CHARS, generatePositions, sectionChars } from './epubPositions';
import {
  EPUB_OPEN_TIMEOUT_MS,
  GuardedSectionView,
  THEME,
  columnsPerScreen,
  displayWithin,
  locationText,
  onPictureDoubleClick,
  placeOf,
  screenHolds,
  screenOfLocation,
  settledLocation,
  turnToSectionScreen,
  withTimeout,
} from './epubRendition';

export const EPUB_LOAD_FAILURE_TEXT = 'This EPUB could not be opened. The file may be damaged or not an EPUB.';

/** What the opening tells the view; read at each telling, so the newest callbacks are told. */
export interface EpubEvents {
  onPageChange: (text: string) => void;
  onRelocated: (location: Location) => void;
  onSelection?: (cfiRange: string, contents: Contents) => void;
  onImageClick?: (address: string) => void;
  onPosition?: (index: number, count: number, counted: boolean) => void;
  onFailure?: () => void;
  onDirection?: (direction: 'ltr' | 'rtl') => void;
}

export interface EpubOpening {
  url: string;
  /** Names the book's kept place and positions in local storage; none: nothing is kept. */
  placeKey?: string;
  /** The page to show (0-based) and the count it was counted in. */
  initialIndex: number;
  initialTotal: number;
}

export interface EpubSession {
  next(): void;
  prev(): void;
  goTo(index: number): void;
  getPageText(pageNumber: number): Promise<string | null>;
  close(): void;
}

export function openEpubSession(
  container: HTMLElement,
  { url, placeKey, initialIndex, initialTotal }: EpubOpening,
  events: RefObject<EpubEvents>,
  setFailure: (text: string | null) => void,
): EpubSession {
  let gone = false;
  let failed = false;
  let book: Book | null = null;
  let rendition: Rendition | null = null;
  let prepared: PreparedBook | null = null;
  const key = placeKey;
  // The book is drawn hidden until its first page is the place it was left at.
  let placed = false;
  // A jump asked for before the place is shown, made once it is.
  let pendingIndex: number | null = null;
  let jump: ((index: number) => void) | null = null;
  let pageTexts: EpubPageTexts | null = null;
  // The page number the box shows: the stored one until a place is reported.
  let boxPage = Math.max(0, Math.trunc(initialIndex));
  let numbers: EpubPageNumbers | null = null;
  let fingerprint = '';
  // The size the pages are counted at, and the count in progress (a newer one stops it).
  let layout = '';
  let countRun = 0;
  let countTimer: ReturnType<typeof setTimeout> | undefined;
  // While the view turns to a wanted screen unseen, its moves are not the reader's.
  let quiet = false;
  // The reader's place: the start of the screen they came to. It stays while it is on the screen
  // shown, and a new layout shows the screen that holds it, so that however often the size
  // changes (a panel opened and closed, the window resized), the text they were at stays in view.
  let readerPlace: string | null = null;
  // Transparent, not hidden: epub.js makes its own frames visible when they have loaded.
  container.style.opacity = '0';
  setFailure(null);

  const fail = (error: unknown) => {
    if (gone || failed) return;
    failed = true;
    console.error('Failed to open epub:', error);
    setFailure(EPUB_LOAD_FAILURE_TEXT);
    events.current.onFailure?.();
  };

  const layoutOf = () => {
    const box = container.getBoundingClientRect();
    return { width: Math.round(box.width), height: Math.round(box.height) };
  };

  // The page of a location: the screen of its section, after the screens of the sections before.
  const reportPosition = (location: Location | undefined) => {
    if (!numbers || !rendition) return;
    const place = screenOfLocation(rendition, location);
    if (!place) return;
    // The section shown is counted by being laid out.
    if (numbers.setScreens(place.index, place.screens)) keepCounts();
    boxPage = numbers.pageOf(place.index, place.screen);
    events.current.onPosition?.(boxPage, numbers.total(), numbers.counted());
  };

  // The page shown again after the numbers changed (a count made, the characters known).
  const refresh = () => {
    if (gone || quiet || !placed || !rendition) return;
    const location = rendition.location as Location | undefined;
    reportPosition(location);
    const kept = key ? placeOf(location, boxPage, layout, readerPlace) : null;
    if (key && kept) savePlace(key, kept);
  };

  // The counts are kept with the size they were made at, so that reopening there has them at
  // once (a count cut short by closing the book goes on from where it was).
  const keepCounts = () => {
    if (key && numbers) saveScreenCounts(key, fingerprint, layout, numbers.screenCounts());
  };

  const startCounting = () => {
    const opened = book;
    const counting = numbers;
    if (!opened || !counting || counting.counted() || gone) return;
    const run = ++countRun;
    const size = layoutOf();
    if (size.width < 1 || size.height < 1) return;
    countSectionScreens(
      opened,
      counting,
      size,
      () => gone || run !== countRun,
      () => {
        keepCounts();
        refresh();
      },
    ).catch((error: unknown) => {
      if (!gone) console.warn('Could not count the pages of the EPUB:', error);
    });
  };

  // A new size lays the pages out anew: the counts of the old one no longer hold.
  const relayout = () => {
    if (!numbers) return;
    const size = layoutOf();
    const next = `${size.width}x${size.height}`;
    if (next === layout) return;
    layout = next;
    countRun++;
    numbers.resetScreens();
    const kept = key ? loadScreenCounts(key, fingerprint, layout) : null;
    if (kept) numbers.restoreScreens(kept);
    clearTimeout(countTimer);
    // Before the place is shown, showing it starts the count.
    if (placed) countTimer = setTimeout(startCounting, 300);
  };

  // Each section's characters, from the positions: the measure of the sections not counted yet.
  const applyPositions = (opened: Book, positions: string[]) => {
    opened.locations.load(positions as never);
    numbers?.setChars(sectionChars(positions));
    return positions.length > 0;
  };

  const generateLocations = async (opened: Book) => {
    const generated = await generatePositions(opened, () => gone);
    if (gone || !applyPositions(opened, generated)) return false;
    if (key) savePositions(key, fingerprint, generated);
    return true;
  };

  const show = (shown: Rendition, target: string | number | undefined) => displayWithin(shown, target, EPUB_OPEN_TIMEOUT_MS);

  const turnToScreen = (shown: Rendition, index: number, screen: number) => turnToSectionScreen(shown, index, screen, () => gone);

  // Goes to a 0-based page and reports it once it is shown.
  const jumpTo = async (page: number) => {
    const shown = rendition;
    const at = numbers?.locate(page);
    if (!shown || !at) return;
    quiet = true;
    try {
      await show(shown, at.index);
      await turnToScreen(shown, at.index, at.screen);
    } finally {
      quiet = false;
    }
    if (gone) return;
    const current = settledLocation(shown);
    if (current?.start) shown.emit('relocated', current);
  };

  void (async () => {
    let bytes: ArrayBuffer;
    try {
      const response = await fetch(url);
      bytes = await response.arrayBuffer();
    } catch (error) {
      console.error('Failed to load epub blob:', error);
      fail(error);
      return;
    }
    if (gone) return;
    try {
      // Positions depend on the bytes and on how many characters each one spans.
      fingerprint = `${bytesFingerprint(bytes)}-${LOCATION_CHARS}`;
      // The book is read through our own layer (epubPrepare.ts), not from the archive by epub.js.
      const layer = await prepareEpub(bytes);
      if (gone) {
        layer.destroy();
        return;
      }
      prepared = layer;
      book = (ePub as unknown as (url: string, options: object) => Book)(layer.opfUrl, {
        openAs: 'opf',
        requestMethod: (url: string, type?: string) => layer.request(url, type),
        replacements: 'none',
      });
      // epub.js reports a book it cannot open (empty, cut short, not a zip) only as an event.
      const openFailed = new Promise<never>((_, reject) => {
        book?.on('openFailed', reject);
      });
      openFailed.catch(() => undefined);
      book.spine.hooks.content.register((doc: Document) => guardSectionDocument(doc));
      const shown = book.renderTo(container, {
        width: '100%',
        height: '100%',
        flow: 'paginated',
        manager: 'default',
        view: GuardedSectionView,
        // The frames keep "allow-same-origin" and get "allow-scripts" only because this engine
        // drops the page's own listeners (selection, picture double-click) in frames without
        // it; the app page's policy (which the frames inherit) and the section guard keep every
        // script of the book from running.
        allowScriptedContent: true,
        defaultDirection: layer.direction,
      });
      rendition = shown;
      // After a resize epub.js shows the screen holding the start of the one it showed, which at
      // another width can be the screen before the reader's text: it shows the reader's place.
      // (epub.js takes this method up once the book is open, so it is replaced before.)
      const resized = shown as unknown as { onResized: (size: unknown, cfi?: string) => void };
      const showAfterResize = resized.onResized.bind(shown);
      resized.onResized = (size, cfi) => showAfterResize(size, cfi ?? readerPlace ?? undefined);
      // The numbers follow the size from the first, a panel opened while the book opens included.
      shown.on('resized', relayout);

      shown.on('relocated', (location: Location) => {
        // Until the place is shown, and while a jump turns unseen, the moves are not the reader's.
        if (!placed || quiet) return;
        events.current.onRelocated(location);
        if (!screenHolds(location, readerPlace)) readerPlace = location.start?.cfi ?? null;
        reportPosition(location);
        const kept = key ? placeOf(location, boxPage, layout, readerPlace) : null;
        if (key && kept) savePlace(key, kept);
        let text: string;
        try {
          text = locationText(shown, location);
        } catch (error) {
          console.warn('Could not extract text from EPUB range', error);
          return;
        }
        events.current.onPageChange(text);
      });
      shown.on('selected', (cfiRange: string, contents: Contents) => {
        events.current.onSelection?.(cfiRange, contents);
      });
      onPictureDoubleClick(shown, (address) => events.current.onImageClick?.(address));
      shown.themes.default(THEME);
      const opened = book;
      await withTimeout(Promise.race([opened.opened, openFailed]), EPUB_OPEN_TIMEOUT_MS);
      if (gone) return;
      events.current.onDirection?.(layer.direction);

      const linear: boolean[] = [];
      opened.spine.each((section: { linear: boolean; index: number }) => {
        linear[section.index] = section.linear !== false;
      });
      numbers = new EpubPageNumbers(Array.from(linear, (l) => l === true));
      const size = layoutOf();
      layout = `${size.width}x${size.height}`;
      const keptCounts = key ? loadScreenCounts(key, fingerprint, layout) : null;
      if (keptCounts) numbers.restoreScreens(keptCounts);

      // Where to start: the kept place when it is the page the box names; else the stored
      // page's share of the book, found among the counted or estimated pages.
      const keptPositions = key ? loadPositions(key, fingerprint) : null;
      let positionsReady = keptPositions ? applyPositions(opened, keptPositions) : false;
      const place = key ? loadPlace(key) : null;
      let target: string | number | undefined;
      let screen: number | null = null;
      if (place && place.page === boxPage) {
        target = place.cfi;
        readerPlace = place.cfi;
      } else if (boxPage > 0) {
        if (!positionsReady && !numbers.counted()) {
          positionsReady = await withTimeout(generateLocations(opened), EPUB_OPEN_TIMEOUT_MS).catch((error: unknown) => {
            if (!gone) console.warn('Could not work out the positions of the EPUB:', error);
            return false;
          });
          if (gone) return;
        }
        const at = numbers.locate(pageInCount(boxPage, initialTotal, numbers.total()));
        if (at) {
          target = at.index;
          screen = at.screen;
        }
      }
      try {
        await show(shown, target);
      } catch (error) {
        // A kept place that no longer leads anywhere: the book opens at its beginning.
        if (target === undefined || gone) throw error;
        console.warn('Could not show the kept place of the EPUB:', error);
        target = undefined;
        await show(shown, undefined);
      }
      if (gone) return;
      // epub.js maps a CFI to the page holding the start of its element, which for a book's
      // own floats and wide blocks can be a page or two early: the kept screen of the section
      // is reached by turning, still unseen.
      const now = screenOfLocation(shown, shown.currentLocation() as unknown as Location);
      if (target !== undefined && target === place?.cfi && place.href && place.sectionPage && place.layout === layout) {
        const keptScreen = screenOfSection(place.sectionPage, place.sectionPage, columnsPerScreen(shown))?.screen;
        if (now && keptScreen && (shown.currentLocation() as unknown as Location | undefined)?.start?.href === place.href) {
          await turnToScreen(shown, now.index, keptScreen);
        }
      } else if (target !== undefined && screen !== null && now) {
        await turnToScreen(shown, now.index, screen);
      }
      if (gone) return;
      jump = (index: number) => {
        void jumpTo(index).catch(() => undefined);
      };
      placed = true;
      container.style.opacity = '';
      // The place shown is reported now that it is the reader's.
      const current = settledLocation(shown);
      if (current?.start) shown.emit('relocated', current);
      // A jump asked for before the place was shown is made now.
      const wanted = pendingIndex;
      pendingIndex = null;
      if (wanted !== null) jump(wanted);
      startCounting();
      if (!positionsReady) {
        generateLocations(opened)
          .then((ready) => {
            if (ready) refresh();
          })
          .catch((error: unknown) => {
            if (!gone) console.warn('Could not work out the positions of the EPUB:', error);
          });
      }
    } catch (error) {
      fail(error);
    }
  })();

  return {
    // Nothing is shown before the place is: a turn then has no page to turn from.
    next: () => {
      if (!placed) return;
      pendingIndex = null;
      void rendition?.next();
    },
    prev: () => {
      if (!placed) return;
      pendingIndex = null;
      void rendition?.prev();
    },
    goTo: (index: number) => {
      if (!book || !rendition) return;
      if (!placed || !jump) {
        pendingIndex = index;
        return;
      }
      jump(index);
    },
    getPageText: async (pageNumber: number) => {
      // Until every section is counted the pages after the counted ones may still move.
      if (!book || !numbers?.counted()) return null;
      pageTexts ??= new EpubPageTexts(book, numbers);
      return pageTexts.text(Math.trunc(pageNumber) - 1);
    },
    close: () => {
      gone = true;
      clearTimeout(countTimer);
      pageTexts = null;
      jump = null;
      placed = false;
      try {
        book?.destroy();
      } catch (error) {
        console.warn('Closing the epub failed:', error);
      }
      prepared?.destroy();
    },
  };
}

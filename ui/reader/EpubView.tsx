// An EPUB book laid out in pages by epub.js. A book's own scripts never run: every section
// document is cleaned, written out so that the frame reads exactly the cleaned tree, and given
// a script-forbidding policy before it is shown (sectionGuard.ts); the frames also inherit the
// app page's own policy.

import { useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import ePub from 'epubjs';
import type Book from 'epubjs/types/book';
import type Rendition from 'epubjs/types/rendition';
import type { Location } from 'epubjs/types/rendition';
import type Contents from 'epubjs/types/contents';
import IframeView from 'epubjs/src/managers/views/iframe';
import RenditionClass from 'epubjs/src/rendition';
import { guardSectionDocument, safeSectionMarkup } from './sectionGuard';
import {
  bytesFingerprint,
  loadPlace,
  loadPositions,
  loadScreenCounts,
  pageInCount,
  savePlace,
  savePositions,
  saveScreenCounts,
  type EpubPlace,
} from './epubPlace';
import { EpubPageNumbers, screenOfSection, screenShareOfText } from './epubPages';
import { prepareEpub, type PreparedBook } from './epubPrepare';

export interface EpubHandle {
  next(): void;
  prev(): void;
  /** Goes to a 0-based page (a screen of the present layout). */
  goTo(index: number): void;
  /**
   * The text of a 1-based page (its share of its section's text), read from the book itself, so
   * pages that are not shown can be read too; null while the pages are still being counted.
   */
  getPageText(pageNumber: number): Promise<string | null>;
}

export interface EpubViewProps {
  url: string;
  onPageChange: (text: string) => void;
  onRelocated: (location: Location) => void;
  onSelection?: (cfiRange: string, contents: Contents) => void;
  onImageClick?: (address: string) => void;
  isFullscreen: boolean;
  /** The position to show once the book's locations are known (0: the beginning). */
  initialIndex?: number;
  /** The page count the stored page was counted in. */
  initialTotal?: number;
  /**
   * Told the current 0-based page, the page count, and whether every section has been counted at
   * the present layout (until then the count and the pages after the counted ones are estimates).
   */
  onPosition?: (index: number, count: number, counted: boolean) => void;
  /** Told once when the book cannot be opened or shown. */
  onFailure?: () => void;
  /** Told the book's page progression once it is open. */
  onDirection?: (direction: 'ltr' | 'rtl') => void;
  /** Names the book's kept place and positions in local storage (its library id); none: nothing is kept. */
  placeKey?: string;
  ref?: Ref<EpubHandle>;
}

export const EPUB_LOAD_FAILURE_TEXT = 'This EPUB could not be opened. The file may be damaged or not an EPUB.';

/** epub.js's event for a section it could not show (its RENDITION.DISPLAY_ERROR). */
export const DISPLAY_ERROR_EVENT = 'displayerror';

/** How long opening a book and showing its first page may take before it counts as failed. */
export const EPUB_OPEN_TIMEOUT_MS = 15000;

/**
 * Characters per position (epub.js locations): the book's positions tell each section's length,
 * from which the screens of sections not counted yet are estimated, and lead back to a stored
 * page when no place was kept.
 */
export const LOCATION_CHARS = 256;

const THEME = {
  // A word longer than the page (an address, say) breaks inside it rather than run on under the next page.
  body: { 'font-family': 'serif', color: '#2A2A2A', background: '#F7F5F0', 'overflow-wrap': 'break-word' },
  p: { 'font-family': 'serif', 'line-height': '1.6' },
  '::selection': { background: '#E5E0D8', color: '#000' },
  img: { cursor: 'pointer' },
  // A book's own floor under a block's width (generated manuals give their body 450 px) would run
  // its lines past a narrower page, where the next page hides their ends: a block may be as narrow
  // as the page.
  'body *': { 'min-width': '0 !important' },
  // Code and other preformatted lines wrap at the page's edge, their spaces kept.
  pre: { 'white-space': 'pre-wrap !important' },
  // A section that is only a picture (a cover, a plate) shows it in the middle of its page.
  'body:has(img, svg):not(:has(p, h1, h2, h3, h4, h5, h6, li, dt, dd, td, th, pre, blockquote, figcaption))': {
    display: 'flex',
    'flex-direction': 'column',
    'justify-content': 'center',
    'align-items': 'center',
  },
};

/** The text between a location's start and end, within the section frames. */
function locationText(rendition: Rendition, location: Location): string {
  const start = rendition.getRange(location.start.cfi);
  const end = rendition.getRange(location.end.cfi);
  if (!start) throw new Error('No range for the location start');
  const range = start.startContainer.ownerDocument?.createRange();
  if (!range) throw new Error('No document for the location');
  range.setStart(start.startContainer, start.startOffset);
  if (end && end.endContainer.ownerDocument === start.startContainer.ownerDocument) {
    range.setEnd(end.endContainer, end.endOffset);
  } else {
    const body = start.startContainer.ownerDocument?.body;
    if (body) range.setEndAfter(body.lastChild ?? body);
  }
  return range.toString();
}

/** The most a page's text may hold: a screen holds a few thousand characters. */
export const PAGE_TEXT_LIMIT = 16 * 1024;

/** Section documents read for page texts, kept for the next pages of the same sections. */
const SECTION_DOCS_KEPT = 2;

interface SectionLike {
  index: number;
  url: string;
}

/**
 * Reads page texts from the book's own section documents, apart from the frames the rendition
 * shows: each document is loaded afresh and given the book's content hooks, and a page's text is
 * its screen's share of its section's text.
 */
export class EpubPageTexts {
  private readonly docs = new Map<number, Promise<string>>();

  constructor(
    private readonly book: Book,
    private readonly numbers: EpubPageNumbers,
  ) {}

  private sectionText(section: SectionLike): Promise<string> {
    const kept = this.docs.get(section.index);
    if (kept) {
      this.docs.delete(section.index);
      this.docs.set(section.index, kept);
      return kept;
    }
    const loading = (async () => {
      const doc = (await this.book.load(section.url)) as unknown;
      if (!(doc instanceof Document)) throw new Error('The section is not a document');
      await (this.book.spine as unknown as { hooks: { content: { trigger: (...args: unknown[]) => Promise<unknown> } } }).hooks.content.trigger(doc, section);
      return (doc.body?.textContent ?? '').replace(/\s+/g, ' ').trim();
    })();
    loading.catch(() => this.docs.delete(section.index));
    this.docs.set(section.index, loading);
    while (this.docs.size > SECTION_DOCS_KEPT) this.docs.delete(this.docs.keys().next().value as number);
    return loading;
  }

  /** The text of the page at index (0-based); the empty text beyond the last one. */
  async text(index: number): Promise<string> {
    if (!Number.isInteger(index) || index < 0 || index >= this.numbers.total()) return '';
    const place = this.numbers.locate(index);
    const section = place ? (this.book.spine.get(place.index) as unknown as SectionLike | null) : null;
    if (!place || !section) throw new Error(`No section for page ${index + 1}`);
    return screenShareOfText(await this.sectionText(section), place.screen, place.screens).slice(0, PAGE_TEXT_LIMIT);
  }
}

/** How many columns epub.js lays out on one screen (two side by side on a wide page). */
function columnsPerScreen(rendition: Rendition): number {
  const divisor = (rendition as unknown as { manager?: { layout?: { divisor?: unknown } } }).manager?.layout?.divisor;
  return typeof divisor === 'number' && divisor >= 1 ? divisor : 1;
}

/** The section and its screen that a location shows. */
function screenOfLocation(rendition: Rendition, location: Location | undefined) {
  const start = location?.start;
  const page = start?.displayed?.page;
  const total = start?.displayed?.total;
  if (!start || typeof start.index !== 'number' || typeof page !== 'number' || typeof total !== 'number') return null;
  const screen = screenOfSection(page, total, columnsPerScreen(rendition));
  if (!screen) return null;
  // epub.js counts the columns of a right-to-left section from its left end: the first screen read is its last.
  const direction = (rendition as unknown as { manager?: { settings?: { direction?: unknown } } }).manager?.settings?.direction;
  return { index: start.index, screens: screen.screens, screen: direction === 'rtl' ? screen.screens - screen.screen + 1 : screen.screen };
}

/**
 * Where the view is now. epub.js updates its reported location a frame after a turn, so right
 * after unseen turns that one can still name the screen turned from.
 */
function settledLocation(rendition: Rendition): Location | undefined {
  const now = rendition.currentLocation() as unknown as Location | undefined;
  if (!now?.start) return rendition.location as Location | undefined;
  (rendition as unknown as { location: Location }).location = now;
  return now;
}

/**
 * Waits until a section just laid out has its final width: its fonts loaded, and epub.js's own
 * frame-by-frame size check run over it, as it does for the reader's frame before it is read.
 */
async function settledLayout(rendition: Rendition): Promise<void> {
  const contents = (rendition as unknown as { getContents?: () => { document?: Document }[] }).getContents?.() ?? [];
  const fonts = contents.map((c) => c.document?.fonts?.ready).filter((ready): ready is Promise<FontFaceSet> => !!ready);
  await withTimeout(Promise.all(fonts), COUNT_SECTION_TIMEOUT_MS).catch(() => undefined);
  for (let frame = 0; frame < 3; frame++) await new Promise((resolve) => requestAnimationFrame(resolve));
}

/** How long laying out one section to count its screens may take. */
const COUNT_SECTION_TIMEOUT_MS = 5000;
/** The most sections one count lays out; the sections of a book of more keep their estimates. */
const MAX_COUNTED_SECTIONS = 3000;
/** Failed sections in a row after which counting stops laying out. */
const MAX_COUNT_FAILURES_IN_A_ROW = 8;

/**
 * Counts the screens of the sections not counted yet by laying each one out, a section at a time,
 * in a rendition of its own outside the window at the reading rendition's size and look. Tells
 * each count as it is made; stops when stopped() says so.
 */
async function countSectionScreens(
  book: Book,
  numbers: EpubPageNumbers,
  size: { width: number; height: number },
  stopped: () => boolean,
  onCount: () => void,
): Promise<void> {
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = `position:fixed;left:-100000px;top:0;width:${size.width}px;height:${size.height}px;visibility:hidden;pointer-events:none;overflow:hidden;`;
  document.body.appendChild(host);
  // A rendition adds its own step to the book's section hooks, which must not outlive it.
  const contentHooks = (book.spine.hooks.content as unknown as { hooks: unknown[] }).hooks;
  const hooksBefore = new Set(contentHooks);
  let counter: Rendition | null = null;
  const takeDown = () => {
    try {
      counter?.destroy();
    } catch {
      // A counting rendition that cannot be taken down still leaves with its host.
    }
    counter = null;
    host.replaceChildren();
    for (let i = contentHooks.length - 1; i >= 0; i--) if (!hooksBefore.has(contentHooks[i])) contentHooks.splice(i, 1);
  };
  const fresh = async () => {
    const made = new RenditionClass(book, {
      width: size.width,
      height: size.height,
      flow: 'paginated',
      manager: 'default',
      view: GuardedSectionView,
      allowScriptedContent: true,
    });
    counter = made;
    made.themes.default(THEME);
    await made.attachTo(host);
    return made;
  };
  // A section that cannot be shown is told only as an event, and its display never settles.
  const lay = async (shown: Rendition, index: number) => {
    let onError: (error: unknown) => void = () => undefined;
    const failed = new Promise<never>((_, reject) => {
      onError = reject;
      shown.on(DISPLAY_ERROR_EVENT, onError);
    });
    failed.catch(() => undefined);
    try {
      await withTimeout(Promise.race([shown.display(index), failed]), COUNT_SECTION_TIMEOUT_MS);
    } finally {
      shown.off(DISPLAY_ERROR_EVENT, onError);
    }
  };
  // A book whose sections keep failing (damaged, or made to stall) is not laid out any further:
  // the sections left keep their estimates as their counts.
  let failuresInARow = 0;
  let laidOut = 0;
  try {
    for (const index of numbers.uncounted()) {
      if (stopped()) return;
      let place: ReturnType<typeof screenOfLocation> = null;
      const layOut = failuresInARow < MAX_COUNT_FAILURES_IN_A_ROW && laidOut < MAX_COUNTED_SECTIONS;
      if (layOut) {
        laidOut++;
        const shown = counter ?? (await fresh());
        try {
          await lay(shown, index);
          await settledLayout(shown);
          place = screenOfLocation(shown, shown.currentLocation() as unknown as Location);
          failuresInARow = 0;
        } catch {
          // The rendition's queue waits on the failed display for ever: the next section gets a new one.
          takeDown();
          failuresInARow++;
        }
      }
      if (stopped()) return;
      // A section that cannot be laid out (the reader cannot be shown it either) keeps its estimate as its count.
      const screens = place && place.index === index ? place.screens : numbers.sectionScreens(index);
      const changed = numbers.setScreens(index, screens);
      if (!layOut) continue;
      if (changed) onCount();
      // Lets the page draw and take input between two sections laid out.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    // Estimates taken as counts without laying out are told once.
    if (!stopped()) onCount();
  } finally {
    takeDown();
    host.remove();
  }
}

/**
 * epub.js's section frame, given the section's markup only once it has been made safe: this is
 * the last step before the text becomes the frame's srcdoc, so what is judged is exactly what the
 * frame parses, whatever epub.js did to the section before.
 */
class GuardedSectionView extends IframeView {
  load(contents: string) {
    this.settings.method = 'srcdoc';
    return super.load(safeSectionMarkup(contents));
  }

  // epub.js sizes a section's frame by the width of its text alone, so text that starts right of
  // the frame's edge (a book's own wide left margin) makes the frame narrower than its columns:
  // the last page cannot be reached whole and the pages drift off their columns. The frame must
  // reach the text's right end, measured from the frame's left edge.
  onLoad(event: Event, promise: unknown) {
    super.onLoad(event, promise);
    const contents = this.contents as { textWidth(): number; document: Document; fit?: (width: number, height: number, section: unknown) => void } | undefined;
    if (!contents) return;
    // A fixed-layout page keeps its full size for layout and is scaled down from its top left;
    // but a right-to-left page (the frame's view takes the body's direction) is seen from its
    // right end, so scaled from the left it is drawn off its frame: it is scaled from its right.
    const fit = contents.fit?.bind(contents);
    if (fit) {
      contents.fit = (width, height, section) => {
        fit(width, height, section);
        const body = contents.document?.body;
        if (body && contents.document.defaultView?.getComputedStyle(body).direction === 'rtl') body.style.setProperty('transform-origin', 'top right');
      };
    }
    const measured = contents.textWidth.bind(contents);
    contents.textWidth = () => {
      const width = measured();
      const doc = contents.document;
      if (!doc?.body || doc.defaultView?.getComputedStyle(doc.body).direction === 'rtl') return width;
      const range = doc.createRange();
      range.selectNodeContents(doc.body);
      return Math.max(width, Math.round(range.getBoundingClientRect().right));
    };
  }
}

function pictureAddress(element: Element): string {
  if ('currentSrc' in element) {
    const image = element as HTMLImageElement;
    return image.currentSrc || image.src;
  }
  const href = element.getAttribute('href') ?? element.getAttribute('xlink:href') ?? '';
  try {
    return new URL(href, element.ownerDocument.baseURI).href;
  } catch {
    return href;
  }
}

/** The place to keep for a location: its start, the page number shown, and its page in the section. */
function placeOf(location: Location | undefined, page: number): EpubPlace | null {
  const start = location?.start;
  if (!start?.cfi) return null;
  const sectionPage = start.displayed?.page;
  return typeof start.href === 'string' && typeof sectionPage === 'number' ? { cfi: start.cfi, page, href: start.href, sectionPage } : { cfi: start.cfi, page };
}

/** Settles with the promise, or fails once the time is up. */
function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('The book did not open in time')), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export function EpubView({
  url,
  onPageChange,
  onRelocated,
  onSelection,
  onImageClick,
  isFullscreen,
  initialIndex = 0,
  initialTotal = 0,
  onPosition,
  onFailure,
  placeKey,
  onDirection,
  ref,
}: EpubViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const renditionRef = useRef<Rendition | null>(null);
  const bookRef = useRef<Book | null>(null);
  // The book's page numbers, from its spine once it is open.
  const numbersRef = useRef<EpubPageNumbers | null>(null);
  const pageTextsRef = useRef<EpubPageTexts | null>(null);
  // A jump asked for before the place is shown, made once it is.
  const pendingIndexRef = useRef<number | null>(null);
  const jumpRef = useRef<((index: number) => void) | null>(null);
  // The book is drawn hidden until its first page is the place it was left at.
  const placedRef = useRef(false);
  const placeKeyRef = useRef(placeKey);
  const initialIndexRef = useRef(initialIndex);
  const initialTotalRef = useRef(initialTotal);
  const [failure, setFailure] = useState<string | null>(null);

  const callbacks = useRef({ onPageChange, onRelocated, onSelection, onImageClick, onPosition, onFailure, onDirection });
  useEffect(() => {
    callbacks.current = { onPageChange, onRelocated, onSelection, onImageClick, onPosition, onFailure, onDirection };
  });

  useImperativeHandle(
    ref,
    () => ({
      // Nothing is shown before the place is: a turn then has no page to turn from.
      next: () => {
        if (!placedRef.current) return;
        pendingIndexRef.current = null;
        void renditionRef.current?.next();
      },
      prev: () => {
        if (!placedRef.current) return;
        pendingIndexRef.current = null;
        void renditionRef.current?.prev();
      },
      goTo: (index: number) => {
        if (!bookRef.current || !renditionRef.current) return;
        if (!placedRef.current || !jumpRef.current) {
          pendingIndexRef.current = index;
          return;
        }
        jumpRef.current(index);
      },
      getPageText: async (pageNumber: number) => {
        const book = bookRef.current;
        const numbers = numbersRef.current;
        // Until every section is counted the pages after the counted ones may still move.
        if (!book || !numbers?.counted()) return null;
        let texts = pageTextsRef.current;
        if (!texts) {
          texts = new EpubPageTexts(book, numbers);
          pageTextsRef.current = texts;
        }
        return texts.text(Math.trunc(pageNumber) - 1);
      },
    }),
    [],
  );

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    let gone = false;
    let failed = false;
    let book: Book | null = null;
    let rendition: Rendition | null = null;
    let prepared: PreparedBook | null = null;
    const key = placeKeyRef.current;
    placedRef.current = false;
    pendingIndexRef.current = null;
    numbersRef.current = null;
    // The page number the box shows: the stored one until a place is reported.
    let boxPage = Math.max(0, Math.trunc(initialIndexRef.current));
    let numbers: EpubPageNumbers | null = null;
    let fingerprint = '';
    // The size the pages are counted at, and the count in progress (a newer one stops it).
    let layout = '';
    let countRun = 0;
    let countTimer: ReturnType<typeof setTimeout> | undefined;
    // While the view turns to a wanted screen unseen, its moves are not the reader's.
    let quiet = false;
    // Transparent, not hidden: epub.js makes its own frames visible when they have loaded.
    container.style.opacity = '0';
    setFailure(null);

    const fail = (error: unknown) => {
      if (gone || failed) return;
      failed = true;
      console.error('Failed to open epub:', error);
      setFailure(EPUB_LOAD_FAILURE_TEXT);
      callbacks.current.onFailure?.();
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
      callbacks.current.onPosition?.(boxPage, numbers.total(), numbers.counted());
    };

    // The page shown again after the numbers changed (a count made, the characters known).
    const refresh = () => {
      if (gone || quiet || !placedRef.current || !rendition) return;
      const location = rendition.location as Location | undefined;
      reportPosition(location);
      const kept = key ? placeOf(location, boxPage) : null;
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
      countTimer = setTimeout(startCounting, 300);
    };

    // Each section's characters, from the positions: the measure of the sections not counted yet.
    const applyPositions = (opened: Book, positions: string[]) => {
      opened.locations.load(positions as never);
      const chars: number[] = [];
      for (const cfi of positions) {
        const match = /^epubcfi\(\/6\/(\d+)/.exec(cfi);
        const index = match ? Number(match[1]) / 2 - 1 : -1;
        if (Number.isInteger(index) && index >= 0) chars[index] = (chars[index] ?? 0) + LOCATION_CHARS;
      }
      numbers?.setChars(Array.from(chars, (c) => c ?? 0));
      return positions.length > 0;
    };

    // Locations come from every section's text, a section at a time so the page stays responsive.
    const generateLocations = async (opened: Book) => {
      const locations = opened.locations as unknown as { pause: number; process: (section: unknown) => Promise<unknown> };
      locations.pause = 1;
      // A section that cannot be read (a spine entry naming a part of a file, which the archive
      // does not hold as a file of its own) gives no locations; the others still count. Its
      // failure would otherwise be left unhandled in the locations' queue.
      const processSection = locations.process.bind(locations);
      // Each section is read into a copy of its own: epub.js unloads the section it has counted,
      // which would take the document from under the rendition if it is drawing that section.
      locations.process = (section) =>
        processSection(Object.create(section as object)).catch((error: unknown) => {
          if (!gone) console.warn('An EPUB section gave no positions:', error);
          return [];
        });
      const generated = (await opened.locations.generate(LOCATION_CHARS)) as unknown as string[];
      if (gone || !applyPositions(opened, generated)) return false;
      if (key) savePositions(key, fingerprint, generated);
      return true;
    };

    // Shows a place; a section that cannot be shown is reported as an event ("displayerror"),
    // and the display then never settles.
    const show = async (shown: Rendition, target: string | number | undefined) => {
      let onError: (error: unknown) => void = () => undefined;
      const displayFailed = new Promise<never>((_, reject) => {
        onError = reject;
        shown.on(DISPLAY_ERROR_EVENT, onError);
      });
      displayFailed.catch(() => undefined);
      try {
        await withTimeout(Promise.race([shown.display(target as string | undefined), displayFailed]), EPUB_OPEN_TIMEOUT_MS);
      } finally {
        shown.off(DISPLAY_ERROR_EVENT, onError);
      }
    };

    // Turns, unseen, to a screen of the section shown (a section shorter than its estimate stops at its end).
    const turnToScreen = async (shown: Rendition, index: number, screen: number) => {
      for (let turns = 0; turns < 5000 && !gone; turns++) {
        const now = screenOfLocation(shown, shown.currentLocation() as unknown as Location);
        if (!now || now.index !== index || now.screen === screen) return;
        if (now.screen < screen && now.screen >= now.screens) return;
        await withTimeout(now.screen < screen ? shown.next() : shown.prev(), EPUB_OPEN_TIMEOUT_MS);
      }
    };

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
        bookRef.current = book;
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
        renditionRef.current = shown;

        shown.on('relocated', (location: Location) => {
          // Until the place is shown, and while a jump turns unseen, the moves are not the reader's.
          if (!placedRef.current || quiet) return;
          callbacks.current.onRelocated(location);
          reportPosition(location);
          const kept = key ? placeOf(location, boxPage) : null;
          if (key && kept) savePlace(key, kept);
          let text: string;
          try {
            text = locationText(shown, location);
          } catch (error) {
            console.warn('Could not extract text from EPUB range', error);
            return;
          }
          callbacks.current.onPageChange(text);
        });
        shown.on('selected', (cfiRange: string, contents: Contents) => {
          callbacks.current.onSelection?.(cfiRange, contents);
        });
        shown.hooks.content.register((contents: Contents) => {
          const doc = contents.document;
          doc.querySelectorAll('img, image').forEach((picture) => {
            (picture as HTMLElement).style.cursor = 'pointer';
            picture.addEventListener('dblclick', (event) => {
              event.preventDefault();
              event.stopPropagation();
              callbacks.current.onImageClick?.(pictureAddress(picture));
            });
          });
        });
        shown.themes.default(THEME);
        const opened = book;
        await withTimeout(Promise.race([opened.opened, openFailed]), EPUB_OPEN_TIMEOUT_MS);
        if (gone) return;
        callbacks.current.onDirection?.(layer.direction);

        const linear: boolean[] = [];
        opened.spine.each((section: { linear: boolean; index: number }) => {
          linear[section.index] = section.linear !== false;
        });
        numbers = new EpubPageNumbers(Array.from(linear, (l) => l === true));
        numbersRef.current = numbers;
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
        } else if (boxPage > 0) {
          if (!positionsReady && !numbers.counted()) {
            positionsReady = await withTimeout(generateLocations(opened), EPUB_OPEN_TIMEOUT_MS).catch((error: unknown) => {
              if (!gone) console.warn('Could not work out the positions of the EPUB:', error);
              return false;
            });
            if (gone) return;
          }
          const at = numbers.locate(pageInCount(boxPage, initialTotalRef.current, numbers.total()));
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
        if (target !== undefined && target === place?.cfi && place.href && place.sectionPage) {
          const keptScreen = screenOfSection(place.sectionPage, place.sectionPage, columnsPerScreen(shown))?.screen;
          if (now && keptScreen && (shown.currentLocation() as unknown as Location | undefined)?.start?.href === place.href) {
            await turnToScreen(shown, now.index, keptScreen);
          }
        } else if (target !== undefined && screen !== null && now) {
          await turnToScreen(shown, now.index, screen);
        }
        if (gone) return;
        shown.on('resized', relayout);
        jumpRef.current = (index: number) => {
          void jumpTo(index).catch(() => undefined);
        };
        placedRef.current = true;
        container.style.opacity = '';
        // The place shown is reported now that it is the reader's.
        const current = settledLocation(shown);
        if (current?.start) shown.emit('relocated', current);
        // A jump asked for before the place was shown is made now.
        const wanted = pendingIndexRef.current;
        pendingIndexRef.current = null;
        if (wanted !== null) jumpRef.current(wanted);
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

    return () => {
      gone = true;
      clearTimeout(countTimer);
      renditionRef.current = null;
      bookRef.current = null;
      numbersRef.current = null;
      pageTextsRef.current = null;
      jumpRef.current = null;
      placedRef.current = false;
      try {
        book?.destroy();
      } catch (error) {
        console.warn('Closing the epub failed:', error);
      }
      prepared?.destroy();
    };
  }, [url]);

  return (
    <div data-testid="epub-view" className={`h-full w-full flex justify-center bg-[#F7F5F0] ${isFullscreen ? 'pt-0' : 'pt-4'}`}>
      {failure ? (
        <div role="alert" className="self-center p-8 text-center font-sans text-sm text-[#666]">
          {failure}
        </div>
      ) : null}
      <div ref={containerRef} className={`w-full max-w-4xl h-full shadow-sm bg-[#F7F5F0] ${failure ? 'hidden' : ''}`} />
    </div>
  );
}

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
import { EpubCFI } from 'epubjs';
import { guardSectionDocument, safeSectionMarkup } from './sectionGuard';
import { bytesFingerprint, loadPlace, loadPositions, pageInCount, savePlace, savePositions, type EpubPlace } from './epubPlace';

export interface EpubHandle {
  next(): void;
  prev(): void;
  /** Goes to a position (an index into the book's locations, once they are known). */
  goTo(index: number): void;
  /**
   * The text of a 1-based page (one position), read from the book itself, so pages that are not
   * shown can be read too; null while the positions are not known yet.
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
  /** Told the current position and the number of positions, once the locations are known. */
  onPosition?: (index: number, count: number) => void;
  /** Told once when the book cannot be opened or shown. */
  onFailure?: () => void;
  /** Names the book's kept place and positions in local storage (its library id); none: nothing is kept. */
  placeKey?: string;
  ref?: Ref<EpubHandle>;
}

export const EPUB_LOAD_FAILURE_TEXT = 'This EPUB could not be opened. The file may be damaged or not an EPUB.';

/** How long opening a book and showing its first page may take before it counts as failed. */
export const EPUB_OPEN_TIMEOUT_MS = 15000;

/**
 * Characters per position: a small share of a screen page, so that every page but a nearly empty
 * one holds the start of a position, and each page turn moves the page number on.
 */
export const LOCATION_CHARS = 256;

// A section without text (a cover, a plate) gets one position of its own, named by its body, so
// that it has a page number too; epub.js makes positions only from text.
const SECTION_POSITION = /^epubcfi\(\/6\/(\d+)(\[[^\]]*\])?!\/4\)$/;

/** The spine index a section position stands for, or null for a position in a text. */
function sectionPositionIndex(cfi: string): number | null {
  const match = SECTION_POSITION.exec(cfi);
  return match ? Number(match[1]) / 2 - 1 : null;
}

/** The positions with one added for every linear section that has none, in reading order. */
function withSectionPositions(book: Book, positions: string[]): string[] {
  const spineIndex = (cfi: string) => {
    const match = /^epubcfi\(\/6\/(\d+)/.exec(cfi);
    return match ? Number(match[1]) / 2 - 1 : -1;
  };
  const covered = new Set(positions.map(spineIndex));
  const added: { index: number; cfi: string }[] = [];
  book.spine.each((section: { linear: boolean; index: number; cfiBase: string }) => {
    if (section.linear && !covered.has(section.index)) added.push({ index: section.index, cfi: `epubcfi(${section.cfiBase}!/4)` });
  });
  if (added.length === 0) return positions;
  const all = positions.map((cfi) => ({ index: spineIndex(cfi), cfi }));
  // Stable: a section's own position goes before every position of later sections.
  for (const item of added) {
    const at = all.findIndex((p) => p.index > item.index);
    all.splice(at === -1 ? all.length : at, 0, item);
  }
  return all.map((p) => p.cfi);
}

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

/** The most a page's text may hold: a position is about LOCATION_CHARS characters. */
export const PAGE_TEXT_LIMIT = 16 * LOCATION_CHARS;

/** Section documents read for page texts, kept for the next pages of the same sections. */
const SECTION_DOCS_KEPT = 2;

interface SectionLike {
  index: number;
  url: string;
}

/**
 * Reads page texts from the book's own section documents, apart from the frames the rendition
 * shows: each document is loaded afresh and given the same content hooks that the positions were
 * worked out on, so the positions' paths find the same nodes.
 */
export class EpubPageTexts {
  private readonly docs = new Map<number, Promise<Document>>();

  constructor(private readonly book: Book) {}

  private sectionDocument(section: SectionLike): Promise<Document> {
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
      return doc;
    })();
    loading.catch(() => this.docs.delete(section.index));
    this.docs.set(section.index, loading);
    while (this.docs.size > SECTION_DOCS_KEPT) this.docs.delete(this.docs.keys().next().value as number);
    return loading;
  }

  /** The text of the position at index (0-based); the empty text beyond the last one. */
  async text(index: number): Promise<string> {
    const count = this.book.locations.length();
    if (!Number.isInteger(index) || index < 0 || index >= count) return '';
    const cfi = this.book.locations.cfiFromLocation(index);
    if (typeof cfi !== 'string' || cfi === '') return '';
    const parsed = new EpubCFI(cfi);
    const section = this.book.spine.get(parsed.spinePos) as unknown as SectionLike | null;
    if (!section) throw new Error(`No section for position ${index}`);
    const doc = await this.sectionDocument(section);
    const range = parsed.toRange(doc);
    if (!range) throw new Error(`Position ${index} is not found in its section`);
    return range.toString().slice(0, PAGE_TEXT_LIMIT);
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
    const contents = this.contents as { textWidth(): number; document: Document } | undefined;
    if (!contents) return;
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
  ref,
}: EpubViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const renditionRef = useRef<Rendition | null>(null);
  const bookRef = useRef<Book | null>(null);
  // Positions are known once the locations are loaded or generated; until then a jump waits here.
  const locationsReadyRef = useRef(false);
  const pageTextsRef = useRef<EpubPageTexts | null>(null);
  const pendingIndexRef = useRef<number | null>(null);
  // The book is drawn hidden until its first page is the place it was left at.
  const placedRef = useRef(false);
  const placeKeyRef = useRef(placeKey);
  const initialIndexRef = useRef(initialIndex);
  const initialTotalRef = useRef(initialTotal);
  const cfiOfIndexRef = useRef<((book: Book, index: number) => string | null) | null>(null);
  // The kept page number of the place reopened at, named until the reader moves on.
  const keptNumberRef = useRef<number | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const callbacks = useRef({ onPageChange, onRelocated, onSelection, onImageClick, onPosition, onFailure });
  useEffect(() => {
    callbacks.current = { onPageChange, onRelocated, onSelection, onImageClick, onPosition, onFailure };
  });

  useImperativeHandle(
    ref,
    () => ({
      // Nothing is shown before the place is: a turn then has no page to turn from.
      next: () => {
        if (!placedRef.current) return;
        pendingIndexRef.current = null;
        keptNumberRef.current = null;
        void renditionRef.current?.next();
      },
      prev: () => {
        if (!placedRef.current) return;
        pendingIndexRef.current = null;
        keptNumberRef.current = null;
        void renditionRef.current?.prev();
      },
      goTo: (index: number) => {
        const book = bookRef.current;
        const rendition = renditionRef.current;
        if (!book || !rendition) return;
        keptNumberRef.current = null;
        if (!placedRef.current || !locationsReadyRef.current) {
          pendingIndexRef.current = index;
          return;
        }
        const cfi = cfiOfIndexRef.current?.(book, index);
        if (cfi) void rendition.display(cfi).catch(() => undefined);
      },
      getPageText: async (pageNumber: number) => {
        const book = bookRef.current;
        if (!book || !locationsReadyRef.current) return null;
        let texts = pageTextsRef.current;
        if (!texts) {
          texts = new EpubPageTexts(book);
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
    const key = placeKeyRef.current;
    locationsReadyRef.current = false;
    placedRef.current = false;
    pendingIndexRef.current = null;
    // The page number the box shows: the stored one until a position is reported.
    let boxPage = Math.max(0, Math.trunc(initialIndexRef.current));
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

    // A page keeps the number it was first given (or kept with) while the layout stays: epub.js
    // may name the start of the same page by different CFIs, depending on how it was reached.
    const pageNumbers = new Map<string, number>();
    const pageKey = (start: Location['start'] | undefined) =>
      start && typeof start.href === 'string' && typeof start.displayed?.page === 'number' ? `${start.displayed.page}#${start.href}` : null;

    // The position of a location: the first location that starts at or after the page's start.
    const reportPosition = (location: Location | undefined) => {
      if (!book || !locationsReadyRef.current || !location?.start) return;
      const count = book.locations.length();
      const named = pageKey(location.start);
      const section = sectionPositions.get(location.start.index);
      const index =
        keptNumberRef.current ??
        (named === null ? undefined : pageNumbers.get(named)) ??
        section ??
        (book.locations.locationFromCfi(location.start.cfi as never) as unknown as number);
      if (count < 1 || typeof index !== 'number' || index < 0) return;
      if (named !== null) pageNumbers.set(named, index);
      boxPage = Math.min(index, count - 1);
      callbacks.current.onPosition?.(boxPage, count);
    };

    // Spine index → position of the sections without text.
    let sectionPositions = new Map<number, number>();
    // Loads positions (kept or freshly made) into the book, with those of the sections without text.
    const applyPositions = (opened: Book, positions: string[]) => {
      const all = withSectionPositions(opened, positions);
      opened.locations.load(all as never);
      sectionPositions = new Map();
      all.forEach((cfi, at) => {
        const section = sectionPositionIndex(cfi);
        if (section !== null) sectionPositions.set(section, at);
      });
      locationsReadyRef.current = all.length > 0;
      return all;
    };

    cfiOfIndexRef.current = (opened, index) => cfiOfIndex(opened, index);
    // What to show for a position: a section without text is shown from its start.
    const cfiOfIndex = (opened: Book, index: number): string | null => {
      const count = opened.locations.length();
      if (count < 1) return null;
      const cfi = opened.locations.cfiFromLocation(Math.min(Math.max(0, Math.trunc(index)), count - 1));
      if (typeof cfi !== 'string') return null;
      const section = sectionPositionIndex(cfi);
      return section === null ? cfi : (opened.spine.get(section)?.href ?? null);
    };

    // Locations come from every section's text, a section at a time so the page stays responsive.
    const generateLocations = async (opened: Book, fingerprint: string) => {
      const locations = opened.locations as unknown as { pause: number; process: (section: unknown) => Promise<unknown> };
      locations.pause = 1;
      // A section that cannot be read (a spine entry naming a part of a file, which the archive
      // does not hold as a file of its own) gives no locations; the others still count. Its
      // failure would otherwise be left unhandled in the locations' queue.
      const processSection = locations.process.bind(locations);
      locations.process = (section) =>
        processSection(section).catch((error: unknown) => {
          if (!gone) console.warn('An EPUB section gave no positions:', error);
          return [];
        });
      const generated = (await opened.locations.generate(LOCATION_CHARS)) as unknown as string[];
      if (gone) return false;
      const all = applyPositions(opened, generated);
      if (all.length < 1) return false;
      if (key) savePositions(key, fingerprint, all);
      return true;
    };

    // Shows a place; a section that cannot be shown is reported as an event, and the display
    // then never settles.
    const show = async (rendition: Rendition, target: string | undefined) => {
      let onError: (error: unknown) => void = () => undefined;
      const displayFailed = new Promise<never>((_, reject) => {
        onError = reject;
        rendition.on('displayError', onError);
      });
      displayFailed.catch(() => undefined);
      try {
        await withTimeout(Promise.race([rendition.display(target), displayFailed]), EPUB_OPEN_TIMEOUT_MS);
      } finally {
        rendition.off('displayError', onError);
      }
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
        const fingerprint = `${bytesFingerprint(bytes)}-${LOCATION_CHARS}`;
        book = (ePub as unknown as (input: ArrayBuffer) => Book)(bytes);
        bookRef.current = book;
        // epub.js reports a book it cannot open (empty, cut short, not a zip) only as an event.
        const openFailed = new Promise<never>((_, reject) => {
          book?.on('openFailed', reject);
        });
        openFailed.catch(() => undefined);
        book.spine.hooks.content.register((doc: Document) => guardSectionDocument(doc));
        const rendition = book.renderTo(container, {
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
        });
        renditionRef.current = rendition;

        rendition.on('relocated', (location: Location) => {
          // Until the place is shown, the rendition's moves are its own, not the reader's.
          if (!placedRef.current) return;
          callbacks.current.onRelocated(location);
          reportPosition(location);
          const kept = key ? placeOf(location, boxPage) : null;
          if (key && kept) savePlace(key, kept);
          let text: string;
          try {
            text = locationText(rendition, location);
          } catch (error) {
            console.warn('Could not extract text from EPUB range', error);
            return;
          }
          callbacks.current.onPageChange(text);
        });
        rendition.on('selected', (cfiRange: string, contents: Contents) => {
          callbacks.current.onSelection?.(cfiRange, contents);
        });
        rendition.hooks.content.register((contents: Contents) => {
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
        rendition.themes.default(THEME);
        const opened = book;
        await withTimeout(Promise.race([opened.opened, openFailed]), EPUB_OPEN_TIMEOUT_MS);
        if (gone) return;

        // Where to start: the kept place when it is the page the box names; else the stored
        // page's position, from the kept positions or, failing those, from freshly made ones.
        const kept = key ? loadPositions(key, fingerprint) : null;
        if (kept) applyPositions(opened, kept);
        const place = key ? loadPlace(key) : null;
        let target: string | undefined;
        if (place && place.page === boxPage) target = place.cfi;
        else if (boxPage > 0) {
          if (!locationsReadyRef.current) {
            await withTimeout(generateLocations(opened, fingerprint), EPUB_OPEN_TIMEOUT_MS).catch((error: unknown) => {
              if (!gone) console.warn('Could not work out the positions of the EPUB:', error);
            });
            if (gone) return;
          }
          if (locationsReadyRef.current) {
            // A page stored while the book's positions were counted otherwise names the same share.
            boxPage = pageInCount(boxPage, initialTotalRef.current, opened.locations.length());
            target = cfiOfIndex(opened, boxPage) || undefined;
          }
        }
        try {
          await show(rendition, target);
        } catch (error) {
          // A kept place that no longer leads anywhere: the book opens at its beginning.
          if (target === undefined || gone) throw error;
          console.warn('Could not show the kept place of the EPUB:', error);
          await show(rendition, undefined);
        }
        if (gone) return;
        // epub.js maps a CFI to the page holding the start of its element, which for a book's
        // own floats and wide blocks can be a page or two early: the kept page of the section
        // is reached by turning, still unseen.
        if (target && place && target === place.cfi && place.href && place.sectionPage) {
          for (let turns = 0; turns < 64 && !gone; turns++) {
            const now = (rendition.currentLocation() as unknown as Location | undefined)?.start;
            const at = now?.displayed?.page;
            if (!now || now.href !== place.href || typeof at !== 'number' || at === place.sectionPage) break;
            const total = now.displayed?.total ?? 0;
            if (place.sectionPage > total) break;
            await withTimeout(at < place.sectionPage ? rendition.next() : rendition.prev(), EPUB_OPEN_TIMEOUT_MS);
          }
          if (gone) return;
        }
        // The kept place shows the number it was left with.
        keptNumberRef.current = target && place && target === place.cfi ? place.page : null;
        rendition.on('resized', () => {
          pageNumbers.clear();
          keptNumberRef.current = null;
        });
        placedRef.current = true;
        container.style.opacity = '';
        // The place shown is reported now that it is the reader's.
        const current = rendition.location as Location | undefined;
        if (current?.start) rendition.emit('relocated', current);
        // A jump asked for before the positions were known is made once they are.
        const jumpToPending = () => {
          const wanted = pendingIndexRef.current;
          pendingIndexRef.current = null;
          const cfi = wanted === null ? null : cfiOfIndex(opened, wanted);
          return cfi ? rendition.display(cfi) : null;
        };
        if (locationsReadyRef.current) {
          void jumpToPending()?.catch(() => undefined);
        } else {
          generateLocations(opened, fingerprint)
            .then((ready) => {
              if (!ready || gone) return;
              const jump = jumpToPending();
              if (jump) return jump;
              reportPosition(rendition.location as Location | undefined);
              // The page number the box now shows goes with the place kept.
              const kept = key ? placeOf(rendition.location as Location | undefined, boxPage) : null;
              if (key && kept) savePlace(key, kept);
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
      renditionRef.current = null;
      bookRef.current = null;
      pageTextsRef.current = null;
      locationsReadyRef.current = false;
      placedRef.current = false;
      keptNumberRef.current = null;
      try {
        book?.destroy();
      } catch (error) {
        console.warn('Closing the epub failed:', error);
      }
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

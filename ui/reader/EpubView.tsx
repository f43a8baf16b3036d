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
  /** Told the current position and the number of positions, once the locations are known. */
  onPosition?: (index: number, count: number) => void;
  /** Told once when the book cannot be opened or shown. */
  onFailure?: () => void;
  ref?: Ref<EpubHandle>;
}

export const EPUB_LOAD_FAILURE_TEXT = 'This EPUB could not be opened. The file may be damaged or not an EPUB.';

/** How long opening a book and showing its first page may take before it counts as failed. */
export const EPUB_OPEN_TIMEOUT_MS = 15000;

/** Characters per position: well under one screen page, so that every full page holds a start. */
export const LOCATION_CHARS = 1024;

const THEME = {
  body: { 'font-family': 'serif', color: '#2A2A2A', background: '#F7F5F0' },
  p: { 'font-family': 'serif', 'line-height': '1.6' },
  '::selection': { background: '#E5E0D8', color: '#000' },
  img: { cursor: 'pointer' },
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
  onPosition,
  onFailure,
  ref,
}: EpubViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const renditionRef = useRef<Rendition | null>(null);
  const bookRef = useRef<Book | null>(null);
  // Positions are known once the locations have been generated; until then a jump waits here.
  const locationsReadyRef = useRef(false);
  const pageTextsRef = useRef<EpubPageTexts | null>(null);
  const pendingIndexRef = useRef<number | null>(initialIndex > 0 ? initialIndex : null);
  const [failure, setFailure] = useState<string | null>(null);

  const callbacks = useRef({ onPageChange, onRelocated, onSelection, onImageClick, onPosition, onFailure });
  useEffect(() => {
    callbacks.current = { onPageChange, onRelocated, onSelection, onImageClick, onPosition, onFailure };
  });

  useImperativeHandle(
    ref,
    () => ({
      // A turn made before the positions are known is the reader's choice: no jump follows it.
      next: () => {
        if (!locationsReadyRef.current) pendingIndexRef.current = null;
        void renditionRef.current?.next();
      },
      prev: () => {
        if (!locationsReadyRef.current) pendingIndexRef.current = null;
        void renditionRef.current?.prev();
      },
      goTo: (index: number) => {
        const book = bookRef.current;
        const rendition = renditionRef.current;
        if (!book || !rendition) return;
        if (!locationsReadyRef.current) {
          pendingIndexRef.current = index;
          return;
        }
        const count = book.locations.length();
        const cfi = book.locations.cfiFromLocation(Math.min(Math.max(0, Math.trunc(index)), count - 1));
        if (typeof cfi === 'string') void rendition.display(cfi).catch(() => undefined);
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
    locationsReadyRef.current = false;
    setFailure(null);

    const fail = (error: unknown) => {
      if (gone || failed) return;
      failed = true;
      console.error('Failed to open epub:', error);
      setFailure(EPUB_LOAD_FAILURE_TEXT);
      callbacks.current.onFailure?.();
    };

    // The position of a location: the first location that starts at or after the page's start.
    const reportPosition = (location: Location | undefined) => {
      if (!book || !locationsReadyRef.current || !location?.start) return;
      const count = book.locations.length();
      const index = book.locations.locationFromCfi(location.start.cfi as never) as unknown as number;
      if (count < 1 || typeof index !== 'number' || index < 0) return;
      callbacks.current.onPosition?.(Math.min(index, count - 1), count);
    };

    // Locations come from every section's text; they are made after the first page is shown,
    // a section at a time, so the page stays responsive meanwhile.
    const generateLocations = async (opened: Book, rendition: Rendition) => {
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
      await opened.locations.generate(LOCATION_CHARS);
      if (gone || opened.locations.length() < 1) return;
      locationsReadyRef.current = true;
      const wanted = pendingIndexRef.current;
      pendingIndexRef.current = null;
      const count = opened.locations.length();
      const cfi = wanted === null ? -1 : opened.locations.cfiFromLocation(Math.min(Math.max(0, Math.trunc(wanted)), count - 1));
      if (typeof cfi === 'string') await rendition.display(cfi);
      else reportPosition(rendition.location);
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
          callbacks.current.onRelocated(location);
          reportPosition(location);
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
        // A section that cannot be shown is reported as an event, and the display never settles.
        const displayFailed = new Promise<never>((_, reject) => {
          rendition.on('displayError', reject);
        });
        displayFailed.catch(() => undefined);
        const opened = book;
        await withTimeout(Promise.race([opened.opened, openFailed]), EPUB_OPEN_TIMEOUT_MS);
        if (gone) return;
        await withTimeout(Promise.race([rendition.display(), displayFailed]), EPUB_OPEN_TIMEOUT_MS);
        if (gone) return;
        generateLocations(opened, rendition).catch((error: unknown) => {
          if (!gone) console.warn('Could not work out the positions of the EPUB:', error);
        });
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
      try {
        book?.destroy();
      } catch (error) {
        console.warn('Closing the epub failed:', error);
      }
    };
  }, [url]);

  return (
    <div
      data-testid="epub-view"
      className={`h-full w-full flex justify-center bg-[#F7F5F0] ${isFullscreen ? 'pt-0' : 'pt-4'}`}
    >
      {failure ? (
        <div role="alert" className="self-center p-8 text-center font-sans text-sm text-[#666]">
          {failure}
        </div>
      ) : null}
      <div
        ref={containerRef}
        className={`w-full max-w-4xl h-full shadow-sm bg-[#F7F5F0] ${failure ? 'hidden' : ''}`}
      />
    </div>
  );
}

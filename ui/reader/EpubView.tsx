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
import { guardSectionDocument, safeSectionMarkup } from './sectionGuard';
import { bytesFingerprint, loadPlace, loadPositions, savePlace, savePositions } from './epubPlace';

export interface EpubHandle {
  next(): void;
  prev(): void;
  /** Goes to a position (an index into the book's locations, once they are known). */
  goTo(index: number): void;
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
  /** Names the book's kept place and positions in local storage (its library id); none: nothing is kept. */
  placeKey?: string;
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
  placeKey,
  ref,
}: EpubViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const renditionRef = useRef<Rendition | null>(null);
  const bookRef = useRef<Book | null>(null);
  // Positions are known once the locations are loaded or generated; until then a jump waits here.
  const locationsReadyRef = useRef(false);
  const pendingIndexRef = useRef<number | null>(null);
  // The book is drawn hidden until its first page is the place it was left at.
  const placedRef = useRef(false);
  const placeKeyRef = useRef(placeKey);
  const initialIndexRef = useRef(initialIndex);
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
        void renditionRef.current?.next();
      },
      prev: () => {
        if (!placedRef.current) return;
        pendingIndexRef.current = null;
        void renditionRef.current?.prev();
      },
      goTo: (index: number) => {
        const book = bookRef.current;
        const rendition = renditionRef.current;
        if (!book || !rendition) return;
        if (!placedRef.current || !locationsReadyRef.current) {
          pendingIndexRef.current = index;
          return;
        }
        const count = book.locations.length();
        const cfi = book.locations.cfiFromLocation(Math.min(Math.max(0, Math.trunc(index)), count - 1));
        if (typeof cfi === 'string') void rendition.display(cfi).catch(() => undefined);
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

    // The position of a location: the first location that starts at or after the page's start.
    const reportPosition = (location: Location | undefined) => {
      if (!book || !locationsReadyRef.current || !location?.start) return;
      const count = book.locations.length();
      const index = book.locations.locationFromCfi(location.start.cfi as never) as unknown as number;
      if (count < 1 || typeof index !== 'number' || index < 0) return;
      boxPage = Math.min(index, count - 1);
      callbacks.current.onPosition?.(boxPage, count);
    };

    const cfiOfIndex = (opened: Book, index: number): string | null => {
      const count = opened.locations.length();
      if (count < 1) return null;
      const cfi = opened.locations.cfiFromLocation(Math.min(Math.max(0, Math.trunc(index)), count - 1));
      return typeof cfi === 'string' ? cfi : null;
    };

    // Locations come from every section's text, a section at a time so the page stays responsive.
    const generateLocations = async (opened: Book, fingerprint: string) => {
      (opened.locations as unknown as { pause: number }).pause = 1;
      await opened.locations.generate(LOCATION_CHARS);
      if (gone || opened.locations.length() < 1) return false;
      locationsReadyRef.current = true;
      if (key) {
        try {
          savePositions(key, fingerprint, JSON.parse(opened.locations.save()) as string[]);
        } catch (error) {
          console.warn('Could not keep the positions of the EPUB:', error);
        }
      }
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
        const fingerprint = bytesFingerprint(bytes);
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
          if (key && location?.start?.cfi) savePlace(key, { cfi: location.start.cfi, page: boxPage });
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
        if (kept) {
          opened.locations.load(kept as never);
          locationsReadyRef.current = opened.locations.length() > 0;
        }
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
          target = (locationsReadyRef.current && cfiOfIndex(opened, boxPage)) || undefined;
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
              const start = (rendition.location as Location | undefined)?.start?.cfi;
              if (key && start) savePlace(key, { cfi: start, page: boxPage });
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
      locationsReadyRef.current = false;
      placedRef.current = false;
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

// An EPUB book laid out in pages by epub.js. A book's own scripts never run: every section
// document is cleaned, written out so that the frame reads exactly the cleaned tree, and given
// a script-forbidding policy before it is shown (sectionGuard.ts); the frames also inherit the
// app page's own policy. The opening itself lives in epubSession.ts.

import { useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import type { Location } from 'epubjs/types/rendition';
import type Contents from 'epubjs/types/contents';
import { openEpubSession, type EpubSession } from './epubSession';

export { EPUB_LOAD_FAILURE_TEXT } from './epubSession';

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
  const sessionRef = useRef<EpubSession | null>(null);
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
      next: () => sessionRef.current?.next(),
      prev: () => sessionRef.current?.prev(),
      goTo: (index: number) => sessionRef.current?.goTo(index),
      getPageText: async (pageNumber: number) => (await sessionRef.current?.getPageText(pageNumber)) ?? null,
    }),
    [],
  );

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const session = openEpubSession(
      container,
      { url, placeKey: placeKeyRef.current, initialIndex: initialIndexRef.current, initialTotal: initialTotalRef.current },
      callbacks,
      setFailure,
    );
    sessionRef.current = session;
    return () => {
      sessionRef.current = null;
      session.close();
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

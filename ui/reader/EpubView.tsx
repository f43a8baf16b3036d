// An EPUB book laid out in pages by epub.js. A book's own scripts never run: every section
// document is cleaned and given a script-forbidding policy before it is shown (sectionGuard.ts).

import { useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import ePub from 'epubjs';
import type Book from 'epubjs/types/book';
import type Rendition from 'epubjs/types/rendition';
import type { Location } from 'epubjs/types/rendition';
import type Contents from 'epubjs/types/contents';
import { guardSectionDocument } from './sectionGuard';

export interface EpubHandle {
  next(): void;
  prev(): void;
  goTo(index: number): void;
}

export interface EpubViewProps {
  url: string;
  onPageChange: (text: string) => void;
  onRelocated: (location: Location) => void;
  onSelection?: (cfiRange: string, contents: Contents) => void;
  onImageClick?: (address: string) => void;
  isFullscreen: boolean;
  ref?: Ref<EpubHandle>;
}

export const EPUB_LOAD_FAILURE_TEXT = 'This EPUB could not be opened. The file may be damaged or not an EPUB.';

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

export function EpubView({ url, onPageChange, onRelocated, onSelection, onImageClick, isFullscreen, ref }: EpubViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const renditionRef = useRef<Rendition | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const callbacks = useRef({ onPageChange, onRelocated, onSelection, onImageClick });
  useEffect(() => {
    callbacks.current = { onPageChange, onRelocated, onSelection, onImageClick };
  });

  useImperativeHandle(
    ref,
    () => ({
      next: () => void renditionRef.current?.next(),
      prev: () => void renditionRef.current?.prev(),
      goTo: (index: number) => void renditionRef.current?.display(index)?.catch(() => undefined),
    }),
    [],
  );

  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    let gone = false;
    let book: Book | null = null;
    setFailure(null);

    const fail = (error: unknown) => {
      if (gone) return;
      console.error('Failed to open epub:', error);
      setFailure(EPUB_LOAD_FAILURE_TEXT);
    };

    void (async () => {
      let bytes: ArrayBuffer;
      try {
        const response = await fetch(url);
        bytes = await response.arrayBuffer();
      } catch (error) {
        console.error('Failed to load epub blob:', error);
        if (!gone) setFailure(EPUB_LOAD_FAILURE_TEXT);
        return;
      }
      if (gone) return;
      try {
        book = (ePub as unknown as (input: ArrayBuffer) => Book)(bytes);
        book.opened.catch(fail);
        book.spine.hooks.content.register((doc: Document) => guardSectionDocument(doc));
        const rendition = book.renderTo(container, {
          width: '100%',
          height: '100%',
          flow: 'paginated',
          manager: 'default',
          // The frames keep "allow-same-origin" and get "allow-scripts" only because this engine
          // drops the page's own listeners (selection, picture double-click) in frames without
          // it; the section guard above keeps every script of the book from running.
          allowScriptedContent: true,
        });
        renditionRef.current = rendition;

        rendition.on('relocated', (location: Location) => {
          callbacks.current.onRelocated(location);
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
        await rendition.display();
      } catch (error) {
        fail(error);
      }
    })();

    return () => {
      gone = true;
      renditionRef.current = null;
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

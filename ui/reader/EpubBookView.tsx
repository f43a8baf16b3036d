// An EPUB book on the reading screen: epub.js lays it out and keeps its place; the pages are
// screens, counted as the view lays out every section.

import { useCallback, useImperativeHandle, useRef } from 'react';
import { PageNotReadyError } from '../companions/ReaderCompanions';
import { EpubView, type EpubHandle } from './EpubView';
import { applyReportedPageCount } from './pageModel';
import type { ReadingViewProps } from './readingView';

export function EpubBookView({ book, initial, isFullscreen, alchemist, onRelocated, onPageText, onFailure, onDirection, ref }: ReadingViewProps) {
  const epubRef = useRef<EpubHandle>(null);
  useImperativeHandle(
    ref,
    () => ({
      next: () => epubRef.current?.next(),
      prev: () => epubRef.current?.prev(),
      goTo: (index: number) => epubRef.current?.goTo(index),
      pageText: async (pageNumber: number) => {
        const text = await epubRef.current?.getPageText(pageNumber);
        if (typeof text !== 'string') throw new PageNotReadyError(pageNumber);
        return text;
      },
      crop: () => Promise.resolve(undefined),
      picture: () => null,
    }),
    [],
  );

  // The view tells the page shown and the count, from the first screen on.
  const handlePosition = useCallback(
    (index: number, count: number, counted: boolean) => {
      if (!Number.isInteger(count) || !Number.isInteger(index)) return;
      const reported = applyReportedPageCount(index, count);
      if (reported) onRelocated({ index: reported.pageIndex, total: reported.totalPages, count: counted ? 'exact' : 'estimate' });
    },
    [onRelocated],
  );

  return (
    <EpubView
      ref={epubRef}
      url={book.content}
      onPageChange={onPageText}
      onRelocated={() => undefined}
      onSelection={alchemist.captureEpubSelection}
      onImageClick={(address) => void alchemist.analyzePicture(address)}
      isFullscreen={isFullscreen}
      initialIndex={initial.index}
      initialTotal={book.totalPages}
      placeKey={book.id}
      onPosition={handlePosition}
      onFailure={onFailure}
      onDirection={onDirection}
    />
  );
}

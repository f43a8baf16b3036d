// A PDF book on the reading screen: one page of its document at a time, the page shown kept here.

import { useRef } from 'react';
import { PageNotReadyError } from '../companions/ReaderCompanions';
// pdf.js's own rules for the text layer come before the page view's, which refine them.
import 'pdfjs-dist/web/pdf_viewer.css';
import { PdfPageView, type PdfPageHandle } from './PdfPageView';
import { usePagedHandle, usePagedPlace, type ReadingViewProps } from './readingView';

export function PdfBookView({ book, initial, scale, isFullscreen, language, alchemist, onRelocated, onPageText, onFailure, onTurn, ref }: ReadingViewProps) {
  const place = usePagedPlace(initial, onRelocated);
  const pdfRef = useRef<PdfPageHandle>(null);
  usePagedHandle(ref, place, {
    pageText: async (pageNumber) => {
      // Until the document has loaded a page has no text to give; the Archivist keeps such pages
      // (and pages whose extraction failed) for a later run instead of counting them as blank.
      const view = pdfRef.current;
      if (!view || view.getTotalPages() === 0) throw new PageNotReadyError(pageNumber);
      try {
        return (await view.getPageText(pageNumber)) || '';
      } catch (error) {
        console.warn('PDF text extraction failed for page', pageNumber, error);
        throw error;
      }
    },
    crop: (rect) => pdfRef.current?.crop(rect) ?? Promise.resolve(undefined),
  });
  return (
    <PdfPageView
      ref={pdfRef}
      url={book.content}
      pageIndex={place.index}
      scale={scale}
      onPageChange={onPageText}
      onTotalPages={place.reportCount}
      onDoubleClick={alchemist.analyzePage}
      isFullscreen={isFullscreen}
      onNext={() => onTurn(true)}
      onPrev={() => onTurn(false)}
      onFailure={onFailure}
      language={language}
    />
  );
}

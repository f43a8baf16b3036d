// A text book on the reading screen: one sheet of the whole text. The companions get the text at
// once; its page number moves only with the paging zones (there is no page to turn to).

import { useEffect } from 'react';
import { TextView, companionText } from './TextView';
import { usePagedHandle, usePagedPlace, type ReadingViewProps } from './readingView';

export function TextBookView({ book, initial, scale, isFullscreen, onRelocated, onPageText, ref }: ReadingViewProps) {
  const place = usePagedPlace(initial, onRelocated);
  usePagedHandle(ref, place, { pageText: () => Promise.resolve(companionText(book.content)) });
  useEffect(() => {
    onPageText(companionText(book.content));
  }, [book.content, onPageText]);
  return <TextView title={book.title} text={book.content} scale={scale} isFullscreen={isFullscreen} />;
}

// A text book on the reading screen: one sheet of the whole text. The companions get the text at
// once; its page number moves only with the paging zones (there is no page to turn to).

import { useEffect } from 'react';
import { TextView, companionText } from './TextView';
import { heldTextSource } from './textStream';
import { usePagedHandle, usePagedPlace, type ReadingViewProps } from './readingView';

export function TextBookView({ book, initial, scale, isFullscreen, onRelocated, onPageText, ref }: ReadingViewProps) {
  const place = usePagedPlace(initial, onRelocated);
  // A large book's text is still arriving under the address its opening gave it.
  const text = heldTextSource(book.content) ?? book.content;
  usePagedHandle(ref, place, { pageText: () => Promise.resolve(companionText(text)) });
  useEffect(() => {
    onPageText(companionText(text));
  }, [text, onPageText]);
  return <TextView title={book.title} text={text} scale={scale} isFullscreen={isFullscreen} />;
}

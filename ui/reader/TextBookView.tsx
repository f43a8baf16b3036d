// A text book on the reading screen: one sheet of the whole text. The companions get the text at
// once; its page number moves only with the paging zones (there is no page to turn to).

import { useEffect } from 'react';
import { TextView, companionText, useTextRevision } from './TextView';
import { heldTextSource } from './textStream';
import { usePagedHandle, usePagedPlace, type ReadingViewProps } from './readingView';

export function TextBookView({ book, initial, scale, isFullscreen, onRelocated, onPageText, ref }: ReadingViewProps) {
  const place = usePagedPlace(initial, onRelocated);
  // A large book's text is still arriving under the address its opening gave it.
  const text = heldTextSource(book.content) ?? book.content;
  const revision = useTextRevision(text);
  usePagedHandle(ref, place, { pageText: () => Promise.resolve(companionText(text)) });
  // A text that began anew (its file changed while it was read) is told again.
  useEffect(() => {
    onPageText(companionText(text));
  }, [text, revision, onPageText]);
  return <TextView title={book.title} text={text} scale={scale} isFullscreen={isFullscreen} />;
}

// A picture book on the reading screen: the picture, zoomed by the screen's scale, panned by
// dragging; a drag past the scrolled end turns the page.

import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { panStep } from './pageModel';
import { pictureIsWhole } from './pictureCheck';
import { usePagedHandle, usePagedPlace, type ReadingViewProps } from './readingView';

export const PICTURE_FAILURE_TEXT = 'This picture could not be shown. The file may be damaged or not an image.';

export function PictureBookView({ book, initial, scale, isFullscreen, snipArmed, alchemist, onRelocated, onPageText, onFailure, ref }: ReadingViewProps) {
  const place = usePagedPlace(initial, onRelocated);
  const pictureRef = useRef<HTMLImageElement>(null);
  const panRef = useRef<{ x: number; y: number; scrollLeft: number; scrollTop: number } | null>(null);
  const [imageFailed, setImageFailed] = useState(false);
  // A picture has no text for the companions.
  usePagedHandle(ref, place, { pageText: () => Promise.resolve(''), picture: () => pictureRef.current });
  useEffect(() => onPageText(''), [onPageText]);

  // A picture the engine shows without an error may still be cut short: its file tells.
  const handleFailure = useCallback(() => {
    setImageFailed(true);
    onFailure();
  }, [onFailure]);
  const handleLoad = (picture: HTMLImageElement) => {
    if (picture.naturalWidth === 0) {
      handleFailure();
      return;
    }
    const address = picture.currentSrc || picture.src;
    fetch(address)
      .then((response) => response.arrayBuffer())
      .then((bytes) => {
        if (picture.isConnected && !pictureIsWhole(new Uint8Array(bytes))) handleFailure();
      })
      .catch((error: unknown) => console.warn('Could not check the picture:', error));
  };

  const handleDown = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || snipArmed) return;
    const area = event.currentTarget;
    const box = area.getBoundingClientRect();
    panRef.current = { x: event.clientX - box.left, y: event.clientY - box.top, scrollLeft: area.scrollLeft, scrollTop: area.scrollTop };
    area.style.cursor = 'grabbing';
  };

  const endPan = (area: HTMLDivElement) => {
    panRef.current = null;
    area.style.cursor = 'grab';
  };

  const handleMove = (event: ReactMouseEvent<HTMLDivElement>) => {
    const start = panRef.current;
    if (!start) return;
    event.preventDefault();
    const area = event.currentTarget;
    const box = area.getBoundingClientRect();
    const step = panStep({
      start,
      pointer: { x: event.clientX - box.left, y: event.clientY - box.top },
      scrollLeft: area.scrollLeft,
      clientWidth: area.clientWidth,
      scrollWidth: area.scrollWidth,
      pageIndex: place.index,
      totalPages: place.total,
    });
    if (step.kind === 'next') {
      place.next();
      endPan(area);
    } else if (step.kind === 'prev') {
      place.prev();
      endPan(area);
    } else {
      area.scrollLeft = step.left;
      area.scrollTop = step.top;
    }
  };

  return (
    <div
      data-testid="manga-view"
      className={`h-full w-full overflow-auto custom-scrollbar bg-[#1a1a1a] cursor-grab flex flex-col items-center ${isFullscreen ? 'pb-24' : 'px-8 pt-4 pb-24'}`}
      onMouseDown={handleDown}
      onMouseMove={handleMove}
      onMouseUp={(event) => endPan(event.currentTarget)}
      onMouseLeave={(event) => endPan(event.currentTarget)}
    >
      {imageFailed ? (
        <div role="alert" className="m-auto p-8 text-center font-sans text-sm text-[#E8E4DC]">
          {PICTURE_FAILURE_TEXT}
        </div>
      ) : (
        <img
          ref={pictureRef}
          src={book.content}
          alt={`Page ${place.index + 1}`}
          draggable={false}
          onDoubleClick={alchemist.startSnip}
          onError={handleFailure}
          onLoad={(event) => handleLoad(event.currentTarget)}
          className="page-sheet max-w-full h-auto shadow-2xl"
          style={{ transform: `scale(${scale})`, transformOrigin: 'top center', transition: 'transform 200ms ease-out' }}
        />
      )}
    </div>
  );
}

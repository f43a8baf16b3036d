// A long list drawn a part at a time: the first cards at once, more each time the reader scrolls
// near the end of what is drawn. A tab of a thousand cards then costs what a screenful costs.

import { useEffect, useRef, useState, type ReactNode } from 'react';

/** Cards drawn at first, and added each time the end comes near. */
export const GROWING_LIST_STEP = 25;

export function GrowingList({ items, resetKey }: { items: ReactNode[]; resetKey: string }) {
  const [limit, setLimit] = useState(GROWING_LIST_STEP);
  const [shownFor, setShownFor] = useState(resetKey);
  // Another tab or another search starts again from the top.
  if (shownFor !== resetKey) {
    setShownFor(resetKey);
    setLimit(GROWING_LIST_STEP);
  }
  const sentinel = useRef<HTMLDivElement>(null);
  const canWatch = typeof IntersectionObserver !== 'undefined';
  const more = canWatch && items.length > limit;

  useEffect(() => {
    const target = sentinel.current;
    if (!more || !target) return;
    // Watched within the list's scrolling box (marked data-scroll-root); without one, the window.
    const root = target.closest<HTMLElement>('[data-scroll-root]');
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setLimit((current) => current + GROWING_LIST_STEP);
      },
      { root, rootMargin: '0px 0px 800px 0px' },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [more, limit]);

  return (
    <>
      {more ? items.slice(0, limit) : items}
      {more ? <div ref={sentinel} aria-hidden data-testid="list-more" className="h-px" /> : null}
    </>
  );
}

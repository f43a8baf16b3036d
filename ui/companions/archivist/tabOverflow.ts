// Which ends of a sideways-scrolling bar hide content, so that a visible control can offer the
// hidden tabs. Works in either writing direction: right to left the engine counts the scroll
// offset from the start (right) edge towards negative values.

import { useCallback, useLayoutEffect, useState, type RefObject } from 'react';

export interface SideOverflow {
  /** Content hidden beyond the bar's start edge (left, or right when right to left). */
  before: boolean;
  /** Content hidden beyond the bar's end edge. */
  after: boolean;
}

// Sub-pixel layouts leave a fraction of a pixel of "overflow" at either end.
const EDGE_SLACK_PX = 2;

export function sideOverflow(scrollLeft: number, scrollWidth: number, clientWidth: number): SideOverflow {
  const hidden = Math.max(0, scrollWidth - clientWidth);
  if (hidden <= EDGE_SLACK_PX) return { before: false, after: false };
  const scrolled = Math.min(hidden, Math.abs(scrollLeft));
  return { before: scrolled > EDGE_SLACK_PX, after: scrolled < hidden - EDGE_SLACK_PX };
}

/** Follows the bar's overflow through scrolling, resizing and every change of `content`. */
export function useSideOverflow(bar: RefObject<HTMLElement | null>, content: string) {
  const [overflow, setOverflow] = useState<SideOverflow>({ before: false, after: false });
  const measure = useCallback(() => {
    const element = bar.current;
    const next = element ? sideOverflow(element.scrollLeft, element.scrollWidth, element.clientWidth) : { before: false, after: false };
    setOverflow((current) => (current.before === next.before && current.after === next.after ? current : next));
  }, [bar]);
  useLayoutEffect(() => {
    measure();
    const element = bar.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    for (const child of Array.from(element.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [bar, content, measure]);
  return { overflow, measure };
}

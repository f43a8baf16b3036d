// The sheet of a text book: the title, then the text with its own line breaks. A short text is
// laid out whole; a long one a few blocks at a time around the view (textLayout.ts), so that
// opening and scrolling a book of hundreds of megabytes never holds the page.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { ColumnHeights, WHOLE_LAYOUT_CHARS, WHOLE_TEXT_CHARS, positionAfterScroll, scrollTopFor, scrollTrackHeight } from './textLayout';
import { DIRECTION_SAMPLE_CHARS, fittedSheetScale, textDirection } from './textSheet';
import { wholeTextSource, type TextSource } from './textStream';

export const NOT_UTF8_NOTICE = 'Parts of this file are not UTF-8 text; they are shown as \uFFFD.';

/**
 * The text book's text as the companions get it: the whole of a text that is laid out whole,
 * the opening of a longer one (the companions' requests carry a page's worth of text, not a corpus).
 */
export function companionText(text: string | TextSource): string {
  if (typeof text !== 'string') return text.parts.opening(WHOLE_TEXT_CHARS);
  return text.length <= WHOLE_TEXT_CHARS ? text : text.slice(0, WHOLE_TEXT_CHARS);
}

interface TextViewProps {
  title: string;
  /** The text, or a large text that is still arriving. */
  text: string | TextSource;
  scale: number;
  isFullscreen: boolean;
}

const BODY_CLASS = 'font-serif prose-lg text-lg leading-loose text-justify whitespace-pre-wrap [overflow-wrap:anywhere] text-[#2A2A2A] dark:text-[#E8E4DC]';
const TITLE_CLASS = 'font-display text-4xl md:text-5xl text-center mb-16 text-[#2A2A2A] dark:text-[#E8E4DC]';
const SHEET_CLASS = 'page-sheet relative mx-auto max-w-3xl bg-white dark:bg-[#1E1C1A] shadow-2xl select-text animate-fade-in-up';

function Heading({ title, badText, isFullscreen }: { title: string; badText: boolean; isFullscreen: boolean }) {
  return (
    <>
      {!isFullscreen ? <div className="absolute top-0 left-0 right-0 h-1 bg-gradient-to-r from-transparent via-[#C5A065] to-transparent" /> : null}
      <h1 dir="auto" className={TITLE_CLASS}>
        {title}
      </h1>
      {badText ? (
        <p role="note" className="mb-8 font-sans text-xs text-center text-[#8B8682]">
          {NOT_UTF8_NOTICE}
        </p>
      ) : null}
    </>
  );
}

export function TextView({ title, text, scale, isFullscreen }: TextViewProps) {
  // The view's width: the sheet is zoomed no wider than the view. It is measured before the
  // first frame and the sheet is drawn only then, so that it never shows at a zoom wider than the
  // view first and shrinks to fit in its zoom transition.
  const viewRef = useRef<HTMLDivElement>(null);
  const [viewSize, setViewSize] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    const measure = () =>
      setViewSize((size) =>
        size && size.width === view.clientWidth && size.height === view.clientHeight ? size : { width: view.clientWidth, height: view.clientHeight },
      );
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(view);
    return () => observer.disconnect();
  }, []);

  const sheetScale = fittedSheetScale(scale, viewSize?.width ?? 0);
  // The sheet reads in the direction of the book's own text; the title, a file name as often as
  // not, takes its own.
  const revision = useTextRevision(text);
  // A text that began anew has a new opening, read from the source itself.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const direction = useMemo(() => textDirection(typeof text === 'string' ? text : text.parts.opening(DIRECTION_SAMPLE_CHARS)), [text, revision]);
  const source = useMemo(() => (typeof text !== 'string' ? text : text.length <= WHOLE_LAYOUT_CHARS ? null : wholeTextSource(text)), [text]);
  const badText = useBadText(text, revision);

  return (
    <div
      ref={viewRef}
      data-testid="text-view"
      className={`h-full w-full overflow-y-auto overflow-x-hidden custom-scrollbar bg-[#F0EFE9] dark:bg-[#141212] ${isFullscreen ? 'pt-0' : 'pt-4'}`}
    >
      {viewSize === null ? null : source === null ? (
        <div style={{ transform: `scale(${sheetScale})`, transformOrigin: 'top center', transition: 'transform 0.2s ease-out' }}>
          <article
            data-enter
            dir={direction}
            className={`${SHEET_CLASS} min-h-[80vh] ${isFullscreen ? 'my-0 px-16 py-24' : 'my-12 px-12 py-16 md:my-20 md:px-20 md:py-24'}`}
          >
            <Heading title={title} badText={badText} isFullscreen={isFullscreen} />
            {/* The file's own line breaks and runs of spaces are kept (verse, lists, tables,
                rules); a line longer than the sheet wraps inside it, even without spaces. */}
            <div data-testid="text-body" className={BODY_CLASS}>
              {text as string}
            </div>
          </article>
        </div>
      ) : (
        <WindowedSheet
          key={revision}
          viewRef={viewRef}
          viewWidth={viewSize.width}
          viewHeight={viewSize.height}
          title={title}
          source={source}
          scale={sheetScale}
          isFullscreen={isFullscreen}
          direction={direction}
          badText={badText}
        />
      )}
    </div>
  );
}

/**
 * The revision of a text still arriving (0 for a string): a new one when its text began anew (its
 * file changed while it was read), whose sheet is then laid out anew from its top.
 */
export function useTextRevision(text: string | TextSource): number {
  const [, changed] = useState(0);
  const revision = typeof text === 'string' ? 0 : text.revision;
  useEffect(() => {
    if (typeof text === 'string') return;
    const check = () => {
      if (text.revision !== revision) changed((n) => n + 1);
    };
    check();
    return text.subscribe(check);
  }, [text, revision]);
  return revision;
}

// Whether the text has parts that were not UTF-8; a text still arriving can learn so late.
function useBadText(text: string | TextSource, revision: number): boolean {
  const [, noticed] = useState(0);
  useEffect(() => {
    if (typeof text === 'string' || text.badText) return;
    const unsubscribe = text.subscribe(() => {
      if (!text.badText) return;
      unsubscribe();
      noticed((n) => n + 1);
    });
    return unsubscribe;
  }, [text, revision]);
  const inString = useMemo(() => typeof text === 'string' && text.includes('\uFFFD'), [text]);
  return typeof text === 'string' ? inString : text.badText;
}

const Block = memo(function Block({ index, text }: { index: number; text: string }) {
  return <div data-item={index}>{text}</div>;
});

interface WindowedProps {
  viewRef: RefObject<HTMLDivElement | null>;
  viewWidth: number;
  viewHeight: number;
  title: string;
  source: TextSource;
  scale: number;
  isFullscreen: boolean;
  direction: 'ltr' | 'rtl';
  badText: boolean;
}

// Layout pixels kept drawn above and below the view.
const OVERSCAN = 1200;

// A first guess at a block's height per character before any has been drawn: text-lg (18 px) in
// the serif face at double line height, in a column as wide as the sheet's text.
function guessPxPerChar(columnWidth: number): number {
  const charsPerLine = Math.max(10, columnWidth / 8);
  return 36 / charsPerLine;
}

// What lies above the text (margin, padding, title) and below it, until drawn once; below it is
// the text still to come, until the whole has arrived.
function guessEnds(column: ColumnHeights, complete: boolean): void {
  column.measure(0, 400);
  if (complete) column.measure(column.count - 1, 200);
}

function WindowedSheet({ viewRef, viewWidth, viewHeight, title, source, scale, isFullscreen, direction, badText }: WindowedProps) {
  const { parts } = source;
  const columnWidth = Math.min(768, viewWidth) - 2 * (isFullscreen ? 64 : viewWidth >= 768 ? 80 : 48);
  // Items: 0 is everything above the text (margin, padding, title), 1..blockCount the blocks that
  // have arrived, blockCount + 1 everything below them (the rest of the text, then the foot).
  const column = useMemo(() => {
    const blocks = parts.blockCount;
    const chars = new Float64Array(blocks + 2);
    for (let i = 1; i <= blocks; i++) chars[i] = parts.blockLength(i - 1);
    chars[blocks + 1] = source.restChars;
    const heights = new ColumnHeights(chars, guessPxPerChar(columnWidth));
    guessEnds(heights, source.complete);
    return { heights, rest: source.restChars, complete: source.complete };
    // A new column only for a new text; a new width forgets the measurements (below).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source]);
  const { heights } = column;
  const [version, setVersion] = useState(0);
  const itemCount = heights.count;
  const blockCount = itemCount - 2;

  const trackRef = useRef<HTMLDivElement>(null);
  const windowRef = useRef<HTMLDivElement>(null);
  // The item at the view's top and how far into it (layout pixels); what stays put on screen.
  const anchor = useRef({ index: 0, offset: 0 });
  const lastTop = useRef(0);
  const [range, setRange] = useState({ first: 0, last: 0 });

  const layoutKey = `${columnWidth}:${isFullscreen}`;
  const layoutKeyRef = useRef(layoutKey);
  if (layoutKeyRef.current !== layoutKey) {
    layoutKeyRef.current = layoutKey;
    heights.reset(guessPxPerChar(columnWidth));
    guessEnds(heights, column.complete);
  }

  const rangeAround = useCallback(
    (position: number) => {
      const viewLayout = viewHeight / scale;
      const first = heights.locate(position - OVERSCAN).index;
      const last = heights.locate(position + viewLayout + OVERSCAN).index;
      return { first, last: Math.max(first, last) };
    },
    [heights, viewHeight, scale],
  );

  // Puts the scroll bar, the track and the drawn items where the anchor says.
  const place = useCallback(
    (first: number) => {
      const view = viewRef.current;
      const track = trackRef.current;
      const drawn = windowRef.current;
      if (!view || !track || !drawn) return;
      const content = heights.total() * scale;
      const position = (heights.top(anchor.current.index) + anchor.current.offset) * scale;
      track.style.height = `${scrollTrackHeight(content)}px`;
      const top = scrollTopFor(position, content, view.clientHeight);
      if (Math.abs(view.scrollTop - top) >= 1) view.scrollTop = top;
      lastTop.current = view.scrollTop;
      drawn.style.top = `${view.scrollTop - (position - heights.top(first) * scale)}px`;
    },
    [heights, scale, viewRef],
  );

  const rangeRef = useRef(range);
  rangeRef.current = range;

  // Scrolling moves the anchor; the drawn items follow in the same frame.
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    const onScroll = () => {
      const content = heights.total() * scale;
      const previous = (heights.top(anchor.current.index) + anchor.current.offset) * scale;
      const position = positionAfterScroll(previous, lastTop.current, view.scrollTop, content, view.clientHeight) / scale;
      anchor.current = heights.locate(position);
      const next = rangeAround(position);
      const current = rangeRef.current;
      if (next.first !== current.first || next.last !== current.last) {
        flushSync(() => setRange(next));
      } else {
        place(current.first);
      }
    };
    view.addEventListener('scroll', onScroll, { passive: true });
    return () => view.removeEventListener('scroll', onScroll);
  }, [heights, scale, rangeAround, place, viewRef]);

  // What arrives of the text takes the place of its estimate below the blocks so far; what is on
  // screen stays where it is.
  useEffect(() => {
    let frame = 0;
    const grow = () => {
      frame = 0;
      const before = heights.count - 2;
      const now = parts.blockCount;
      if (now === before && column.rest === source.restChars && column.complete === source.complete) return;
      // A scroll whose event has not come yet is followed first: the column is placed anew below,
      // which would otherwise undo it.
      const view = viewRef.current;
      if (view && Math.abs(view.scrollTop - lastTop.current) >= 1) {
        const previous = (heights.top(anchor.current.index) + anchor.current.offset) * scale;
        anchor.current = heights.locate(positionAfterScroll(previous, lastTop.current, view.scrollTop, heights.total() * scale, view.clientHeight) / scale);
        lastTop.current = view.scrollTop;
      }
      const end = heights.count - 1;
      const position = heights.top(anchor.current.index) + anchor.current.offset;
      // A view at the end of the text (the bar taken to its end) stays at the end as it grows.
      const viewLayout = viewHeight / scale;
      const atEnd = anchor.current.index >= end && position >= heights.total() - viewLayout - 1;
      if (now > before) {
        heights.setChars(end, parts.blockLength(before));
        for (let b = before + 1; b < now; b++) heights.append(parts.blockLength(b));
        heights.append(source.restChars);
      } else {
        heights.setChars(end, source.restChars);
      }
      column.rest = source.restChars;
      column.complete = source.complete;
      if (column.complete) heights.measure(heights.count - 1, 200);
      if (atEnd) anchor.current = heights.locate(Math.max(0, heights.total() - viewLayout));
      else if (anchor.current.index >= end) anchor.current = heights.locate(position);
      setVersion((v) => v + 1);
    };
    const unsubscribe = source.subscribe(() => {
      if (frame === 0) frame = requestAnimationFrame(grow);
    });
    grow();
    return () => {
      unsubscribe();
      cancelAnimationFrame(frame);
    };
  }, [source, parts, column, heights, viewHeight, scale, viewRef]);

  // After every drawing: measure what was drawn, keep the anchor in place, widen the range if the
  // measured items leave part of the view uncovered.
  useLayoutEffect(() => {
    const drawn = windowRef.current;
    if (!drawn) return;
    const { first, last } = range;
    for (const element of drawn.querySelectorAll<HTMLElement>('[data-item]')) heights.measure(Number(element.dataset.item), element.offsetHeight);
    // The parts above and below the text, from where they end and begin in the drawn window.
    const box = drawn.getBoundingClientRect();
    const head = drawn.querySelector('[data-head]')?.getBoundingClientRect();
    const foot = drawn.querySelector('[data-foot]')?.getBoundingClientRect();
    if (first === 0 && head && head.bottom > box.top) heights.measure(0, (head.bottom - box.top) / scale);
    if (last === itemCount - 1 && foot && box.bottom > foot.top) heights.measure(itemCount - 1, (box.bottom - foot.top) / scale);
    const position = heights.top(anchor.current.index) + anchor.current.offset;
    place(first);
    const next = rangeAround(position);
    if (next.first !== first || next.last !== last) setRange(next);
  }, [range, heights, scale, itemCount, place, rangeAround, layoutKey, version]);

  const { first, last } = range;
  const blockFrom = Math.max(1, first);
  const blockTo = Math.min(blockCount, last);
  const items = [];
  for (let i = blockFrom; i <= blockTo; i++) items.push(<Block key={i} index={i} text={parts.block(i - 1)} />);
  const atFoot = last === itemCount - 1 && column.complete;
  const margin = isFullscreen ? '' : 'h-12 md:h-20';

  return (
    <div ref={trackRef} data-testid="text-track" data-blocks={blockCount} className="relative">
      <div ref={windowRef} className="absolute left-0 right-0" style={{ top: 0 }}>
        <div style={{ transform: `scale(${scale})`, transformOrigin: 'top center' }}>
          {first === 0 && margin ? <div className={margin} /> : null}
          <article data-enter dir={direction} className={`${SHEET_CLASS} ${isFullscreen ? 'px-16' : 'px-12 md:px-20'}`}>
            {first === 0 ? (
              <div data-head className={isFullscreen ? 'pt-24' : 'pt-16 md:pt-24'}>
                <Heading title={title} badText={badText} isFullscreen={isFullscreen} />
              </div>
            ) : null}
            <div data-testid="text-body" className={BODY_CLASS}>
              {items}
            </div>
            {atFoot ? <div data-foot className={isFullscreen ? 'pb-24' : 'pb-16 md:pb-24'} /> : null}
          </article>
          {atFoot && margin ? <div className={margin} /> : null}
        </div>
      </div>
    </div>
  );
}

// A page's text handed to pdf.js's text layer a slice at a time, with the page's thread given
// back between slices: a page of tens of thousands of runs is laid out over many short tasks
// instead of one long one. Each slice is sized so that laying it out takes about `budgetMs`.

import type { TextContent } from 'pdfjs-dist/types/src/display/api';

export const TEXT_SLICE_BUDGET_MS = 8;

type Item = TextContent['items'][number];

export interface SliceOptions {
  budgetMs?: number;
  first?: number;
  now?: () => number;
  pause?: () => Promise<void>;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function textInSlices(
  content: TextContent,
  { budgetMs = TEXT_SLICE_BUDGET_MS, first = 100, now = () => performance.now(), pause = nextTask }: SliceOptions = {},
): ReadableStream<TextContent> {
  const items: Item[] = content.items;
  let at = 0;
  let size = first;
  let handedAt = 0;
  return new ReadableStream<TextContent>(
    {
      async pull(controller) {
        if (at > 0) {
          // The text layer asks for the next slice as soon as it has laid out the last one.
          const took = now() - handedAt;
          size = Math.max(10, Math.min(5000, Math.round(took > 0 ? (size * budgetMs) / took : size * 2)));
          await pause();
        }
        const slice = items.slice(at, at + size);
        controller.enqueue({ items: slice, styles: at === 0 ? content.styles : {}, lang: content.lang });
        at += slice.length;
        handedAt = now();
        if (at >= items.length) controller.close();
      },
    },
    { highWaterMark: 0 },
  );
}

export const MOVE_BATCH_BUDGET_MS = 50;

/** The class of the element each batch of words joins the page in (see pdfTextLayer.css). */
export const TEXT_BATCH_CLASS = 'textBatch';

export interface BatchOptions {
  /** How long a batch and the frame that lays it out in the page should take together. */
  budgetMs?: number;
  first?: number;
  /**
   * The smallest batch: each frame also goes through the words already in the page (if no longer
   * laying them out), which a smaller batch does not make cheaper, only more frequent.
   */
  least?: number;
  now?: () => number;
  pause?: () => Promise<void>;
}

// After the engine's next frame: the time a batch takes is mostly the frame that styles and lays
// it out, not the moving.
const afterFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

const nextSize = (size: number, took: number, budgetMs: number, least: number) =>
  // A quick batch lets the next one grow, at most to twice this one.
  Math.max(least, Math.min(4000, size * 2, Math.round(took > 0 ? (size * budgetMs) / took : size * 2)));

/**
 * Moves the children of `from` into `to` in batches, the page's thread given back for a frame
 * between batches, each sized so that it and its frame take about `budgetMs`; false if
 * `isCurrent` turned false before all were moved. Each batch goes into an element of its own
 * (TEXT_BATCH_CLASS), laid out apart from the others: a batch added does not lay out again the
 * words already in the page.
 */
export async function moveInBatches(
  from: Element,
  to: Element,
  isCurrent: () => boolean,
  { budgetMs = MOVE_BATCH_BUDGET_MS, first = 200, least = 200, now = () => performance.now(), pause = afterFrame }: BatchOptions = {},
): Promise<boolean> {
  let size = first;
  while (from.firstChild) {
    if (!isCurrent()) return false;
    const started = now();
    const batch = document.createElement('div');
    batch.className = TEXT_BATCH_CLASS;
    for (let i = 0; i < size && from.firstChild; i++) batch.append(from.firstChild);
    to.append(batch);
    if (!from.firstChild) break;
    await pause();
    size = nextSize(size, now() - started, budgetMs, least);
  }
  return isCurrent();
}

/**
 * Removes an element from the page a few of its children at a time, the page's thread given back
 * for a frame between: the engine takes down what it drew of each child as it goes, which for
 * tens of thousands of words would hold the page's thread a long while at once. Each step is
 * sized so that it takes about `budgetMs`; the element itself goes last.
 */
export async function removeInBatches(
  element: Element,
  { budgetMs = MOVE_BATCH_BUDGET_MS, first = 4, least = 1, now = () => performance.now(), pause = afterFrame }: BatchOptions = {},
): Promise<void> {
  let size = first;
  while (element.lastChild && element.isConnected) {
    const started = now();
    for (let i = 0; i < size && element.lastChild; i++) element.lastChild.remove();
    const took = now() - started;
    if (!element.lastChild) break;
    await pause();
    size = nextSize(size, took, budgetMs, least);
  }
  element.remove();
  // Detached (the page left meanwhile), what is left is given back at once.
  element.replaceChildren();
}

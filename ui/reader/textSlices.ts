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

export const MOVE_BATCH_BUDGET_MS = 120;

export interface BatchOptions {
  /** How long a batch and the frame that lays it out in the page should take together. */
  budgetMs?: number;
  first?: number;
  /**
   * The smallest batch: each frame also paints again the words already in the page, which a
   * smaller batch does not make cheaper, only more frequent.
   */
  least?: number;
  now?: () => number;
  pause?: () => Promise<void>;
}

// After the engine's next frame: the time a batch takes is mostly the frame that styles, lays out
// and paints it, not the moving.
const afterFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/**
 * Moves the children of `from` into `to` in batches, the page's thread given back for a frame
 * between batches, each sized so that it and its frame take about `budgetMs`; false if
 * `isCurrent` turned false before all were moved.
 */
export async function moveInBatches(
  from: Element,
  to: Element,
  isCurrent: () => boolean,
  { budgetMs = MOVE_BATCH_BUDGET_MS, first = 500, least = 400, now = () => performance.now(), pause = afterFrame }: BatchOptions = {},
): Promise<boolean> {
  let size = first;
  while (from.firstChild) {
    if (!isCurrent()) return false;
    const started = now();
    const moving = document.createDocumentFragment();
    for (let i = 0; i < size && from.firstChild; i++) moving.append(from.firstChild);
    to.append(moving);
    if (!from.firstChild) break;
    await pause();
    const took = now() - started;
    // A quick frame lets the next batch grow, at most to twice this one.
    size = Math.max(least, Math.min(4000, size * 2, Math.round(took > 0 ? (size * budgetMs) / took : size * 2)));
  }
  return isCurrent();
}

// The text book's sheet is laid out a few blocks at a time: the text is cut into blocks of about
// BLOCK_CHARS characters (at a line break where one is near), only the blocks near the view are in
// the page, and the heights of the others are estimated from their length until they have been
// drawn once. One scroll position still runs over the whole text: where the whole would be
// taller than the engine can lay out, the scroll bar's range stands for it proportionally.

/**
 * Texts up to this length are laid out whole, as one block. The engine lays out the sheet's
 * justified text at about 2 to 3 ms per thousand characters, all in the task that first draws it,
 * so a longer text is laid out a few blocks at a time like a large one.
 */
export const WHOLE_LAYOUT_CHARS = 20_000;
/** The most of a text that the companions are handed: the whole of a shorter one. */
export const WHOLE_TEXT_CHARS = 150_000;
/** A block's usual length; a block is cut at the first line break after it. */
export const BLOCK_CHARS = 2_000;
/** No block is longer than this: a text without line breaks is cut at a space, or anywhere. */
export const BLOCK_MAX_CHARS = 4_000;
/** The tallest scroll range the view is given, in CSS pixels (the engine's limit is 33,554,432). */
export const MAX_SCROLL_HEIGHT = 8_000_000;
/** The largest text book that is opened at all, in bytes of its file. */
export const TEXT_BOOK_MAX_BYTES = 512 * 1024 * 1024;

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/**
 * The starts of the text's blocks, followed by the text's length. A block ends after the first
 * line break at or beyond BLOCK_CHARS from its start; without one before BLOCK_MAX_CHARS, after the
 * last space before that, or else at BLOCK_MAX_CHARS (never between the halves of a surrogate pair).
 * With `ends` false the text is the opening of a longer one: the starts are followed by the end of
 * the last block that no more text could change, and what follows it is left uncut.
 */
export function blockStarts(text: string, target = BLOCK_CHARS, max = BLOCK_MAX_CHARS, ends = true): Uint32Array {
  const length = text.length;
  const starts: number[] = [0];
  let start = 0;
  // The next line break at or after some point, kept between blocks so that a text with few
  // breaks is still scanned once, not once per block.
  let nextBreak = -2;
  while (length - start > max) {
    const from = start + target - 1;
    if (nextBreak !== -1 && nextBreak < from) nextBreak = text.indexOf('\n', from);
    let end: number;
    if (nextBreak >= 0 && nextBreak < start + max) {
      end = nextBreak + 1;
    } else {
      // The last space in the block's second half, looked for within the block only.
      end = start + max;
      for (let at = start + max - 1; at >= start + target / 2; at--) {
        if (text.charCodeAt(at) === 32) {
          end = at + 1;
          break;
        }
      }
      if (isLowSurrogate(text.charCodeAt(end))) end -= 1;
    }
    starts.push(end);
    start = end;
  }
  if (ends) starts.push(length);
  return Uint32Array.from(starts);
}

/**
 * Sums over a prefix of n values with changes in O(log n) (a Fenwick tree). It has room for
 * `capacity` values: those past the given ones are 0 until added to.
 */
class PrefixSums {
  private readonly tree: Float64Array;
  constructor(values: ArrayLike<number>, count = values.length, capacity = count) {
    this.tree = new Float64Array(capacity + 1);
    for (let i = 0; i < count; i++) this.tree[i + 1] = values[i];
    for (let i = 1; i <= capacity; i++) {
      const parent = i + (i & -i);
      if (parent <= capacity) this.tree[parent] += this.tree[i];
    }
  }
  add(index: number, delta: number): void {
    for (let i = index + 1; i < this.tree.length; i += i & -i) this.tree[i] += delta;
  }
  /** The sum of the first `count` values. */
  sum(count: number): number {
    let total = 0;
    for (let i = count; i > 0; i -= i & -i) total += this.tree[i];
    return total;
  }
  node(i: number): number {
    return this.tree[i];
  }
}

/**
 * The heights of a column of items, each measured or, until then, estimated from its length as
 * `pxPerChar` times its characters. Items can be added at the end and an item's length changed,
 * for a text that is still being read.
 */
export class ColumnHeights {
  private measured!: PrefixSums;
  private unmeasuredChars!: PrefixSums;
  private heights: Float64Array;
  private chars: Float64Array;
  private size: number;
  private measuredHeight = 0;
  private measuredChars = 0;
  pxPerChar: number;

  constructor(chars: ArrayLike<number>, pxPerChar: number) {
    this.size = chars.length;
    this.chars = Float64Array.from(chars);
    this.heights = new Float64Array(this.size).fill(-1);
    this.pxPerChar = pxPerChar;
    this.rebuild(this.size);
  }

  private rebuild(capacity: number): void {
    if (capacity !== this.chars.length) {
      const chars = new Float64Array(capacity);
      chars.set(this.chars.subarray(0, this.size));
      const heights = new Float64Array(capacity).fill(-1);
      heights.set(this.heights.subarray(0, this.size));
      this.chars = chars;
      this.heights = heights;
    }
    const measured = new Float64Array(this.size);
    const unmeasured = new Float64Array(this.size);
    for (let i = 0; i < this.size; i++) {
      if (this.heights[i] >= 0) measured[i] = this.heights[i];
      else unmeasured[i] = this.chars[i];
    }
    this.measured = new PrefixSums(measured, this.size, capacity);
    this.unmeasuredChars = new PrefixSums(unmeasured, this.size, capacity);
  }

  get count(): number {
    return this.size;
  }

  /** Adds an item of `chars` characters at the end, not yet measured. */
  append(chars: number): void {
    if (this.size === this.chars.length) this.rebuild(Math.max(16, this.size * 2));
    const index = this.size++;
    this.chars[index] = chars;
    this.heights[index] = -1;
    this.unmeasuredChars.add(index, chars);
  }

  /** Gives an item a new length; what was measured of it is forgotten. */
  setChars(index: number, chars: number): void {
    const before = this.heights[index];
    if (before >= 0) {
      this.measured.add(index, -before);
      this.unmeasuredChars.add(index, this.chars[index]);
      if (this.chars[index] > 0) {
        this.measuredHeight -= before;
        this.measuredChars -= this.chars[index];
      }
      this.heights[index] = -1;
      if (this.measuredChars > 0) this.pxPerChar = this.measuredHeight / this.measuredChars;
    }
    this.unmeasuredChars.add(index, chars - this.chars[index]);
    this.chars[index] = chars;
  }

  isMeasured(index: number): boolean {
    return this.heights[index] >= 0;
  }

  height(index: number): number {
    return this.isMeasured(index) ? this.heights[index] : this.chars[index] * this.pxPerChar;
  }

  /** Records an item's drawn height; the estimate for the rest follows what has been drawn. */
  measure(index: number, height: number): void {
    if (!(height >= 0)) return;
    const before = this.heights[index];
    if (before === height) return;
    if (before < 0) {
      this.unmeasuredChars.add(index, -this.chars[index]);
      this.measured.add(index, height);
      if (this.chars[index] > 0) {
        this.measuredHeight += height;
        this.measuredChars += this.chars[index];
      }
    } else {
      this.measured.add(index, height - before);
      if (this.chars[index] > 0) this.measuredHeight += height - before;
    }
    this.heights[index] = height;
    if (this.measuredChars > 0) this.pxPerChar = this.measuredHeight / this.measuredChars;
  }

  /** Forgets every measurement (the column's width changed). */
  reset(pxPerChar: number): void {
    for (let i = 0; i < this.size; i++) {
      if (this.heights[i] < 0) continue;
      this.measured.add(i, -this.heights[i]);
      this.unmeasuredChars.add(i, this.chars[i]);
      this.heights[i] = -1;
    }
    this.measuredHeight = 0;
    this.measuredChars = 0;
    this.pxPerChar = pxPerChar;
  }

  /** The top of item `index` (the height of all items before it). */
  top(index: number): number {
    return this.measured.sum(index) + this.unmeasuredChars.sum(index) * this.pxPerChar;
  }

  total(): number {
    return this.top(this.count);
  }

  /** The item at `position` from the top and how far into it that lies (clamped to the column). */
  locate(position: number): { index: number; offset: number } {
    const n = this.count;
    if (n === 0) return { index: 0, offset: 0 };
    if (position < 0) position = 0;
    // Walk down the tree: the largest prefix whose height is at most `position`.
    let index = 0;
    let rest = position;
    let step = 1;
    while (step * 2 <= n) step *= 2;
    for (; step > 0; step >>= 1) {
      const next = index + step;
      if (next > n) continue;
      const size = this.measured.node(next) + this.unmeasuredChars.node(next) * this.pxPerChar;
      if (size <= rest) {
        index = next;
        rest -= size;
      }
    }
    if (index >= n) return { index: n - 1, offset: this.height(n - 1) };
    return { index, offset: rest };
  }
}

/**
 * The scroll bar's range stands for the whole column: 1 to 1 while it fits in MAX_SCROLL_HEIGHT,
 * in proportion beyond. `content` is the column's height, `view` the view's, both on screen.
 */
export function scrollTrackHeight(content: number, maxHeight = MAX_SCROLL_HEIGHT): number {
  return Math.min(content, maxHeight);
}

/** The scroll bar's position for the column position `position` (the view's top in the column). */
export function scrollTopFor(position: number, content: number, view: number, maxHeight = MAX_SCROLL_HEIGHT): number {
  const track = scrollTrackHeight(content, maxHeight);
  const contentRange = Math.max(0, content - view);
  const trackRange = Math.max(0, track - view);
  if (contentRange === 0) return 0;
  if (track === content) return Math.min(Math.max(0, position), trackRange);
  return (Math.min(Math.max(0, position), contentRange) / contentRange) * trackRange;
}

/**
 * Where the view's top lies in the column after the scroll bar moved from `previousTop` to `top`.
 * Small moves (wheel, keys, a page) move the text by as much as the bar moved; a jump (the bar
 * dragged, Home, End) goes to the same share of the whole; the bar's ends are the column's ends.
 */
export function positionAfterScroll(previous: number, previousTop: number, top: number, content: number, view: number, maxHeight = MAX_SCROLL_HEIGHT): number {
  const track = scrollTrackHeight(content, maxHeight);
  const contentRange = Math.max(0, content - view);
  const trackRange = Math.max(0, track - view);
  if (contentRange === 0) return 0;
  if (track === content) return Math.min(Math.max(0, top), contentRange);
  if (top <= 0) return 0;
  if (top >= trackRange - 1) return contentRange;
  const delta = top - previousTop;
  if (Math.abs(delta) <= 3 * view) return Math.min(Math.max(0, previous + delta), contentRange);
  return (top / trackRange) * contentRange;
}

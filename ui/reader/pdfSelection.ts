// A text selection on a PDF page made from the pointer's two ends, as a reader means it: the text
// that lies between where the press was and where the pointer is, also when either lies beside
// the words (in the margin, between lines, between columns). The engine, left to itself, takes a
// press on the bare paper of pdf.js's text layer to some far place in the layer and runs the
// selection from there, often to the end of the page.

import type { Box } from './pointerOverText';

/** One word run of the text layer with its box on screen. */
export interface TextBox extends Box {
  node: Text;
  rtl: boolean;
}

export interface TextPoint {
  node: Text;
  offset: number;
}

/** Which neighbour a point between words takes: the run to its left or the one to its right. */
export type Lean = 'left' | 'right';

/** The engine's caret at a point inside a run, or null when it has none there. */
export type CaretAt = (box: TextBox, x: number) => number | null;

// A press this near a run (in its line's height) starts a selection; farther off the paper is
// bare, and a drag there turns the page.
const NEAR_ACROSS_LINES = 0.75;
const NEAR_ALONG_MIN_PX = 24;
const NEAR_ALONG_MAX_PX = 96;
const NEAR_ALONG_LINES = 3;
// Travel below this is a click, not a drag.
export const SELECTION_DRAG_START_PX = 3;

/** The layer's word runs, each with its box on screen. */
export function textBoxes(layer: Element): TextBox[] {
  const boxes: TextBox[] = [];
  for (const span of layer.querySelectorAll('span')) {
    if (span.classList.contains('markedContent') || span.getAttribute('role') === 'img') continue;
    const node = span.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE || !(node as Text).data.trim()) continue;
    const r = span.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    boxes.push({ node: node as Text, rtl: span.dir === 'rtl', left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  }
  return boxes;
}

/** Whether a point lies on or near enough to a run for a press there to start a selection. */
export function nearText(boxes: readonly TextBox[], x: number, y: number): boolean {
  return boxes.some((box) => {
    const height = box.bottom - box.top;
    const along = Math.min(NEAR_ALONG_MAX_PX, Math.max(NEAR_ALONG_MIN_PX, height * NEAR_ALONG_LINES));
    const across = height * NEAR_ACROSS_LINES;
    return x >= box.left - along && x <= box.right + along && y >= box.top - across && y <= box.bottom + across;
  });
}

/** The runs of the line at height y, or of the nearest line when y lies between or beyond them. */
function lineAt(boxes: readonly TextBox[], y: number): TextBox[] {
  const on = boxes.filter((box) => box.top <= y && y <= box.bottom);
  if (on.length > 0) return on;
  let nearest: TextBox | null = null;
  let distance = Infinity;
  for (const box of boxes) {
    const d = y < box.top ? box.top - y : y - box.bottom;
    if (d < distance) {
      distance = d;
      nearest = box;
    }
  }
  if (!nearest) return [];
  const middle = (nearest.top + nearest.bottom) / 2;
  return boxes.filter((box) => box.top <= middle && middle <= box.bottom);
}

/** The offset at one edge of a run: its left edge is its end when it reads right to left. */
function edgeOffset(box: TextBox, side: Lean): number {
  const atStart = (side === 'left') !== box.rtl;
  return atStart ? 0 : box.node.data.length;
}

/** The engine's caret inside a run, or the share of the run's width when the engine gives none. */
export const engineCaret: CaretAt = (box, x) => {
  const doc = box.node.ownerDocument;
  const range = doc.caretRangeFromPoint?.(x, (box.top + box.bottom) / 2);
  return range && range.startContainer === box.node ? range.startOffset : null;
};

function offsetInside(box: TextBox, x: number, caretAt: CaretAt): number {
  const engine = caretAt(box, x);
  if (engine !== null) return engine;
  const length = box.node.data.length;
  const share = (x - box.left) / (box.right - box.left);
  return Math.max(0, Math.min(length, Math.round((box.rtl ? 1 - share : share) * length)));
}

/**
 * Where a point lies in the text: inside a run, the caret there; beside the runs of its line (or
 * of the nearest line), the edge of the run that `lean` names, or of the other when there is none
 * on that side. Null on a page without text.
 */
export function pointInText(boxes: readonly TextBox[], x: number, y: number, lean: Lean, caretAt: CaretAt = engineCaret): TextPoint | null {
  const line = lineAt(boxes, y);
  let before: TextBox | null = null;
  let after: TextBox | null = null;
  for (const box of line) {
    if (box.left <= x && x <= box.right) return { node: box.node, offset: offsetInside(box, x, caretAt) };
    if (box.right < x && (!before || box.right > before.right)) before = box;
    if (box.left > x && (!after || box.left < after.left)) after = box;
  }
  const right = after ? { box: after, side: 'left' as const } : null;
  const left = before ? { box: before, side: 'right' as const } : null;
  const chosen = lean === 'right' ? (right ?? left) : (left ?? right);
  return chosen ? { node: chosen.box.node, offset: edgeOffset(chosen.box, chosen.side) } : null;
}

/**
 * A drag that selects text. The press's end is placed once the pointer has moved, on the side it
 * moves to (a press in the gutter that moves right starts at the right column's line); the moving
 * end leans back towards the press, so that past the end of a word or a line it stays at that
 * word or line instead of taking the next.
 */
export class TextSelectionDrag {
  private anchor: TextPoint | null = null;

  private constructor(
    private readonly boxes: readonly TextBox[],
    private readonly startX: number,
    private readonly startY: number,
    private readonly caretAt: CaretAt,
  ) {}

  /** A drag from a press at (x, y), or null when the press is on bare paper, away from the text. */
  static begin(boxes: readonly TextBox[], x: number, y: number, caretAt: CaretAt = engineCaret): TextSelectionDrag | null {
    return nearText(boxes, x, y) ? new TextSelectionDrag(boxes, x, y, caretAt) : null;
  }

  /** The selection's two ends for the pointer at (x, y), or null while the drag is still a click. */
  extentAt(x: number, y: number): { anchor: TextPoint; focus: TextPoint } | null {
    const dx = x - this.startX;
    const dy = y - this.startY;
    if (!this.anchor) {
      if (Math.max(Math.abs(dx), Math.abs(dy)) < SELECTION_DRAG_START_PX) return null;
      // Mostly sideways: the side moved to; mostly downwards: on to the right, upwards: back.
      const lean: Lean = Math.abs(dx) >= Math.abs(dy) ? (dx > 0 ? 'right' : 'left') : dy > 0 ? 'right' : 'left';
      this.anchor = pointInText(this.boxes, this.startX, this.startY, lean, this.caretAt);
      if (!this.anchor) return null;
    }
    const focus = pointInText(this.boxes, x, y, dx > 0 ? 'left' : 'right', this.caretAt);
    return focus ? { anchor: this.anchor, focus } : null;
  }

  /** Sets the window's selection to the text between the press and the pointer at (x, y). */
  select(selection: Selection | null, x: number, y: number): void {
    const extent = this.extentAt(x, y);
    if (!selection || !extent) return;
    selection.setBaseAndExtent(extent.anchor.node, extent.anchor.offset, extent.focus.node, extent.focus.offset);
  }
}

// Whether the pointer lies over the text a double-click selected. On a PDF page the engine
// selects the nearest word even when the pointer is on white space; only a word under the
// pointer is the reader's choice.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Glyph boxes are a pixel or so smaller than the ink a reader aims at.
export const POINTER_SLACK_PX = 2;

/** True when the point (client coordinates) lies inside one of the boxes, give or take `slack`. */
export function pointOverBoxes(boxes: Iterable<Box>, x: number, y: number, slack = POINTER_SLACK_PX): boolean {
  for (const box of boxes) {
    if (box.right - box.left <= 0 || box.bottom - box.top <= 0) continue;
    if (x >= box.left - slack && x <= box.right + slack && y >= box.top - slack && y <= box.bottom + slack) return true;
  }
  return false;
}

// A selection over more text nodes than this is kept as it is, rather than measured.
const MEASURED_NODES_LIMIT = 5000;

/**
 * The boxes of the selected characters only. A range's own client rectangles also hold the boxes
 * of elements it spans (the whole text layer, when the engine starts the word's range there).
 * Null when the range covers too many text nodes to measure.
 */
export function selectedTextBoxes(range: Range): Box[] | null {
  const root = range.commonAncestorContainer;
  if (root.nodeType === Node.TEXT_NODE) return Array.from(range.getClientRects());
  const doc = root.ownerDocument ?? document;
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const boxes: Box[] = [];
  let nodes = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!range.intersectsNode(node)) continue;
    if (++nodes > MEASURED_NODES_LIMIT) return null;
    const part = doc.createRange();
    part.selectNodeContents(node);
    if (node === range.startContainer) part.setStart(node, range.startOffset);
    if (node === range.endContainer) part.setEnd(node, range.endOffset);
    boxes.push(...Array.from(part.getClientRects()));
  }
  return boxes;
}

/**
 * After a double or triple press, drops a selection that does not lie under the pointer, so that
 * neither the explanation of a selection nor anything else takes a word the reader never chose.
 * Returns whether a selection was dropped.
 */
export function dropSelectionAwayFromPointer(
  selection: Selection | null,
  x: number,
  y: number,
  boxesOf: (range: Range) => Box[] | null = selectedTextBoxes,
): boolean {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    const boxes = boxesOf(selection.getRangeAt(i));
    if (boxes === null || pointOverBoxes(boxes, x, y)) return false;
  }
  selection.removeAllRanges();
  return true;
}

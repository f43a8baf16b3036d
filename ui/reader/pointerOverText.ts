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

/**
 * After a double or triple press, drops a selection that does not lie under the pointer, so that
 * neither the explanation of a selection nor anything else takes a word the reader never chose.
 * Returns whether a selection was dropped.
 */
export function dropSelectionAwayFromPointer(selection: Selection | null, x: number, y: number): boolean {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    if (pointOverBoxes(Array.from(selection.getRangeAt(i).getClientRects()), x, y)) return false;
  }
  selection.removeAllRanges();
  return true;
}

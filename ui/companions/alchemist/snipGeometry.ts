// Geometry of the region snip: the dragged rectangle, and where it falls on the PDF page's canvas
// or on a picture's own pixels. Points and rectangles are CSS pixels relative to the screen's root.

export interface Point {
  x: number;
  y: number;
}

export interface SnipRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A box as the page lays it out on screen (a client rectangle). */
export interface ScreenBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface CanvasRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The picture's source region and the size of the JPEG cut from it. */
export interface PictureCut {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  width: number;
  height: number;
}

/** The rectangle spanned by the drag's start and the pointer, whichever way it was dragged. */
export function dragRect(start: Point, pointer: Point): SnipRect {
  return {
    x: Math.min(pointer.x, start.x),
    y: Math.min(pointer.y, start.y),
    w: Math.abs(pointer.x - start.x),
    h: Math.abs(pointer.y - start.y),
  };
}

export function isEmptySnip(rect: SnipRect | null | undefined): boolean {
  return !rect || !(rect.w > 0) || !(rect.h > 0);
}

/**
 * The rectangle in CSS pixels of the page canvas. A rectangle that starts left of or above the page
 * is moved onto its edge with its size kept; what hangs over the right or bottom edge stays in the
 * region (it comes out empty). `layoutWidth` is the canvas's CSS width: while a zoom waits for its
 * sharp redraw the page is only scaled on screen, and the rectangle is scaled back with it.
 */
export function pdfCropRegion(rect: SnipRect, root: Point, canvas: ScreenBox, layoutWidth = canvas.width): CanvasRegion {
  const shown = layoutWidth > 0 && canvas.width > 0 ? canvas.width / layoutWidth : 1;
  const left = (rect.x + root.x - canvas.left) / shown;
  const top = (rect.y + root.y - canvas.top) / shown;
  return { x: Math.max(0, left), y: Math.max(0, top), width: rect.w / shown, height: rect.h / shown };
}

/**
 * The part of a picture under the rectangle, in the picture's own pixels (its natural size over its
 * size on screen, zoom included), and the whole-pixel size of the cut: the rectangle's.
 */
export function pictureCut(rect: SnipRect, root: Point, picture: ScreenBox, natural: { width: number; height: number }): PictureCut | null {
  if (!(picture.width > 0) || !(picture.height > 0) || !(natural.width > 0) || !(natural.height > 0)) return null;
  const width = Math.round(rect.w);
  const height = Math.round(rect.h);
  if (width < 1 || height < 1) return null;
  const scaleX = natural.width / picture.width;
  const scaleY = natural.height / picture.height;
  const left = rect.x + root.x - picture.left;
  const top = rect.y + root.y - picture.top;
  return { sx: left * scaleX, sy: top * scaleY, sw: rect.w * scaleX, sh: rect.h * scaleY, width, height };
}

// Which rows of a large book grid to draw: only those on screen and a few around them, with the
// space of the others kept above and below, so that the pane scrolls as if every card were there.

/** Libraries of at least this many books draw only the cards near the visible part of the pane. */
export const WINDOWED_FROM = 48;
/** Rows drawn beyond each edge of the visible part, so that a quick scroll finds them ready. */
export const OVERSCAN_ROWS = 2;
/** Cards drawn before the grid has been measured: more than one screenful at any width. */
export const FIRST_CARDS = 30;

export interface GridGeometry {
  /** Books in the library. */
  count: number;
  /** Columns of the grid at its present width. */
  columns: number;
  /** Height of one row of cards plus the gap under it, in CSS pixels. */
  stride: number;
  /** Top of the visible part of the pane, measured from the grid's top, in CSS pixels. */
  top: number;
  /** Height of the visible part of the pane, in CSS pixels. */
  height: number;
}

export interface GridWindow {
  /** Index of the first book drawn. */
  start: number;
  /** Index after the last book drawn. */
  end: number;
  /** Space above the first drawn row and below the last one, in CSS pixels. */
  before: number;
  after: number;
}

/** The window of books to draw for a grid of the given geometry; nothing drawn for no books. */
export function gridWindow({ count, columns, stride, top, height }: GridGeometry): GridWindow {
  if (count <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  const cols = Math.max(1, Math.floor(columns));
  const rows = Math.ceil(count / cols);
  if (!(stride > 0) || !Number.isFinite(top) || !Number.isFinite(height)) {
    return { start: 0, end: Math.min(count, FIRST_CARDS), before: 0, after: 0 };
  }
  const firstVisible = Math.floor(Math.max(0, top) / stride);
  const lastVisible = Math.floor(Math.max(0, top + Math.max(0, height)) / stride);
  const firstRow = Math.min(rows - 1, Math.max(0, firstVisible - OVERSCAN_ROWS));
  const lastRow = Math.min(rows - 1, Math.max(firstRow, lastVisible + OVERSCAN_ROWS));
  return {
    start: firstRow * cols,
    end: Math.min(count, (lastRow + 1) * cols),
    before: firstRow * stride,
    after: (rows - 1 - lastRow) * stride,
  };
}

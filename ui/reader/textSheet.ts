// The writing direction of a text book, from its own letters: a book mostly in Hebrew, Arabic or
// another right-to-left script reads from the right, whatever its title or first line says.

// Letters of the right-to-left scripts (Hebrew, Arabic, Syriac, Thaana, N'Ko, Samaritan, Mandaic
// and their presentation forms, and the historic ones of the supplementary planes).
const RTL_LETTER = /[\u0590-\u05FF\u0600-\u06FF\u0700-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;
const LETTER = /\p{L}/u;

/** How much of the text is looked at: its opening is enough to tell, and bounds the work. */
export const DIRECTION_SAMPLE_CHARS = 8192;

/** "rtl" when most letters in the opening of the text are of a right-to-left script, else "ltr". */
export function textDirection(text: string): 'ltr' | 'rtl' {
  let rtl = 0;
  let ltr = 0;
  for (const char of text.slice(0, DIRECTION_SAMPLE_CHARS)) {
    if (RTL_LETTER.test(char)) rtl++;
    else if (LETTER.test(char)) ltr++;
  }
  return rtl > ltr ? 'rtl' : 'ltr';
}

/** The text sheet's widest size before zoom (the layout's max-w-3xl). */
export const SHEET_MAX_WIDTH = 768;
/** Room kept free on each side of the zoomed sheet. */
export const SHEET_SIDE_GAP = 16;

/**
 * The zoom at which the text sheet is drawn in a view `viewWidth` pixels wide: the wanted zoom, or
 * less where the zoomed sheet would be wider than the view, so that every line stays whole in it
 * (the sheet is zoomed about its top centre, and what spills over the left edge cannot be scrolled to).
 */
export function fittedSheetScale(scale: number, viewWidth: number): number {
  if (!(viewWidth > 0)) return scale;
  const sheet = Math.min(SHEET_MAX_WIDTH, viewWidth);
  const fit = (viewWidth - 2 * SHEET_SIDE_GAP) / sheet;
  return Math.max(0.1, Math.min(scale, fit));
}

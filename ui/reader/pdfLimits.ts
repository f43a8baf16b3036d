// What a PDF may make the reader allocate, and how a password is handed to pdf.js.

/** Pixels of one drawn page (128 MiB of RGBA); a larger page is drawn at a lower resolution. */
export const MAX_CANVAS_PIXELS = 2 ** 25;

/**
 * pdf.js's own bounds, given to every document: pictures of more pixels than this are left out
 * (a 600 dpi A3 scan still fits), and pictures are scaled down in the worker before they are sent
 * when their pixels would take more than one drawn page's bytes.
 */
export const PDF_ENGINE_LIMITS = {
  maxImageSize: 100_000_000,
  canvasMaxAreaInBytes: MAX_CANVAS_PIXELS * 4,
} as const;

export interface CanvasSize {
  width: number;
  height: number;
  cssWidth: number;
  cssHeight: number;
  /** Canvas pixels per CSS pixel: the device pixel ratio, or less for a page too large. */
  ratio: number;
}

/**
 * The canvas for a page of `width` × `height` CSS pixels at the device pixel ratio `ratio`, with at
 * most `maxPixels` pixels; null when the page has no size that can be drawn.
 */
export function canvasSize(width: number, height: number, ratio: number, maxPixels = MAX_CANVAS_PIXELS): CanvasSize | null {
  const cssWidth = Math.floor(width);
  const cssHeight = Math.floor(height);
  if (!Number.isFinite(width) || !Number.isFinite(height) || cssWidth < 1 || cssHeight < 1) return null;
  const wanted = ratio > 0 && Number.isFinite(ratio) ? ratio : 1;
  const fit = Math.min(wanted, Math.sqrt(maxPixels / (width * height)));
  return {
    width: Math.max(1, Math.floor(width * fit)),
    height: Math.max(1, Math.floor(height * fit)),
    cssWidth,
    cssHeight,
    ratio: fit,
  };
}

// PDFDocEncoding where it differs from Latin-1: the code points of 0x18–0x1F and 0x80–0x9F.
const PDF_DOC_HIGH: Record<number, number> = {
  0x02d8: 0x18,
  0x02c7: 0x19,
  0x02c6: 0x1a,
  0x02d9: 0x1b,
  0x02dd: 0x1c,
  0x02db: 0x1d,
  0x02da: 0x1e,
  0x02dc: 0x1f,
  0x2022: 0x80,
  0x2020: 0x81,
  0x2021: 0x82,
  0x2026: 0x83,
  0x2014: 0x84,
  0x2013: 0x85,
  0x0192: 0x86,
  0x2044: 0x87,
  0x2039: 0x88,
  0x203a: 0x89,
  0x2212: 0x8a,
  0x2030: 0x8b,
  0x201e: 0x8c,
  0x201c: 0x8d,
  0x201d: 0x8e,
  0x2018: 0x8f,
  0x2019: 0x90,
  0x201a: 0x91,
  0x2122: 0x92,
  0xfb01: 0x93,
  0xfb02: 0x94,
  0x0141: 0x95,
  0x0152: 0x96,
  0x0160: 0x97,
  0x0178: 0x98,
  0x017d: 0x99,
  0x0131: 0x9a,
  0x0142: 0x9b,
  0x0153: 0x9c,
  0x0161: 0x9d,
  0x017e: 0x9e,
  0x20ac: 0xa0,
};

/** The password in PDFDocEncoding, one character per byte; null if a character has no code. */
export function toPdfDocEncoding(password: string): string | null {
  let out = '';
  for (const char of password) {
    const code = char.codePointAt(0)!;
    const mapped = PDF_DOC_HIGH[code];
    if (mapped !== undefined) out += String.fromCharCode(mapped);
    else if (code <= 0xff && !(code >= 0x18 && code <= 0x1f) && !(code >= 0x7f && code <= 0xa0)) out += char;
    else return null;
  }
  return out;
}

// Characters the password profile maps to nothing, and the spaces it maps to a plain space.
const MAPPED_TO_NOTHING = /\u00AD|\u034F|\u1806|[\u180B-\u180D]|[\u200B-\u200D]|\u2060|[\uFE00-\uFE0F]|\uFEFF/g;
const NON_ASCII_SPACE = /[\u00A0\u1680\u2000-\u200A\u202F\u205F\u3000]/g;

/** The password as the AES-256 handlers want it before its UTF-8 bytes are taken (SASLprep). */
export function saslPrep(password: string): string {
  return password.replace(MAPPED_TO_NOTHING, '').replace(NON_ASCII_SPACE, ' ').normalize('NFKC');
}

/** The password's UTF-8 bytes, one character per byte. */
function utf8Bytes(text: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(text)) out += String.fromCharCode(byte);
  return out;
}

/**
 * The forms of a typed password to hand to pdf.js, in turn, until one opens the file. pdf.js
 * takes the UTF-8 bytes of what it is given for AES-256 of revision 6 and, for every other
 * revision, the low byte of each character: so the revision-6 form comes first (SASLprep'd, as
 * the format says), then its UTF-8 bytes (revision 5, which wants them as well), then the
 * PDFDocEncoding bytes (the older revisions), then the password as typed (files whose writers
 * skipped the preparation).
 */
export function passwordCandidates(password: string): string[] {
  const prepared = saslPrep(password);
  const forms = [prepared, utf8Bytes(prepared), toPdfDocEncoding(password), password];
  return [...new Set(forms.filter((form): form is string => form !== null))];
}

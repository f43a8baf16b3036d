import { canvasSize, MAX_CANVAS_PIXELS, passwordCandidates, saslPrep, toPdfDocEncoding } from './pdfLimits';

describe('canvasSize', () => {
  test.each([
    ['an ordinary page at ratio 2', 600, 800, 2, { width: 1200, height: 1600, cssWidth: 600, cssHeight: 800, ratio: 2 }],
    ['fractional sizes are floored', 612.7, 792.9, 1, { width: 612, height: 792, cssWidth: 612, cssHeight: 792, ratio: 1 }],
    ['no ratio counts as 1', 100, 100, 0, { width: 100, height: 100, cssWidth: 100, cssHeight: 100, ratio: 1 }],
  ])('%s', (_, width, height, ratio, expected) => {
    expect(canvasSize(width, height, ratio)).toEqual(expected);
  });

  test('a page over a million points a side is drawn within the pixel bound, at its own CSS size', () => {
    const size = canvasSize(1_890_000, 1_890_000, 2)!;
    expect(size.width * size.height).toBeLessThanOrEqual(MAX_CANVAS_PIXELS);
    expect(size.width).toBeGreaterThan(5000);
    expect([size.cssWidth, size.cssHeight]).toEqual([1_890_000, 1_890_000]);
    expect(size.ratio).toBeCloseTo(size.width / 1_890_000, 6);
  });

  test.each([
    [0, 800],
    [600, 0.4],
    [Number.NaN, 800],
    [Number.POSITIVE_INFINITY, 800],
    [-600, 800],
  ])('a page of %s × %s cannot be drawn', (width, height) => {
    expect(canvasSize(width, height, 1)).toBeNull();
  });
});

describe('password encodings', () => {
  test('PDFDocEncoding maps the characters it has and refuses the others', () => {
    expect(toPdfDocEncoding('Prüfung€–')).toBe('Pr\u00fcfung\u00a0\u0085');
    expect(toPdfDocEncoding('“ok”')).toBe('\u008dok\u008e');
    expect(toPdfDocEncoding('Ключ')).toBeNull();
  });

  test('SASLprep drops what maps to nothing, makes spaces plain and composes', () => {
    expect(saslPrep('a\u00adb\u200bc\u00a0d\uFB01')).toBe('abc dfi');
    expect(saslPrep('u\u0308')).toBe('ü');
  });

  test('the forms come in turn: as prepared, its UTF-8 bytes, PDFDocEncoding, as typed; no repeats', () => {
    expect(passwordCandidates('plain')).toEqual(['plain']);
    expect(passwordCandidates('Grüße')).toEqual(['Grüße', 'Gr\u00c3\u00bc\u00c3\u009fe']);
    expect(passwordCandidates('€')).toEqual(['€', '\u00e2\u0082\u00ac', '\u00a0']);
    expect(passwordCandidates('\uFB01x')).toEqual(['fix', '\u0093x', '\uFB01x']);
  });
});

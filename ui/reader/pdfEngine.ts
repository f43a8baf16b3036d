// pdf.js, loaded once, and its worker, started ahead while the library is idle so that opening a
// PDF only hands over the bytes, parses and draws. Each document gets a worker of its own, ended
// when the document closes (all the worker's memory goes with it); the next one is started at
// the next idle moment.

import type { PDFDocumentLoadingTask, PDFWorker } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

type PdfJs = typeof import('pdfjs-dist');
let pdfJsModule: Promise<PdfJs> | null = null;

/** Loads pdf.js once and points it at its worker, served with the other assets. */
export function loadPdfJs(): Promise<PdfJs> {
  if (!pdfJsModule) {
    pdfJsModule = import('pdfjs-dist').then((pdfjs) => {
      pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
      return pdfjs;
    });
    pdfJsModule.catch(() => {
      pdfJsModule = null;
    });
  }
  return pdfJsModule;
}

/** The worker started ahead and not yet given to a document. */
let spare: PDFWorker | null = null;

function startWorker(pdfjs: PdfJs): PDFWorker | null {
  // A stand-in of pdf.js without workers (the unit tests) leaves it to getDocument.
  if (typeof pdfjs.PDFWorker !== 'function') return null;
  return new pdfjs.PDFWorker();
}

/**
 * A started worker for the next document, which the caller owns and ends with `destroy()` when
 * the document closes; null when pdf.js is to start its own.
 */
export async function takePdfWorker(): Promise<PDFWorker | null> {
  const pdfjs = await loadPdfJs();
  const worker = spare && !spare.destroyed ? spare : startWorker(pdfjs);
  spare = null;
  return worker;
}

/** Loads pdf.js and starts a spare worker, if none is waiting; never rejects. */
export async function warmPdfEngine(): Promise<void> {
  try {
    const pdfjs = await loadPdfJs();
    if (spare && !spare.destroyed) return;
    spare = startWorker(pdfjs);
    await spare?.promise;
  } catch (error) {
    console.error('Could not start the PDF engine ahead:', error);
    spare?.destroy();
    spare = null;
  }
}

/**
 * Whether a face draws: true, false, or null when it cannot be tried (no canvas to try it on).
 * Takes the face's family name, the face being in the page's font set.
 */
export type FaceProbe = (family: string) => boolean | null;

// pdf.js gives each glyph of a font it rewrites a character of the Private Use Area, from U+E000
// on in the order of the font's character codes, and no font of the system draws those: these are
// the face's first sixteen glyphs, and a character past its last draws nothing.
const PROBE_TEXT = String.fromCharCode(...Array.from({ length: 16 }, (_, i) => 0xe000 + i));
// Pixel sizes a face is tried at, one after another: a face's hinting program can fail at some
// sizes only, and the engine then draws none of its glyphs at those sizes.
const PROBE_SIZES = [12, 28, 64];
const PROBE_WIDTH = 256;

/** Whether any pixel of the RGBA picture is not fully transparent. */
export function hasInk(rgba: Uint8ClampedArray): boolean {
  for (let i = 3; i < rgba.length; i += 4) if (rgba[i] !== 0) return true;
  return false;
}

/** A canvas of its own for the probe, or null where there is none. */
export type ProbeCanvas = (width: number, height: number) => Pick<OffscreenCanvas, 'getContext'> | null;

// An offscreen canvas takes its fonts from the page's font set as the page's own canvases do, but
// not its style: setting a page canvas's font right after a face joins the set brings the whole
// page's style up to date first (10 to 17 ms each time on a reading screen).
const offscreenCanvas: ProbeCanvas = (width, height) => (typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(width, height) : null);

/**
 * Tries a face on a small canvas: its first glyphs at each of PROBE_SIZES, each size on a cleared
 * canvas, must leave ink. The engine accepts some font files as loaded faces and then draws them
 * blank: a TrueType font whose font or control-value program fails in its hinting interpreter (a
 * division by zero, an unknown instruction) draws no glyph at all, or none at the sizes where the
 * program fails. About 1 ms a size for each face.
 */
export function canvasFaceProbe(makeCanvas: ProbeCanvas = offscreenCanvas): FaceProbe {
  let context: OffscreenCanvasRenderingContext2D | null | undefined;
  return (family) => {
    if (context === undefined) {
      const canvas = makeCanvas(PROBE_WIDTH, Math.max(...PROBE_SIZES) * 2);
      context = (canvas?.getContext('2d', { willReadFrequently: true }) as OffscreenCanvasRenderingContext2D | null | undefined) ?? null;
    }
    if (!context) return null;
    const ctx = context;
    const name = `"${family.replace(/["\\]/g, '\\$&')}"`;
    return PROBE_SIZES.every((size) => {
      // Room for a glyph's full height around its baseline, read on its own.
      const height = size * 2;
      ctx.clearRect(0, 0, PROBE_WIDTH, height);
      ctx.font = `${size}px ${name}`;
      ctx.fillText(PROBE_TEXT, 0, Math.round(size * 1.3));
      return hasInk(ctx.getImageData(0, 0, PROBE_WIDTH, height).data);
    });
  };
}

/**
 * Hands pdf.js a face's `loaded` promise of the page's own when the face has already settled.
 * The engine keeps a face for as long as the page lives once its own `loaded` promise has been
 * asked for (that promise is held from the engine's side and resolves to the face), and with it
 * about twice its font file's size. A face made from bytes settles as it is made; one still loading
 * keeps the engine's promise. A loaded face that draws nothing (see canvasFaceProbe) is answered
 * as one that could not be read, which makes pdf.js draw that font's glyphs as paths from its
 * worker instead; the face is then of no use, and true is returned for it to be taken out.
 */
function settleLoadedHere(face: FontFace, probe: FaceProbe): boolean {
  if (face.status !== 'loaded' && face.status !== 'error') return false;
  const blank = face.status === 'loaded' && probe(face.family) === false;
  const loaded =
    face.status === 'loaded' && !blank
      ? Promise.resolve(face)
      : Promise.reject(
          blank
            ? new DOMException(`The font ${face.family} draws nothing in this engine.`, 'NotSupportedError')
            : new DOMException(`The font ${face.family} could not be read.`, 'SyntaxError'),
        );
  // Marked as handled: pdf.js may never ask for it.
  loaded.catch(() => undefined);
  Object.defineProperty(face, 'loaded', { value: loaded, configurable: true });
  return blank;
}

/**
 * The page's document as pdf.js is to see it: the same, except that the faces pdf.js adds to the
 * document's font set are noted, so that `release` takes them out when the document closes.
 * pdf.js takes them out itself only once its worker has answered the document's end, which a
 * busy or ended worker never does; each face holds a copy of its font file. A face added settled
 * is given its `loaded` promise here (see settleLoadedHere), so that it can be collected, and is
 * tried with `probe` first.
 */
export function fontTrackingDocument(page: Document = document, probe: FaceProbe = canvasFaceProbe()): { ownerDocument: Document; release: () => void } {
  const fonts = page.fonts as FontFaceSet | undefined;
  // A page without a font set (the unit tests' stand-in) gives pdf.js nothing to note.
  if (!fonts) return { ownerDocument: page, release: () => undefined };
  const added = new Set<FontFace>();
  const passOn = (target: object, key: PropertyKey) => {
    const value: unknown = Reflect.get(target, key, target);
    return typeof value === 'function' ? (value as (...args: unknown[]) => unknown).bind(target) : value;
  };
  const trackedFonts: FontFaceSet = new Proxy(fonts, {
    get(target, key) {
      if (key === 'add')
        return (face: FontFace) => {
          added.add(face);
          target.add(face);
          if (settleLoadedHere(face, probe)) {
            added.delete(face);
            target.delete(face);
          }
          return trackedFonts;
        };
      if (key === 'delete')
        return (face: FontFace) => {
          added.delete(face);
          return target.delete(face);
        };
      return passOn(target, key);
    },
  });
  const ownerDocument = new Proxy(page, {
    get: (target, key) => (key === 'fonts' ? trackedFonts : passOn(target, key)),
  });
  return {
    ownerDocument,
    release: () => {
      for (const face of added) fonts.delete(face);
      added.clear();
    },
  };
}

/** The parts of pdf.js's side of a document that hold its fonts (and its other shared objects). */
interface DocumentTransport {
  fontLoader?: { clear: () => void };
  commonObjs?: { clear: () => void };
}

/**
 * Lets go of the fonts and shared objects of a closing document on the page's side. pdf.js does so
 * itself only once its worker has answered the document's end, which an ended worker never does,
 * and its side of the document stays reachable meanwhile: its font loader's set alone would keep
 * every face of the document, with its font file, for as long as the page lives.
 */
export function dropDocumentFonts(task: PDFDocumentLoadingTask | null): void {
  const transport = (task as { _transport?: DocumentTransport | null } | null)?._transport;
  transport?.fontLoader?.clear();
  transport?.commonObjs?.clear();
}

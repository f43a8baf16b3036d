import { canvasFaceProbe, fontTrackingDocument, hasInk, takePdfWorker, warmPdfEngine, type ProbeCanvas } from './pdfEngine';

// pdf.js stands in with workers that note their starts and ends.
const workers = vi.hoisted(() => ({ started: [] as { destroyed: boolean; destroy(): void }[] }));
const { pdfWorkerStandIn } = await vi.hoisted(() => import('../test/pdfWorkerStandIn'));
vi.mock('pdfjs-dist', () => ({ GlobalWorkerOptions: {}, PDFWorker: pdfWorkerStandIn(workers.started) }));

describe('the worker started ahead', () => {
  beforeEach(async () => {
    // Whatever spare an earlier case left goes first.
    await takePdfWorker();
    workers.started.length = 0;
  });

  test('goes to the next document, once; a second warm-up while it waits starts none', async () => {
    await warmPdfEngine();
    await warmPdfEngine();
    expect(workers.started).toHaveLength(1);
    expect(await takePdfWorker()).toBe(workers.started[0]);
    const own = await takePdfWorker();
    expect(own).toBe(workers.started[1]);
  });

  test('a spare ended while it waited is not handed over: the document gets a new one', async () => {
    await warmPdfEngine();
    workers.started[0].destroy();
    const taken = await takePdfWorker();
    expect(taken).toBe(workers.started[1]);
    expect(taken?.destroyed).toBe(false);
  });
});

describe('fontTrackingDocument', () => {
  test('takes out, on release, the faces added through it, and only those', () => {
    const faces = new Set<unknown>();
    const fontSet = { add: (f: unknown) => faces.add(f), delete: (f: unknown) => faces.delete(f), has: (f: unknown) => faces.has(f) };
    const page = {
      fonts: fontSet,
      title: 'page',
      createElement: function (this: unknown, tag: string) {
        return { tag, owner: this };
      },
    } as unknown as Document;
    const { ownerDocument, release } = fontTrackingDocument(page);
    const own = {} as FontFace;
    const dropped = {} as FontFace;
    const other = {} as FontFace;
    fontSet.add(other);
    ownerDocument.fonts.add(own);
    ownerDocument.fonts.add(dropped);
    ownerDocument.fonts.delete(dropped);
    expect(ownerDocument.fonts.has(own)).toBe(true);
    // Everything else is the page's own, called on the page.
    expect(ownerDocument.title).toBe('page');
    expect(ownerDocument.createElement('canvas')).toEqual({ tag: 'canvas', owner: page });
    release();
    expect([...faces]).toEqual([other]);
  });

  // The engine keeps a face whose own `loaded` promise was asked for: a settled face added through
  // the document answers with a promise of the page's own; one still loading keeps the engine's.
  // A loaded face that the probe finds blank answers as one that could not be read (pdf.js then
  // draws that font from its outlines) and leaves the font set; one that cannot be tried is taken
  // as drawing.
  test.each([
    ['loaded', true, 'resolves'],
    ['loaded', null, 'resolves'],
    ['loaded', false, 'rejects'],
    ['error', true, 'rejects'],
    ['loading', false, 'engine'],
  ] as const)('a face added while %s, the probe answering %s: its loaded promise %s', async (status, draws, answer) => {
    const enginePromise = Promise.resolve('engine');
    const asked = vi.fn(() => enginePromise);
    class FaceStandIn {
      family = 'g_d0_f1';
      constructor(readonly status: string) {}
      get loaded() {
        return asked();
      }
    }
    const inSet = new Set<unknown>();
    const page = { fonts: { add: (f: unknown) => inSet.add(f), delete: (f: unknown) => inSet.delete(f) } } as unknown as Document;
    const probe = vi.fn((family: string) => (inSet.size === 1 && family === 'g_d0_f1' ? draws : true));
    const face = new FaceStandIn(status) as unknown as FontFace;
    const { ownerDocument, release } = fontTrackingDocument(page, probe);
    ownerDocument.fonts.add(face);
    if (answer === 'engine') expect(face.loaded).toBe(enginePromise);
    else if (answer === 'resolves') await expect(face.loaded).resolves.toBe(face);
    else await expect(face.loaded).rejects.toThrow(status === 'loaded' ? 'g_d0_f1 draws nothing' : 'g_d0_f1 could not be read');
    expect(asked).toHaveBeenCalledTimes(answer === 'engine' ? 1 : 0);
    // Only a loaded face is tried, while it is in the set.
    expect(probe).toHaveBeenCalledTimes(status === 'loaded' ? 1 : 0);
    expect(inSet.has(face)).toBe(draws !== false || status !== 'loaded');
    release();
    expect(inSet.size).toBe(0);
  });
});

describe('canvasFaceProbe', () => {
  // A stand-in canvas whose picture has ink when the text drawn last was drawn at a size the
  // face draws at.
  function canvasDrawing(drawsAt: (px: number) => boolean, context = true) {
    const drawn: string[] = [];
    const canvas = {
      getContext: () =>
        context
          ? {
              font: '',
              clearRect: () => undefined,
              fillText(this: { font: string }, text: string) {
                drawn.push(`${this.font} ${text.length}`);
              },
              getImageData: (_x: number, _y: number, w: number, h: number) => {
                const data = new Uint8ClampedArray(w * h * 4);
                const px = Number(/^(\d+)px/.exec(drawn.at(-1) ?? '')?.[1]);
                if (drawsAt(px)) data[data.length - 1] = 40;
                return { data };
              },
            }
          : null,
    };
    return { makeCanvas: (() => canvas) as unknown as ProbeCanvas, drawn };
  }

  test.each([
    ['at every size', () => true, true],
    ['at no size', () => false, false],
    // A hinting program that fails from some size on: small text draws, headings do not.
    ['below 40 pixels only', (px: number) => px < 40, false],
    ['above 20 pixels only', (px: number) => px > 20, false],
  ])('a face that draws %s', (_, drawsAt, draws) => {
    const { makeCanvas, drawn } = canvasDrawing(drawsAt);
    expect(canvasFaceProbe(makeCanvas)('g_d0_f1')).toBe(draws);
    // The face's own name, quoted, at each size until one is blank; sixteen glyphs each time.
    expect(drawn.length).toBeGreaterThan(0);
    for (const line of drawn) expect(line).toMatch(/^\d+px "g_d0_f1" 16$/);
  });

  test('a name with quotes stays one family name; without a canvas no face can be tried', () => {
    const { makeCanvas, drawn } = canvasDrawing(() => true);
    canvasFaceProbe(makeCanvas)('a"b\\c');
    expect(drawn[0]).toMatch(/^\d+px "a\\"b\\\\c" 16$/);
    expect(canvasFaceProbe(canvasDrawing(() => true, false).makeCanvas)('g_d0_f1')).toBeNull();
    expect(canvasFaceProbe(() => null)('g_d0_f1')).toBeNull();
  });

  test.each([
    ['nothing', [0, 0, 0, 0, 0, 0, 0, 0], false],
    ['colour without cover', [255, 0, 0, 0, 0, 0, 0, 0], false],
    ['one faint pixel', [0, 0, 0, 0, 0, 0, 0, 1], true],
  ])('hasInk: %s', (_, rgba, ink) => {
    expect(hasInk(new Uint8ClampedArray(rgba))).toBe(ink);
  });
});

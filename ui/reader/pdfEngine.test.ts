import { fontTrackingDocument, takePdfWorker, warmPdfEngine } from './pdfEngine';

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
  test.each([
    ['loaded', 'resolves'],
    ['error', 'rejects'],
    ['loading', 'engine'],
  ])('a face added while %s: its loaded promise %s', async (status, answer) => {
    const enginePromise = Promise.resolve('engine');
    const asked = vi.fn(() => enginePromise);
    class FaceStandIn {
      family = 'g_d0_f1';
      constructor(readonly status: string) {}
      get loaded() {
        return asked();
      }
    }
    const page = { fonts: { add: () => undefined } } as unknown as Document;
    const face = new FaceStandIn(status) as unknown as FontFace;
    fontTrackingDocument(page).ownerDocument.fonts.add(face);
    if (answer === 'engine') expect(face.loaded).toBe(enginePromise);
    else if (answer === 'resolves') await expect(face.loaded).resolves.toBe(face);
    else await expect(face.loaded).rejects.toThrow('g_d0_f1');
    expect(asked).toHaveBeenCalledTimes(answer === 'engine' ? 1 : 0);
  });
});

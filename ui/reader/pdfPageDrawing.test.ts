import { TEXT_LAYER_CLASS, emptyTextLayer, makeTextLayer } from './pdfPageDrawing';
import { TEXT_BATCH_CLASS } from './textSlices';

describe('emptyTextLayer', () => {
  // A page box holding a layer of `batches` batches of words, with the layer's own place set.
  const page = (batches: number) => {
    const box = document.createElement('div');
    document.body.append(box);
    const layer = makeTextLayer();
    layer.style.setProperty('--total-scale-factor', '1.5');
    layer.dir = 'ltr';
    for (let i = 0; i < batches; i++) {
      const batch = document.createElement('div');
      batch.className = TEXT_BATCH_CLASS;
      batch.append(Object.assign(document.createElement('span'), { textContent: `word ${i}` }));
      layer.append(batch);
    }
    box.append(layer);
    return { box, ref: { current: layer as HTMLDivElement | null } };
  };

  afterEach(() => {
    window.getSelection()?.removeAllRanges();
    document.body.replaceChildren();
  });

  test('an empty layer takes the place of a full one at once; the full one leaves out of view, then is gone', async () => {
    const { box, ref } = page(30);
    const old = ref.current!;
    const range = document.createRange();
    range.selectNodeContents(old.querySelector('span')!);
    window.getSelection()?.addRange(range);
    const fresh = emptyTextLayer(ref);
    expect(ref.current).toBe(fresh);
    expect(fresh).not.toBe(old);
    expect(fresh?.childElementCount).toBe(0);
    expect([fresh?.className, fresh?.dir, fresh?.style.getPropertyValue('--total-scale-factor')]).toEqual([TEXT_LAYER_CLASS, 'ltr', '1.5']);
    // The page's own queries find the new layer; the words leaving are no longer selected.
    expect(box.querySelector(`.${TEXT_LAYER_CLASS}`)).toBe(fresh);
    expect(window.getSelection()?.rangeCount).toBe(0);
    expect([old.style.zIndex, old.style.opacity]).toEqual(['-1', '0']);
    await vi.waitFor(() => expect(old.isConnected).toBe(false));
    expect(old.childElementCount).toBe(0);
    expect([...box.children]).toEqual([fresh]);
  });

  test('an empty layer, or one out of the page, stays the layer', () => {
    const { ref } = page(0);
    const empty = ref.current;
    expect(emptyTextLayer(ref)).toBe(empty);
    const detached = makeTextLayer();
    detached.append(document.createElement('span'));
    const loose = { current: detached };
    expect(emptyTextLayer(loose)).toBe(detached);
    expect(detached.childElementCount).toBe(0);
  });
});

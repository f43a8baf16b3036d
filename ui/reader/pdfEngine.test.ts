import { fontTrackingDocument } from './pdfEngine';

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
});

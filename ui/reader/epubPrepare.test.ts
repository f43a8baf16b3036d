import JSZip from 'jszip';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { adobeFontKey, idpfFontKey, xorHead } from './epubFonts';
import { BOOK_ROOT, UNSHOWN_SECTION_TEXT, prepareEpub, type PreparedBook } from './epubPrepare';

// Object addresses stand for their blobs here: jsdom makes none of its own.
let blobs: Map<string, Blob>;
beforeEach(() => {
  blobs = new Map();
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const url = `blob:test/${++n}`;
    blobs.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void blobs.delete(url));
});
afterEach(() => vi.restoreAllMocks());

const blobBytes = (url: string | null | undefined) => {
  const blob = url ? blobs.get(url.split('#')[0]) : undefined;
  if (!blob) throw new Error(`no blob for ${url}`);
  return new Promise<Uint8Array>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
};
const blobText = async (url: string | null | undefined) => new TextDecoder().decode(await blobBytes(url));

interface Item {
  id: string;
  href: string;
  type: string;
  fallback?: string;
  data?: string | Uint8Array;
}

const UID = 'urn:uuid:7b0c5c1e-2f7e-4d56-9a3f-3c1f5b2a9e01';

async function book({
  items,
  spine,
  direction,
  language = 'en',
  extra = {},
}: {
  items: Item[];
  spine: string[];
  direction?: string;
  language?: string;
  extra?: Record<string, string | Uint8Array>;
}): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file('mimetype', 'application/epub+zip');
  zip.file(
    'META-INF/container.xml',
    '<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
  );
  const manifest = items
    .map((item) => `<item id="${item.id}" href="${item.href}" media-type="${item.type}"${item.fallback ? ` fallback="${item.fallback}"` : ''}/>`)
    .join('');
  zip.file(
    'OEBPS/content.opf',
    `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">${UID}</dc:identifier><dc:title>T</dc:title><dc:language>${language}</dc:language></metadata><manifest>${manifest}</manifest><spine${direction ? ` page-progression-direction="${direction}"` : ''}>${spine.map((id) => `<itemref idref="${id}"/>`).join('')}</spine></package>`,
  );
  for (const item of items) if (item.data !== undefined) zip.file(`OEBPS/${decodeURIComponent(item.href)}`, item.data);
  for (const [path, data] of Object.entries(extra)) zip.file(path, data);
  return zip.generateAsync({ type: 'uint8array' });
}

const xhtml = (body: string, head = '') =>
  `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>x</title>${head}</head><body>${body}</body></html>`;

/** The served package and the href epub.js knows each spine place by. */
async function spineHrefs(prepared: PreparedBook): Promise<string[]> {
  const opf = (await prepared.request(`app://lectern${prepared.opfUrl}`)) as Document;
  const items = new Map(Array.from(opf.getElementsByTagNameNS('*', 'item')).map((e) => [e.getAttribute('id'), e.getAttribute('href')]));
  return Array.from(opf.getElementsByTagNameNS('*', 'itemref')).map((r) => items.get(r.getAttribute('idref')) ?? '');
}
const section = (prepared: PreparedBook, href: string) => prepared.request(`app://lectern${BOOK_ROOT}OEBPS/${href}`) as Promise<Document>;

describe('prepareEpub', () => {
  it('refuses what is not a book', async () => {
    await expect(prepareEpub(new Uint8Array([1, 2, 3]))).rejects.toThrow();
    const zip = new JSZip();
    zip.file('mimetype', 'application/epub+zip');
    await expect(prepareEpub(await zip.generateAsync({ type: 'uint8array' }))).rejects.toThrow(/package/);
  });

  it('shows SVG sections, fallbacks, pictures and a page for what cannot be shown', async () => {
    const prepared = await prepareEpub(
      await book({
        items: [
          {
            id: 'svg',
            href: 'plate.svg',
            type: 'image/svg+xml',
            data: '<svg xmlns="http://www.w3.org/2000/svg" width="300" height="400"><rect width="300" height="400" fill="red"/></svg>',
          },
          { id: 'pic', href: 'p.png', type: 'image/png', data: 'PNG1', fallback: 'pic-fb' },
          { id: 'pic-fb', href: 'p.xhtml', type: 'application/xhtml+xml', data: xhtml('<p>fallback page</p>') },
          { id: 'bare', href: 'b.jpg', type: 'image/jpeg', data: 'JPEG' },
          { id: 'foreign', href: 'f.bin', type: 'application/x-foreign', data: 'x', fallback: 'loop' },
          { id: 'loop', href: 'l.bin', type: 'application/x-foreign', data: 'x', fallback: 'foreign' },
          { id: 'gone', href: 'gone.xhtml', type: 'application/xhtml+xml' },
          { id: 'ch', href: 'ch.xhtml', type: 'application/xhtml+xml', data: xhtml('<p>reads on</p>') },
        ],
        spine: ['svg', 'pic', 'bare', 'foreign', 'gone', 'ch'],
      }),
    );
    const [svg, pic, bare, foreign, gone, ch] = await Promise.all((await spineHrefs(prepared)).map((href) => section(prepared, href)));
    const svgRoot = svg.body.querySelector('svg') ?? svg.getElementsByTagNameNS('http://www.w3.org/2000/svg', 'svg')[0];
    expect(svgRoot?.getAttribute('viewBox')).toBe('0 0 300 400');
    expect(svg.documentElement.localName).toBe('html');
    expect(pic.body.textContent).toContain('fallback page');
    expect(await blobText(bare.getElementsByTagName('img')[0]?.getAttribute('src'))).toBe('JPEG');
    expect(foreign.body.textContent).toBe(UNSHOWN_SECTION_TEXT);
    expect(gone.body.textContent).toBe(UNSHOWN_SECTION_TEXT);
    expect(ch.body.textContent).toBe('reads on');
  });

  it('gives each picture its own file, a missing one none, and reads nothing outside the book', async () => {
    const prepared = await prepareEpub(
      await book({
        items: [
          {
            id: 'ch',
            href: 'Text/ch.xhtml',
            type: 'application/xhtml+xml',
            data: xhtml(
              '<img id="a" src="../Images/a.png"/><img id="gone" src="../Images/gone.png"/><img id="b" src="../Images/b.png"/>' +
                '<img id="root" src="/media/imgs/x.png"/><img id="climb" src="../../../../media/imgs/x.png"/>' +
                '<img id="far" src="http://example.org/x.png"/><img id="file" src="file:///etc/hostname"/>' +
                '<p id="styled" style="background: url(../Images/b.png)">s</p><img id="set" srcset="../Images/a.png 1x, ../Images/gone.png 2x"/>',
              '<link rel="stylesheet" href="../Styles/s.css"/>',
            ),
          },
          { id: 'a', href: 'Images/a.png', type: 'image/png', data: 'A' },
          { id: 'gone', href: 'Images/gone.png', type: 'image/png' },
          { id: 'b', href: 'Images/b.png', type: 'image/png', data: 'B' },
          { id: 'css', href: 'Styles/s.css', type: 'text/css', data: 'p { background: url("../Images/b.png") } @import "../../../Styles/none.css";' },
        ],
        spine: ['ch'],
        extra: { 'media/imgs/x.png': 'X' },
      }),
    );
    const doc = await section(prepared, 'Text/ch.xhtml');
    const src = (id: string) => doc.getElementById(id)?.getAttribute('src') ?? null;
    expect(await blobText(src('a'))).toBe('A');
    expect(src('gone')).toBeNull();
    expect(await blobText(src('b'))).toBe('B');
    expect(await blobText(src('root'))).toBe('X');
    expect(await blobText(src('climb'))).toBe('X');
    expect([src('far'), src('file')]).toEqual([null, null]);
    expect(doc.getElementById('styled')?.getAttribute('style')).toBe(`background: url("${src('b')}")`);
    expect(doc.getElementById('set')?.getAttribute('srcset')).toBe(`${src('a')} 1x`);
    const sheet = await blobText(doc.getElementsByTagName('link')[0].getAttribute('href'));
    expect(sheet).toBe(`p { background: url("${src('b')}") } @import url("");`);
    prepared.destroy();
    expect(blobs.size).toBe(0);
  });

  it('de-obfuscates fonts of both kinds with the book identifier', async () => {
    const font = Uint8Array.from({ length: 1500 }, (_, i) => (i * 7) % 256);
    const adobe = adobeFontKey(UID);
    if (!adobe) throw new Error('no key');
    const encryption = `<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
      <enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/><enc:CipherData><enc:CipherReference URI="OEBPS/fonts/a.otf"/></enc:CipherData></enc:EncryptedData>
      <enc:EncryptedData><enc:EncryptionMethod Algorithm="http://ns.adobe.com/pdf/enc#RC"/><enc:CipherData><enc:CipherReference URI="OEBPS/fonts/b%20c.otf"/></enc:CipherData></enc:EncryptedData>
    </encryption>`;
    const prepared = await prepareEpub(
      await book({
        items: [
          {
            id: 'ch',
            href: 'ch.xhtml',
            type: 'application/xhtml+xml',
            data: xhtml(
              '<p>x</p>',
              '<style>@font-face { font-family: A; src: url(fonts/a.otf) } @font-face { font-family: B; src: url("fonts/b c.otf") } @font-face { font-family: P; src: url(fonts/plain.otf) }</style>',
            ),
          },
          { id: 'fa', href: 'fonts/a.otf', type: 'font/otf', data: xorHead(font, idpfFontKey(UID), 1040) },
          { id: 'fb', href: 'fonts/b%20c.otf', type: 'font/otf', data: xorHead(font, adobe, 1024) },
          { id: 'fp', href: 'fonts/plain.otf', type: 'font/otf', data: font },
        ],
        spine: ['ch'],
        extra: { 'META-INF/encryption.xml': encryption },
      }),
    );
    const doc = await section(prepared, 'ch.xhtml');
    const urls = [...(doc.getElementsByTagName('style')[0].textContent ?? '').matchAll(/url\("([^"]+)"\)/g)].map((m) => m[1]);
    expect(urls).toHaveLength(3);
    for (const url of urls) expect(await blobBytes(url)).toEqual(font);
  });

  it('takes the direction from the spine, or from a right-to-left language', async () => {
    const items = [{ id: 'ch', href: 'ch.xhtml', type: 'application/xhtml+xml', data: xhtml('<p>x</p>') }];
    const cases: [string | undefined, string, 'ltr' | 'rtl'][] = [
      ['rtl', 'ja', 'rtl'],
      [undefined, 'ar-EG', 'rtl'],
      [undefined, 'he', 'rtl'],
      ['ltr', 'ar', 'ltr'],
      [undefined, 'ja', 'ltr'],
      ['default', 'en', 'ltr'],
    ];
    for (const [direction, language, expected] of cases) {
      const prepared = await prepareEpub(await book({ items, spine: ['ch'], direction, language }));
      expect(prepared.direction, `${direction} ${language}`).toBe(expected);
      const opf = (await prepared.request(prepared.opfUrl)) as Document;
      const spine = opf.getElementsByTagNameNS('*', 'spine')[0];
      if (expected === 'rtl') expect(spine.getAttribute('page-progression-direction')).toBe('rtl');
      const page = await section(prepared, 'ch.xhtml');
      expect(page.documentElement.getAttribute('lang')).toBe(language);
    }
  });

  it('gives every place of a repeated document its own address, and links land on the nearest copy', async () => {
    const prepared = await prepareEpub(
      await book({
        items: [
          { id: 'nav', href: 'toc.xhtml', type: 'application/xhtml+xml', data: xhtml('<a id="to" href="notes.xhtml#n1">notes</a>') },
          { id: 'one', href: 'one.xhtml', type: 'application/xhtml+xml', data: xhtml('<a id="to" href="notes.xhtml#n1">1</a>') },
          {
            id: 'notes',
            href: 'notes.xhtml',
            type: 'application/xhtml+xml',
            data: xhtml('<p id="n1">note</p><a id="self" href="#n1">again</a><a id="back" href="two.xhtml">2</a>'),
          },
          {
            id: 'two',
            href: 'two.xhtml',
            type: 'application/xhtml+xml',
            data: xhtml(
              '<a id="to" href="notes.xhtml#n1">2</a><a id="out" href="https://example.org/">web</a><a id="picture" href="p.png">p</a><a id="script" href=" java&#x09;script:x()">s</a>',
            ),
          },
          { id: 'p', href: 'p.png', type: 'image/png', data: 'P' },
        ],
        spine: ['nav', 'one', 'notes', 'two', 'notes'],
      }),
    );
    const hrefs = await spineHrefs(prepared);
    expect(new Set(hrefs).size).toBe(5);
    expect(hrefs[2]).toBe('notes.xhtml');
    const link = async (href: string, id: string) => (await section(prepared, href)).getElementById(id)?.getAttribute('href');
    expect(await link(hrefs[0], 'to')).toBe(`${BOOK_ROOT}OEBPS/notes.xhtml#n1`);
    expect(await link(hrefs[1], 'to')).toBe(`${BOOK_ROOT}OEBPS/notes.xhtml#n1`);
    expect(await link(hrefs[3], 'to')).toBe(`${BOOK_ROOT}OEBPS/${hrefs[4]}#n1`);
    expect(await link(hrefs[3], 'out')).toBe('https://example.org/');
    // Neither a picture nor a script is a place to go to.
    expect([await link(hrefs[3], 'picture'), await link(hrefs[3], 'script')]).toEqual([null, null]);
    expect(await link(hrefs[4], 'self')).toBe(`${BOOK_ROOT}OEBPS/${hrefs[4]}#n1`);
    expect(await link(hrefs[2], 'self')).toBe(`${BOOK_ROOT}OEBPS/notes.xhtml#n1`);
    expect((await section(prepared, hrefs[4])).getElementById('n1')?.textContent).toBe('note');
  });
});

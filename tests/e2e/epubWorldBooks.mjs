// Small hand-made EPUB 3 books of the kinds other tools make, each written on the fly: SVG and
// picture sections with and without fallbacks, a manifest naming a file the zip lacks, addresses
// from the container's root and with too many "../", obfuscated fonts of both kinds, prefixed
// styles and hyphenation, right-to-left books (declared and by language), a fixed-layout
// right-to-left page, and a document that the spine names twice.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import JSZip from 'jszip';

import { pngBytes } from './fixtures.mjs';

export const BOOK_UUID = 'urn:uuid:1c9a4f3e-8d2b-4e7a-9b6c-5f0e2d1a3b4c';
export const UNSHOWN = 'This part of the book cannot be shown.';

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');

export const xhtml = (body, { head = '', lang = '', bodyAttributes = '' } = {}) => `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"${lang ? ` xml:lang="${lang}"` : ''}>
<head><title>Section</title>${head}</head>
<body${bodyAttributes}>${body}</body>
</html>`;

/**
 * Writes a book: `items` are {id, href, type, data?, fallback?, properties?} (href relative to
 * OEBPS; an item without data is named in the manifest only), `spine` the ids in reading order,
 * `extra` more files by their full path in the zip.
 */
export async function writeWorldBook(file, { title, items, spine, language = 'en', direction, metadata = '', spineProperties = {}, extra = {} }) {
  const zip = new JSZip();
  zip.file('mimetype', 'application/epub+zip', { compression: 'STORE' });
  zip.file(
    'META-INF/container.xml',
    `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
  );
  const manifest = items
    .map(
      (item) =>
        `<item id="${item.id}" href="${escape(item.href)}" media-type="${item.type}"${item.fallback ? ` fallback="${item.fallback}"` : ''}${item.properties ? ` properties="${item.properties}"` : ''}/>`,
    )
    .join('\n    ');
  const refs = spine.map((id) => `<itemref idref="${id}"${spineProperties[id] ? ` properties="${spineProperties[id]}"` : ''}/>`).join('');
  zip.file(
    'OEBPS/content.opf',
    `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="bookid">${BOOK_UUID}</dc:identifier>
    <dc:title>${escape(title)}</dc:title>
    <dc:language>${language}</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
    ${metadata}
  </metadata>
  <manifest>
    ${manifest}
  </manifest>
  <spine${direction ? ` page-progression-direction="${direction}"` : ''}>${refs}</spine>
</package>`,
  );
  for (const item of items) if (item.data !== undefined) zip.file(`OEBPS/${decodeURIComponent(item.href)}`, item.data);
  for (const [path, data] of Object.entries(extra)) zip.file(path, data);
  writeFileSync(file, await zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' }));
}

const words = 'the keeper of the lantern wrote slowly in a ledger while rain ran along the harbour wall and gulls argued over the nets'.split(' ');
/** Paragraphs enough for several pages, each opening with its own mark ("Mark 2.7."). */
const paragraphs = (mark, count = 30) =>
  Array.from(
    { length: count },
    (_, p) => `<p>Mark ${mark}.${p + 1}. ${Array.from({ length: 45 }, (_, w) => words[(p * 3 + w) % words.length]).join(' ')}.</p>`,
  ).join('');

const navItem = (links) => ({
  id: 'nav',
  href: 'nav.xhtml',
  type: 'application/xhtml+xml',
  properties: 'nav',
  data: xhtml(`<nav epub:type="toc"><ol>${links.map(([href, text]) => `<li><a href="${href}">${text}</a></li>`).join('')}</ol></nav>`),
});

/** A book that opens on an SVG section, then pictures with and without fallbacks, then text. */
export function writePictureBook(file) {
  return writeWorldBook(file, {
    title: 'Plates',
    items: [
      navItem([['plate.svg', 'Plate']]),
      {
        id: 'plate',
        href: 'plate.svg',
        type: 'image/svg+xml',
        data: `<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="600" height="800"><rect id="plate-rect" x="0" y="0" width="600" height="800" fill="#2060c0"/><text x="40" y="120" font-size="48" fill="#fff">Plate words</text></svg>`,
      },
      { id: 'with-fallback', href: 'images/cover.png', type: 'image/png', fallback: 'fallback-page', data: pngBytes(64, 48) },
      { id: 'fallback-page', href: 'fallback.xhtml', type: 'application/xhtml+xml', data: xhtml('<p>Fallback page words</p>') },
      { id: 'bare-picture', href: 'images/bare.png', type: 'image/png', data: pngBytes(120, 200) },
      { id: 'foreign', href: 'data/model.bin', type: 'application/x-foreign-model', data: 'not a page' },
      { id: 'end', href: 'end.xhtml', type: 'application/xhtml+xml', data: xhtml('<p>Last words of the plates</p>') },
    ],
    spine: ['plate', 'with-fallback', 'bare-picture', 'foreign', 'end'],
  });
}

/** A book whose spine names nothing: it cannot be shown at all. */
export function writeEmptySpineBook(file) {
  return writeWorldBook(file, { title: 'Nothing', items: [navItem([])], spine: [] });
}

/**
 * Pictures told apart by their sizes: a missing file between two present ones, pictures addressed
 * from the root and with too many "../", and addresses that leave the book.
 */
export const PICTURE_SIZES = { first: [101, 40], second: [57, 90], root: [77, 33], sheet: [45, 45] };
export function writeAddressBook(file) {
  return writeWorldBook(file, {
    title: 'Addresses',
    items: [
      navItem([['Text/ch.xhtml', 'Chapter']]),
      {
        id: 'ch',
        href: 'Text/ch.xhtml',
        type: 'application/xhtml+xml',
        data: xhtml(
          `<p>Addressed pictures</p>
<img id="first" src="../Images/first.png" alt="first"/>
<img id="gone" src="../Images/gone.png" alt="gone"/>
<img id="second" src="../Images/second.png" alt="second"/>
<img id="root" src="/media/imgs/root.png" alt="root"/>
<img id="climb" src="../../../../media/imgs/root.png" alt="climb"/>
<img id="outside" src="file:///usr/share/pixmaps/debian-logo.png" alt="outside"/>
<div id="sheet-box" style="width: 45px; height: 45px"></div>`,
          { head: '<link rel="stylesheet" type="text/css" href="../Styles/book.css"/>' },
        ),
      },
      { id: 'first', href: 'Images/first.png', type: 'image/png', data: pngBytes(...PICTURE_SIZES.first) },
      { id: 'gone', href: 'Images/gone.png', type: 'image/png' },
      { id: 'gone-font', href: 'Fonts/gone.otf', type: 'font/otf' },
      { id: 'second', href: 'Images/second.png', type: 'image/png', data: pngBytes(...PICTURE_SIZES.second) },
      { id: 'sheet-picture', href: 'Images/sheet.png', type: 'image/png', data: pngBytes(...PICTURE_SIZES.sheet) },
      { id: 'css', href: 'Styles/book.css', type: 'text/css', data: '#sheet-box { background-image: url("../Images/sheet.png"); }' },
    ],
    spine: ['ch'],
    extra: { 'media/imgs/root.png': pngBytes(...PICTURE_SIZES.root) },
  });
}

function obfuscate(bytes, key, span) {
  const out = Buffer.from(bytes);
  for (let i = 0; i < Math.min(span, out.length); i++) out[i] ^= key[i % key.length];
  return out;
}

/** The monospaced face the font book carries (from the machine's fonts), obfuscated two ways. */
export const MONO_FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf';
export const HYPHEN_WORD = 'incomprehensibilities';

export function writeFontBook(file) {
  const font = readFileSync(MONO_FONT);
  const idpfKey = createHash('sha1').update(BOOK_UUID).digest();
  const adobeKey = Buffer.from(BOOK_UUID.replace('urn:uuid:', '').replace(/-/g, ''), 'hex');
  const encryption = `<?xml version="1.0"?>
<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
  <enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/><enc:CipherData><enc:CipherReference URI="OEBPS/fonts/face-one.ttf"/></enc:CipherData></enc:EncryptedData>
  <enc:EncryptedData><enc:EncryptionMethod Algorithm="http://ns.adobe.com/pdf/enc#RC"/><enc:CipherData><enc:CipherReference URI="OEBPS/fonts/face-two.ttf"/></enc:CipherData></enc:EncryptedData>
</encryption>`;
  const css = `@font-face { font-family: "Face One"; src: url("../fonts/face-one.ttf"); }
@font-face { font-family: "Face Two"; src: url(../fonts/face-two.ttf); }
.one { font-family: "Face One", serif; }
.two { font-family: "Face Two", serif; }
.hyphenated { width: 5em; -epub-hyphens: auto; overflow-wrap: normal !important; word-break: normal; text-align: left; }
.manual { width: 5em; hyphens: manual; overflow-wrap: normal !important; word-break: normal; text-align: left; }
.align-last { -epub-text-align-last: center; }
.combine { -epub-text-combine-horizontal: all; }
.emphasis { -epub-text-emphasis-style: filled sesame; -epub-text-emphasis-position: under left; -epub-text-emphasis-color: #c00; }
.fullwidth { -epub-text-transform: -epub-fullwidth; }
.vertical { -epub-writing-mode: vertical-rl; height: 6em; }`;
  const long = Array.from({ length: 4 }, () => HYPHEN_WORD).join(' ');
  return writeWorldBook(file, {
    title: 'Faces',
    items: [
      navItem([['Text/faces.xhtml', 'Faces']]),
      {
        id: 'faces',
        href: 'Text/faces.xhtml',
        type: 'application/xhtml+xml',
        data: xhtml(
          `<p>Faces of the book</p>
<p><span id="one-narrow" class="one">iiiiiiii</span></p><p><span id="one-wide" class="one">MMMMMMMM</span></p>
<p><span id="two-narrow" class="two">iiiiiiii</span></p><p><span id="two-wide" class="two">MMMMMMMM</span></p>
<p id="hyphenated" class="hyphenated">${long}</p>
<p id="manual" class="manual">${long}</p>
<p id="align-last" class="align-last">Last line centred</p>
<p><span id="combine" class="combine">12</span></p>
<p id="emphasis" class="emphasis">Emphasis</p>
<p id="fullwidth" class="fullwidth">abc</p>
<div id="vertical" class="vertical">縦書き</div>`,
          { head: '<link rel="stylesheet" type="text/css" href="../Styles/faces.css"/>', lang: 'en' },
        ),
      },
      { id: 'css', href: 'Styles/faces.css', type: 'text/css', data: css },
      { id: 'face-one', href: 'fonts/face-one.ttf', type: 'application/vnd.ms-opentype', data: obfuscate(font, idpfKey, 1040) },
      { id: 'face-two', href: 'fonts/face-two.ttf', type: 'application/vnd.ms-opentype', data: obfuscate(font, adobeKey, 1024) },
    ],
    spine: ['faces'],
    extra: { 'META-INF/encryption.xml': encryption },
  });
}

/** A right-to-left book: by its spine's direction, or (`byLanguage`) only by its language. */
export function writeRtlBook(file, { byLanguage = false } = {}) {
  const chapters = [1, 2, 3].map((n) => ({
    id: `ch${n}`,
    href: `ch${n}.xhtml`,
    type: 'application/xhtml+xml',
    data: xhtml(`<h1>פרק ${n}</h1>${paragraphs(n, 12)}`, { bodyAttributes: ' dir="rtl"' }),
  }));
  return writeWorldBook(file, {
    title: byLanguage ? 'Arabic by language' : 'Right to left',
    language: byLanguage ? 'ar' : 'he',
    direction: byLanguage ? undefined : 'rtl',
    items: [navItem(chapters.map((c) => [c.href, c.id])), ...chapters],
    spine: chapters.map((c) => c.id),
  });
}

/** A fixed-layout book whose pages are right-to-left bodies wider than their frame would be at 1:1. */
export function writeFixedRtlBook(file) {
  const pages = [1, 2].map((n) => ({
    id: `p${n}`,
    href: `p${n}.xhtml`,
    type: 'application/xhtml+xml',
    data: xhtml(
      `<div id="panel" style="position: absolute; left: 0; top: 0; width: 1200px; height: 1600px; background: #1a7f3c;"></div><p id="words" style="position: absolute; right: 60px; top: 80px; font-size: 64px; color: #fff;">עמוד ${n}</p>`,
      {
        head: '<meta name="viewport" content="width=1200, height=1600"/><style>html, body { margin: 0; width: 1200px; height: 1600px; }</style>',
        bodyAttributes: ' dir="rtl"',
        lang: 'he',
      },
    ),
  }));
  return writeWorldBook(file, {
    title: 'Fixed right to left',
    language: 'he',
    direction: 'rtl',
    metadata: '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">none</meta>',
    items: [navItem([['p1.xhtml', 'p1']]), ...pages],
    spine: pages.map((p) => p.id),
  });
}

/** A book whose spine names its notes twice: after chapter one and after chapter two. */
export function writeRepeatedBook(file) {
  const notes = xhtml('<h1>Notes</h1><p id="n1">Note one of the notes.</p><p><a id="back" href="two.xhtml">Back to two</a></p>');
  return writeWorldBook(file, {
    title: 'Twice',
    items: [
      navItem([['one.xhtml', 'One']]),
      {
        id: 'one',
        href: 'one.xhtml',
        type: 'application/xhtml+xml',
        data: xhtml('<h1>One</h1><p>Words of chapter one.</p><p><a id="to-notes" href="notes.xhtml#n1">Notes</a></p>'),
      },
      { id: 'notes', href: 'notes.xhtml', type: 'application/xhtml+xml', data: notes },
      {
        id: 'two',
        href: 'two.xhtml',
        type: 'application/xhtml+xml',
        data: xhtml('<h1>Two</h1><p>Words of chapter two.</p><p><a id="to-notes" href="notes.xhtml#n1">Notes</a></p>'),
      },
    ],
    spine: ['one', 'notes', 'two', 'notes'],
  });
}

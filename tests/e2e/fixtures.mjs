// Book files made on the fly for the end-to-end tests and the benchmarks: a PDF with a real text
// layer (optionally padded with incompressible images so that its size is real), an EPUB 3, a
// plain text file and a PNG. Nothing binary is kept in the repository; every byte is written here.
import { randomBytes } from 'node:crypto';
import { createWriteStream, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import JSZip from 'jszip';

/** The text drawn on page n (1-based) of a generated PDF. */
export const pdfPageText = (n) => `Page ${n} text`;

/**
 * Writes a PDF of `pages` pages (`size` points wide and high, US Letter unless told), each showing
 * "Page N text" in 24 pt Helvetica (a real text layer)
 * and, when `imageBytesPerPage` is above 0, a square RGB image of about that many random bytes
 * stored without compression. Below the heading each page shows one pangram, or the lines that
 * `lines(n)` gives for page n (Latin-1 text; a line given as a list of texts is set in columns
 * 252 pt apart). Objects are streamed to disk so that large files
 * cost little memory. Resolves with the file's size in bytes.
 */
export async function writePdf(file, { pages, imageBytesPerPage = 0, lines = () => ['The quick brown fox jumps over the lazy dog.'], size = [612, 792] }) {
  const out = createWriteStream(file);
  let failed = null;
  out.on('error', (error) => (failed = error));
  let offset = 0;
  const offsets = [];
  const write = (chunk) =>
    new Promise((resolve, reject) => {
      if (failed) return reject(failed);
      const buffer = typeof chunk === 'string' ? Buffer.from(chunk, 'latin1') : chunk;
      offset += buffer.length;
      if (out.write(buffer)) resolve();
      else out.once('drain', () => (failed ? reject(failed) : resolve()));
    });
  const object = async (id, parts) => {
    offsets[id] = offset;
    await write(`${id} 0 obj\n`);
    for (const part of parts) await write(part);
    await write('\nendobj\n');
  };

  const side = imageBytesPerPage > 0 ? Math.max(1, Math.floor(Math.sqrt(imageBytesPerPage / 3))) : 0;
  // 1 catalog, 2 pages tree, 3 font, then per page: page, contents and (optionally) image.
  const perPage = side ? 3 : 2;
  const pageId = (i) => 4 + i * perPage;
  const kids = Array.from({ length: pages }, (_, i) => `${pageId(i)} 0 R`).join(' ');

  await write('%PDF-1.4\n%\xE2\xE3\xCF\xD3\n');
  await object(1, ['<< /Type /Catalog /Pages 2 0 R >>']);
  await object(2, [`<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`]);
  await object(3, ['<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>']);
  for (let i = 0; i < pages; i++) {
    const id = pageId(i);
    const xobject = side ? ` /XObject << /Im1 ${id + 2} 0 R >>` : '';
    await object(id, [
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${size[0]} ${size[1]}] /Resources << /Font << /F1 3 0 R >>${xobject} >> /Contents ${id + 1} 0 R >>`,
    ]);
    const picture = side ? 'q 432 0 0 432 90 120 cm /Im1 Do Q\n' : '';
    // A line given as a list of texts is set in columns, side by side.
    const body = lines(i + 1)
      .flatMap((line, at) =>
        [line]
          .flat()
          .map((part, column) => `BT /F1 14 Tf ${72 + column * 252} ${size[1] - 132 - at * 20} Td (${part.replace(/[\\()]/g, (c) => `\\${c}`)}) Tj ET\n`),
      )
      .join('');
    const text = `${picture}BT /F1 24 Tf 72 ${size[1] - 92} Td (${pdfPageText(i + 1)}) Tj ET\n${body}`;
    await object(id + 1, [`<< /Length ${Buffer.byteLength(text, 'latin1')} >>\nstream\n`, text, 'endstream']);
    if (side) {
      const bytes = side * side * 3;
      await object(id + 2, [
        `<< /Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length ${bytes} >>\nstream\n`,
        randomBytes(bytes),
        '\nendstream',
      ]);
    }
  }
  const count = 4 + pages * perPage;
  const xrefAt = offset;
  let xref = `xref\n0 ${count}\n0000000000 65535 f \n`;
  for (let id = 1; id < count; id++) xref += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  await write(xref);
  await write(`trailer\n<< /Size ${count} /Root 1 0 R >>\nstartxref\n${xrefAt}\n%%EOF\n`);
  await new Promise((resolve, reject) => out.end((error) => (error ? reject(error) : resolve())));
  return offset;
}

/** A PDF of about `megabytes` MB: pages of one incompressible 1 MB image each. */
export function writeLargePdf(file, megabytes) {
  return writePdf(file, { pages: megabytes, imageBytesPerPage: 1024 * 1024 - 2048 });
}

export const epubChapters = [
  { title: 'Chapter One', text: 'The lantern was lit at dusk in the first chapter.' },
  { title: 'Chapter Two', text: 'A stranger knocked twice in the second chapter.' },
  { title: 'Chapter Three', text: 'The ledger was burned at dawn in the third chapter.' },
];

/**
 * Chapters long enough to span many pages: `count` chapters of `paragraphs` paragraphs of about
 * fifty words, each paragraph opening with its own mark ("Mark 2.17.") so a page can be told apart.
 */
export function longEpubChapters(count = 5, paragraphs = 60) {
  const words = 'the keeper of the lantern wrote slowly in a ledger while rain ran along the harbour wall and gulls argued over the nets'.split(' ');
  return Array.from({ length: count }, (_, c) => ({
    title: `Chapter ${c + 1}`,
    paragraphs: Array.from({ length: paragraphs }, (_, p) => {
      const body = Array.from({ length: 48 }, (_, w) => words[(c * 7 + p * 3 + w) % words.length]).join(' ');
      return `Mark ${c + 1}.${p + 1}. ${body[0].toUpperCase()}${body.slice(1)}.`;
    }),
  }));
}

/**
 * Writes an EPUB 3 book (stored mimetype first, a nav document) whose spine is `sections`, each
 * {href, markup, mediaType}, with `resources` ({href, data, mediaType}) in its manifest; paths
 * are relative to the package folder OEBPS.
 */
export async function writeEpubBook(file, { title, sections, resources = [] }) {
  const zip = new JSZip();
  zip.file('mimetype', 'application/epub+zip', { compression: 'STORE' });
  zip.file(
    'META-INF/container.xml',
    `<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`,
  );
  const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
  const items = [
    ...sections.map((section, i) => ({ id: `s${i + 1}`, href: section.href, mediaType: section.mediaType ?? 'application/xhtml+xml' })),
    ...resources.map((resource, i) => ({ id: `r${i + 1}`, href: resource.href, mediaType: resource.mediaType })),
  ];
  zip.file(
    'OEBPS/content.opf',
    `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="bookid">urn:uuid:7b0c5c1e-2f7e-4d56-9a3f-3c1f5b2a9e01</dc:identifier>
    <dc:title>${escape(title)}</dc:title>
    <dc:creator>Test Author</dc:creator>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    ${items.map((item) => `<item id="${item.id}" href="${escape(item.href)}" media-type="${item.mediaType}"/>`).join('\n    ')}
  </manifest>
  <spine>${sections.map((_, i) => `<itemref idref="s${i + 1}"/>`).join('')}</spine>
</package>`,
  );
  const links = sections.map((section, i) => `<li><a href="${escape(section.href)}">Part ${i + 1}</a></li>`).join('');
  zip.file(
    'OEBPS/nav.xhtml',
    `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>Contents</title></head>
<body><nav epub:type="toc"><ol>${links}</ol></nav></body>
</html>`,
  );
  for (const section of sections) zip.file(`OEBPS/${section.href}`, section.markup);
  for (const resource of resources) zip.file(`OEBPS/${resource.href}`, resource.data);
  const bytes = await zip.generateAsync({ type: 'nodebuffer', mimeType: 'application/epub+zip' });
  writeFileSync(file, bytes);
}

/**
 * Writes an EPUB 3 book of the chapters (by default the three of epubChapters); a chapter has
 * either one paragraph (`text`) or many (`paragraphs`).
 */
export function writeEpub(file, chapters = epubChapters) {
  return writeEpubBook(file, {
    title: 'The Lantern Ledger',
    sections: chapters.map((chapter, i) => ({
      href: `ch${i + 1}.xhtml`,
      markup: `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml">
<head><title>${chapter.title}</title></head>
<body><h1>${chapter.title}</h1>${(chapter.paragraphs ?? [chapter.text]).map((text) => `<p>${text}</p>`).join('')}</body>
</html>`,
    })),
  });
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** The bytes of the PNG that writePng writes. */
export function pngBytes(width = 480, height = 640) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    rows[row] = 0; // no filter
    for (let x = 0; x < width; x++) {
      const at = row + 1 + x * 3;
      const grid = x % 40 < 2 || y % 40 < 2;
      const centre = Math.abs(x - width / 2) < width / 6 && Math.abs(y - height / 2) < width / 6;
      const [r, g, b] = grid ? [40, 40, 40] : centre ? [197, 160, 101] : [120 + Math.round((x / width) * 120), 90, 60 + Math.round((y / height) * 150)];
      rows[at] = r;
      rows[at + 1] = g;
      rows[at + 2] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(rows)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
  return png;
}

/**
 * Writes a `width` × `height` RGB PNG: a warm gradient with a dark grid every 40 pixels and a
 * gold square in the middle, so that zoom and the lens are easy to see on a screenshot.
 */
export function writePng(file, width = 480, height = 640) {
  writeFileSync(file, pngBytes(width, height));
}

export const textBookBody = 'It was a quiet evening in the reading room. The candles burned low and the pages turned slowly.\nA second line follows the first.';

/**
 * A text book whose lines matter: a table aligned with spaces, rules of "=" and box-drawing
 * characters, blank lines, indented verse and one line far longer than the sheet, without spaces.
 */
export const linedTextBody = [
  'THE HARBOUR LEDGER',
  '==================',
  '',
  'Ship          Cargo        Casks',
  '------------  -----------  -----',
  'Grey Heron    salt fish       12',
  'Morning Star  lamp oil         7',
  '',
  '',
  '┌────────────────────────┐',
  '│  tide tables, page 3   │',
  '└────────────────────────┘',
  '',
  '    The lantern burns,',
  '        the harbour sleeps.',
  '',
  '='.repeat(240),
  `${'ABCDEFGHIJ'.repeat(30)}END`,
  '─'.repeat(200),
].join('\n');

/** The books writeBookFixtures writes when not told other file names. */
export const fixtureNames = {
  pdf: 'Atlas of Tides.pdf',
  epub: 'Fixture Tales.epub',
  txt: 'The Quiet Harbour.txt',
  png: 'Harbour Sketch.png',
};

/**
 * Writes one book of each kind into dir (created when missing): a five-page PDF, the EPUB, the
 * text book and a 480 × 640 PNG, under the given file names; resolves with their full paths.
 */
export async function writeBookFixtures(dir, names = fixtureNames) {
  mkdirSync(dir, { recursive: true });
  const files = Object.fromEntries(Object.entries({ ...fixtureNames, ...names }).map(([kind, name]) => [kind, join(dir, name)]));
  await writePdf(files.pdf, { pages: 5 });
  await writeEpub(files.epub);
  writeFileSync(files.txt, textBookBody);
  writePng(files.png);
  return files;
}

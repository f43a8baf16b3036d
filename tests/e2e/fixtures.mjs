// Small book files made on the fly for the end-to-end tests and the benchmarks: a multi-page PDF
// with a real text layer, a minimal EPUB 3, a plain text file and a PNG. Nothing binary is kept
// in the repository; every byte is written here.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import JSZip from 'jszip';

// A PDF whose pages each show one line of Helvetica text (so pdf.js finds a text layer).
export function buildPdf(pageTexts = ['The first page of the fixture.', 'The second page.', 'The third page.']) {
  const escape = (text) => text.replace(/[\\()]/g, (c) => `\\${c}`);
  const objects = [];
  const pageIds = pageTexts.map((_, i) => 4 + i * 2);
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${pageIds.length} >>`;
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';
  pageTexts.forEach((text, i) => {
    const pageId = pageIds[i];
    const stream = `BT /F1 24 Tf 72 700 Td (${escape(text)}) Tj 0 -40 Td /F1 14 Tf (Page ${i + 1} of ${pageTexts.length}) Tj ET`;
    objects[pageId] =
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ` +
      `/Resources << /Font << /F1 3 0 R >> >> /Contents ${pageId + 1} 0 R >>`;
    objects[pageId + 1] = `<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`;
  });

  let body = '%PDF-1.4\n%\xE2\xE3\xCF\xD3\n';
  const offsets = [];
  for (let id = 1; id < objects.length; id++) {
    offsets[id] = Buffer.byteLength(body, 'latin1');
    body += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xrefAt = Buffer.byteLength(body, 'latin1');
  body += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objects.length; id++) body += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xrefAt}\n%%EOF\n`;
  return Buffer.from(body, 'latin1');
}

// A minimal EPUB 3: stored mimetype first, container, package document, navigation, two chapters.
export async function buildEpub(title = 'Fixture Tales') {
  const zip = new JSZip();
  zip.file('mimetype', 'application/epub+zip', { compression: 'STORE' });
  zip.file(
    'META-INF/container.xml',
    `<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`,
  );
  zip.file(
    'OEBPS/content.opf',
    `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">urn:uuid:6f1c2a52-0d55-4b0e-9a43-4f0c7c3b9e11</dc:identifier>
    <dc:title>${title}</dc:title>
    <dc:creator>A. Fixture</dc:creator>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c1" href="chapter1.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="chapter2.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine><itemref idref="c1"/><itemref idref="c2"/></spine>
</package>`,
  );
  const page = (heading, text) => `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>${heading}</title></head>
<body><h1>${heading}</h1><p>${text}</p></body></html>`;
  zip.file(
    'OEBPS/nav.xhtml',
    page('Contents', '').replace(
      '<p></p>',
      '<nav epub:type="toc"><ol><li><a href="chapter1.xhtml">One</a></li><li><a href="chapter2.xhtml">Two</a></li></ol></nav>',
    ),
  );
  zip.file('OEBPS/chapter1.xhtml', page('Chapter One', 'The lighthouse keeper counted the ships at dusk.'));
  zip.file('OEBPS/chapter2.xhtml', page('Chapter Two', 'At dawn the harbour was empty and the bell was silent.'));
  return zip.generateAsync({ type: 'nodebuffer', mimeType: 'application/epub+zip' });
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

// An RGB PNG with a simple gradient and a dark band, so it is visibly a picture.
export function buildPng(width = 120, height = 160) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // colour type RGB
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    raw[row] = 0; // filter: none
    for (let x = 0; x < width; x++) {
      const band = y > height / 3 && y < height / 2;
      raw[row + 1 + x * 3] = band ? 42 : 197 - Math.round((x / width) * 60);
      raw[row + 2 + x * 3] = band ? 42 : 160 - Math.round((y / height) * 60);
      raw[row + 3 + x * 3] = band ? 42 : 101;
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const TEXT_BOOK = `The Quiet Harbour\n\nChapter One\n\nThe lighthouse keeper counted the ships at dusk.\nEvery evening the count was the same.\n`;

// Writes one book of each kind into dir (created when missing); returns their full paths.
export async function writeBookFixtures(dir) {
  mkdirSync(dir, { recursive: true });
  const files = {
    pdf: join(dir, 'Atlas of Tides.pdf'),
    epub: join(dir, 'Fixture Tales.epub'),
    txt: join(dir, 'The Quiet Harbour.txt'),
    png: join(dir, 'Harbour Sketch.png'),
  };
  writeFileSync(files.pdf, buildPdf());
  writeFileSync(files.epub, await buildEpub());
  writeFileSync(files.txt, TEXT_BOOK);
  writeFileSync(files.png, buildPng());
  return files;
}

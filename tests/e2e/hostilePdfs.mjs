// PDFs that once froze or flooded the reader, made here from a few objects and finished with qpdf
// (cross-reference table, encryption): a page with a content-stream cycle, a page that asks for
// a huge canvas, an image bomb, a page of sixteen large scans, a broken cross-reference table,
// protected files with non-ASCII passwords, a large unsubset font, a font whose hinting program
// fails at large sizes, a page whose operators fail and a page of tens of thousands of text runs.
// Every file is small; what it asks of a reader is not.
import { execFile } from 'node:child_process';
import { readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { deflateSync } from 'node:zlib';

const run = promisify(execFile);

/** Text shown on the ordinary pages of these files. */
export const plainPageText = (n) => `Plain page ${n}`;

const helvetica = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';

function stream(dict, body) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body, 'latin1');
  return [Buffer.from(`<< ${dict} /Length ${bytes.length} >>\nstream\n`, 'latin1'), bytes, Buffer.from('\nendstream', 'latin1')];
}

export const textPage = (n) => `BT /F1 24 Tf 72 700 Td (${plainPageText(n)}) Tj ET\n`;

/**
 * The content of `count` separate runs of text in one face (F1), each placed on its own and far
 * enough from its neighbours that none is read as part of another.
 */
export function manyRuns(count) {
  let runs = '';
  for (let i = 0; i < count; i++) runs += `BT /F1 3 Tf ${10 + (i % 50) * 12} ${770 - Math.floor(i / 50) * 1.9} Td (w${i % 10}) Tj ET\n`;
  return runs;
}

/**
 * The bytes of a PDF whose pages are given as {content, fonts, resources, mediaBox, extra}, with
 * further objects (numbered from 3 + 2 × pages) in `objects`; object 3 is Helvetica.
 */
export function buildPdf(pages, objects = []) {
  const parts = [];
  const offsets = [];
  let length = 0;
  const push = (chunk) => {
    const buffer = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, 'latin1');
    parts.push(buffer);
    length += buffer.length;
  };
  const object = (id, body) => {
    offsets[id] = length;
    push(`${id} 0 obj\n`);
    for (const piece of [body].flat()) push(piece);
    push('\nendobj\n');
  };
  const pageId = (i) => 4 + i * 2;
  push('%PDF-1.7\n%\xE2\xE3\xCF\xD3\n');
  object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  object(2, `<< /Type /Pages /Kids [${pages.map((_, i) => `${pageId(i)} 0 R`).join(' ')}] /Count ${pages.length} >>`);
  object(3, helvetica);
  pages.forEach((page, i) => {
    const resources = page.resources ?? '';
    object(
      pageId(i),
      `<< /Type /Page /Parent 2 0 R /MediaBox [${(page.mediaBox ?? [0, 0, 612, 792]).join(' ')}] /Resources << /Font << /F1 3 0 R ${page.fonts ?? ''} >> ${resources} >> /Contents ${pageId(i) + 1} 0 R ${page.extra ?? ''} >>`,
    );
    object(pageId(i) + 1, stream('', page.content));
  });
  const first = 4 + pages.length * 2;
  objects.forEach((body, i) => object(first + i, body));
  const count = first + objects.length;
  const xrefAt = length;
  let xref = `xref\n0 ${count}\n0000000000 65535 f \n`;
  for (let id = 1; id < count; id++) xref += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  push(xref);
  push(`trailer\n<< /Size ${count} /Root 1 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>] >>\nstartxref\n${xrefAt}\n%%EOF\n`);
  return Buffer.concat(parts);
}

/** The words of the page drawn in a font whose hinting fails at large sizes, from the top. */
export const failingHintsWords = ['Heading drawn large', 'Body text drawn small'];

// A TrueType font with its control-value program (`prep`, run by a hinting interpreter for each
// size the font is drawn at) replaced by one that divides by zero at 40 pixels per em and above.
// The table directory is rewritten; checksums are left as they were, which readers do not check.
function withFailingPrep(font) {
  // MPPEM, PUSHB[1] 40, GTEQ, IF, PUSHB[2] 64 0, DIV, POP, EIF
  const program = Buffer.from([0x4b, 0xb0, 40, 0x53, 0x58, 0xb1, 64, 0, 0x62, 0x21, 0x59]);
  const count = font.readUInt16BE(4);
  const tables = Array.from({ length: count }, (_, i) => {
    const at = 12 + i * 16;
    const tag = font.toString('latin1', at, at + 4);
    const offset = font.readUInt32BE(at + 8);
    return { tag, checksum: font.readUInt32BE(at + 4), data: tag === 'prep' ? program : font.subarray(offset, offset + font.readUInt32BE(at + 12)) };
  });
  if (!tables.some((t) => t.tag === 'prep')) throw new Error('the font has no prep table to replace');
  const directory = Buffer.alloc(count * 16);
  const bodies = [];
  let offset = 12 + directory.length;
  tables.forEach(({ tag, checksum, data }, i) => {
    directory.write(tag, i * 16, 'latin1');
    directory.writeUInt32BE(checksum, i * 16 + 4);
    directory.writeUInt32BE(offset, i * 16 + 8);
    directory.writeUInt32BE(data.length, i * 16 + 12);
    const padded = Buffer.concat([data, Buffer.alloc((4 - (data.length % 4)) % 4)]);
    bodies.push(padded);
    offset += padded.length;
  });
  return Buffer.concat([font.subarray(0, 12), directory, ...bodies]);
}

// The font's advance widths, in thousandths of an em, of the characters 32 to 126 (the PDF's
// /Widths), read from its Unicode character map (format 4) and horizontal metrics.
function asciiWidths(font) {
  const tables = {};
  for (let i = 0; i < font.readUInt16BE(4); i++) tables[font.toString('latin1', 12 + i * 16, 16 + i * 16)] = font.readUInt32BE(20 + i * 16);
  const unitsPerEm = font.readUInt16BE(tables.head + 18);
  const metrics = font.readUInt16BE(tables.hhea + 34);
  const cmap = tables.cmap;
  let map = -1;
  for (let i = 0; i < font.readUInt16BE(cmap + 2); i++) {
    const at = cmap + 4 + i * 8;
    if (font.readUInt16BE(at) === 3 && font.readUInt16BE(at + 2) === 1) map = cmap + font.readUInt32BE(at + 4);
  }
  const segments = font.readUInt16BE(map + 6) / 2;
  const glyph = (code) => {
    for (let s = 0; s < segments; s++) {
      const end = font.readUInt16BE(map + 14 + s * 2);
      if (code > end) continue;
      const start = font.readUInt16BE(map + 16 + segments * 2 + s * 2);
      if (code < start) return 0;
      const delta = font.readInt16BE(map + 16 + segments * 4 + s * 2);
      const rangeAt = map + 16 + segments * 6 + s * 2;
      const range = font.readUInt16BE(rangeAt);
      if (!range) return (code + delta) & 0xffff;
      const id = font.readUInt16BE(rangeAt + range + (code - start) * 2);
      return id ? (id + delta) & 0xffff : 0;
    }
    return 0;
  };
  return Array.from({ length: 95 }, (_, i) => {
    const id = Math.min(glyph(32 + i), metrics - 1);
    return Math.round((font.readUInt16BE(tables.hmtx + id * 4) * 1000) / unitsPerEm);
  });
}

/** Object number of the first object given to buildPdf after `pages` pages. */
const firstExtra = (pages) => 4 + pages * 2;

/** Two ordinary pages around `page`, which is the second of three. */
function around(page, objects = []) {
  return buildPdf([{ content: textPage(1) }, page, { content: textPage(3) }], objects);
}

// Deflated zeros: a 1-bit picture of `side` × `side` pixels that inflates to side² / 8 bytes and
// that a reader would draw as side² RGBA pixels.
function zeroPicture(side) {
  return deflateSync(Buffer.alloc(Math.ceil(side / 8) * side), { level: 9 });
}

/**
 * The hostile files, each {name, bytes, password?}: `encrypt` files are written plain, then
 * encrypted by qpdf (see writeHostilePdfs).
 */
export function hostilePdfs({ fontFile = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', textRuns = 20000, pictures = 16 } = {}) {
  const extra = firstExtra(3);
  const files = [];

  // Page 2 draws a form that draws itself, through a tiling pattern that fills with itself, and
  // through a chain of forms each drawing the next twice: a cycle pdf.js notices, one it may
  // not, and 2^40 forms' worth of operators.
  const depth = 40;
  const chain = Array.from({ length: depth }, (_, i) => {
    const next = i + 1 < depth ? `/Resources << /XObject << /N ${extra + 2 + i + 1} 0 R >> >>` : '';
    return stream(`/Type /XObject /Subtype /Form /BBox [0 0 612 792] ${next}`, i + 1 < depth ? '/N Do /N Do\n' : '0 0 1 1 re f\n');
  });
  const cycle = {
    name: 'cycle.pdf',
    bytes: around(
      {
        content: '/X1 Do /Pattern cs /P1 scn 0 0 612 792 re f /C0 Do\n',
        resources: `/XObject << /X1 ${extra} 0 R /C0 ${extra + 2} 0 R >> /Pattern << /P1 ${extra + 1} 0 R >>`,
      },
      [
        stream(`/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /X1 ${extra} 0 R >> >>`, '/X1 Do\n'),
        stream(
          `/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << /Pattern << /P1 ${extra + 1} 0 R >> >>`,
          '/Pattern cs /P1 scn 0 0 10 10 re f\n',
        ),
        ...chain,
      ],
    ),
  };
  // The same file again, for a reading of its own.
  files.push(cycle, { name: 'cycle again.pdf', bytes: cycle.bytes });

  // Page 2 is 14,400 points square at a user unit of 75: over a million points a side.
  files.push({
    name: 'huge canvas.pdf',
    bytes: around({ content: 'BT /F1 2400 Tf 720 7200 Td (Huge page) Tj ET\n', mediaBox: [0, 0, 14400, 14400], extra: '/UserUnit 75' }),
  });

  // Page 2 holds a 40,000 × 40,000 picture (6.4 GB as RGBA) that deflates to 200 kB.
  const side = 40000;
  files.push({
    name: 'image bomb.pdf',
    bytes: around({ content: 'q 612 0 0 792 0 0 cm /Im1 Do Q\n', resources: `/XObject << /Im1 ${extra} 0 R >>` }, [
      stream(
        `/Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode`,
        zeroPicture(side),
      ),
    ]),
  });

  // Page 2 draws `pictures` different pictures of 9,999 × 9,999 pixels, each just under pdf.js's
  // bound on a picture's pixels and each 12 kB deflated: one is a large scan, together they are
  // gigabytes of pixels to decode.
  const pile = Array.from({ length: pictures }, (_, i) => `q 612 0 0 792 0 0 cm /P${i} Do Q`).join('\n');
  const scan = zeroPicture(9999);
  files.push({
    name: 'picture pile.pdf',
    bytes: around(
      { content: `${pile}\n`, resources: `/XObject << ${Array.from({ length: pictures }, (_, i) => `/P${i} ${extra + i} 0 R`).join(' ')} >>` },
      Array.from({ length: pictures }, () =>
        stream('/Type /XObject /Subtype /Image /Width 9999 /Height 9999 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode', scan),
      ),
    ),
  });

  // Every offset in the cross-reference table is wrong, and so is startxref.
  const sound = buildPdf([{ content: textPage(1) }, { content: textPage(2) }]);
  const text = sound.toString('latin1');
  const xrefAt = text.lastIndexOf('xref\n0 ');
  const broken =
    text.slice(0, xrefAt) +
    text
      .slice(xrefAt)
      .replace(/^(\d{10}) 00000 n $/gm, (_, offset) => `${String(Number(offset) + 7).padStart(10, '0')} 00000 n `)
      .replace(/startxref\n\d+/, 'startxref\n999999');
  files.push({ name: 'broken xref.pdf', bytes: Buffer.from(broken, 'latin1') });

  // Page 2's operators fail one by one: its font program is a few bytes of nothing, its shading
  // names a function that is not one, and its inline image ends early. Page 3 cannot be read at
  // all: its resources nest deeper than any parser's stack (pdf.js answers "Maximum call stack
  // size exceeded").
  const nested = `${'<< /A '.repeat(30000)}1${' >>'.repeat(30000)}`;
  const fonted = firstExtra(3);
  files.push({
    name: 'failing operators.pdf',
    bytes: buildPdf(
      [
        { content: textPage(1) },
        {
          content: `BT /F9 24 Tf 72 700 Td (Broken) Tj ET /Sh1 sh\nBI /W 4000 /H 4000 /BPC 8 /CS /RGB /F /Fl ID \x01\x02 EI\n${textPage(2)}`,
          fonts: `/F9 ${fonted} 0 R`,
          resources: `/Shading << /Sh1 ${fonted + 2} 0 R >>`,
        },
        { content: '/GS1 gs\n' + textPage(3), resources: `/ExtGState << /GS1 ${nested} >>` },
      ],
      [
        `<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FirstChar 32 /LastChar 126 /Widths [${Array(95).fill(500).join(' ')}] /FontDescriptor ${fonted + 1} 0 R >>`,
        `<< /Type /FontDescriptor /FontName /Broken /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 ${fonted + 3} 0 R >>`,
        `<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 0] /Function ${fonted + 4} 0 R >>`,
        stream('/Length1 12', 'not a font!!'),
        '<< /FunctionType 7 /Domain [0 1] >>',
      ],
    ),
  });

  files.push({ name: 'many runs.pdf', bytes: buildPdf([{ content: `${textPage(1)}${manyRuns(textRuns)}` }]) });

  // A whole font file embedded, unsubset, and used for one line.
  const font = readFileSync(fontFile);
  files.push({
    name: 'large font.pdf',
    bytes: buildPdf(
      [{ content: 'BT /F2 36 Tf 72 600 Td (Whole font) Tj ET\n' + textPage(1), fonts: `/F2 ${firstExtra(1)} 0 R` }],
      [
        `<< /Type /Font /Subtype /TrueType /BaseFont /WholeFace /FirstChar 32 /LastChar 126 /Widths [${Array(95).fill(600).join(' ')}] /Encoding /WinAnsiEncoding /FontDescriptor ${firstExtra(1) + 1} 0 R >>`,
        `<< /Type /FontDescriptor /FontName /WholeFace /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 ${firstExtra(1) + 2} 0 R >>`,
        stream(`/Length1 ${font.length}`, font),
      ],
    ),
  });

  // One font whose hinting fails at 40 pixels per em and above, used for a heading at 36 points
  // (larger than that on screen) and for body text at 10 points (smaller).
  const failing = withFailingPrep(font);
  const [heading, body] = failingHintsWords;
  files.push({
    name: 'failing hints.pdf',
    bytes: buildPdf(
      [{ content: `BT /F2 36 Tf 72 600 Td (${heading}) Tj ET\nBT /F2 10 Tf 72 500 Td (${body}) Tj ET\n`, fonts: `/F2 ${firstExtra(1)} 0 R` }],
      [
        `<< /Type /Font /Subtype /TrueType /BaseFont /FailingHints /FirstChar 32 /LastChar 126 /Widths [${asciiWidths(font).join(' ')}] /Encoding /WinAnsiEncoding /FontDescriptor ${firstExtra(1) + 1} 0 R >>`,
        `<< /Type /FontDescriptor /FontName /FailingHints /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 ${firstExtra(1) + 2} 0 R >>`,
        stream(`/Length1 ${failing.length}`, failing),
      ],
    ),
  });

  // Protected files, opened by their non-ASCII passwords: AES-256 (revision 6, the password as
  // UTF-8), AES-256 of revision 5, and AES-128 (the password in PDFDocEncoding).
  const plain = buildPdf([{ content: textPage(1) }, { content: textPage(2) }]);
  files.push({ name: 'locked aes256.pdf', bytes: plain, password: 'Grüße-Ключ-鍵', encrypt: ['256'] });
  files.push({ name: 'locked r5.pdf', bytes: plain, password: 'Grüße-Ключ', encrypt: ['256', '--force-R5'] });
  files.push({ name: 'locked aes128.pdf', bytes: plain, password: 'Prüfung€–', encrypt: ['128', '--use-aes=y'] });
  // Encryption dictionaries that writers get wrong and poppler opens as they are: revision 2 with
  // a 128-bit Length (it always uses 40 bits; no password needed), and revision 4 under algorithm
  // 2 (the key is revision 3's; opened by its password). `miswrite` is written over the dictionary at
  // the same length, so the cross-reference table stays right.
  files.push({ name: 'rc4 length.pdf', bytes: plain, password: '', encrypt: ['40'], weak: true, miswrite: ['/Length 40 /O', '/Length 128/O'] });
  files.push({ name: 'rc4 r4.pdf', bytes: plain, password: 'Grüße', encrypt: ['128'], weak: true, miswrite: ['/R 3 /U', '/R 4 /U'] });
  return files;
}

/** Writes the hostile files into dir; resolves with {name: path}. */
export async function writeHostilePdfs(dir, options) {
  const paths = {};
  for (const file of hostilePdfs(options)) {
    const path = join(dir, file.name);
    if (file.encrypt) {
      const plainPath = `${path}.plain`;
      writeFileSync(plainPath, file.bytes);
      // RC4 is written only when asked for by name.
      const weak = file.weak ? ['--allow-weak-crypto'] : [];
      await run('qpdf', [...weak, '--encrypt', file.password, `owner-${file.name.length}`, ...file.encrypt, '--', plainPath, path]);
      unlinkSync(plainPath);
      if (file.miswrite) {
        const [from, to] = file.miswrite;
        const written = readFileSync(path, 'latin1');
        if (!written.includes(from) || from.length !== to.length) throw new Error(`${file.name}: cannot write ${to} over ${from}`);
        writeFileSync(path, written.replace(from, to), 'latin1');
      }
    } else {
      writeFileSync(path, file.bytes);
    }
    paths[file.name] = path;
  }
  return paths;
}

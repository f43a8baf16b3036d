// PDFs that once froze or flooded the reader, made here from a few objects and finished with qpdf
// (cross-reference table, encryption): a page with a content-stream cycle, a page that asks for
// a huge canvas, an image bomb, a broken cross-reference table, protected files with non-ASCII
// passwords, a large unsubset font, a page whose operators fail and a page of tens of thousands
// of text runs. Every file is small; what it asks of a reader is not.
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
export function hostilePdfs({ fontFile = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', textRuns = 20000 } = {}) {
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
  files.push({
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
  });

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

  // Protected files, opened by their non-ASCII passwords: AES-256 (revision 6, the password as
  // UTF-8), AES-256 of revision 5, and AES-128 (the password in PDFDocEncoding).
  const plain = buildPdf([{ content: textPage(1) }, { content: textPage(2) }]);
  files.push({ name: 'locked aes256.pdf', bytes: plain, password: 'Grüße-Ключ-鍵', encrypt: ['256'] });
  files.push({ name: 'locked r5.pdf', bytes: plain, password: 'Grüße-Ключ', encrypt: ['256', '--force-R5'] });
  files.push({ name: 'locked aes128.pdf', bytes: plain, password: 'Prüfung€–', encrypt: ['128', '--use-aes=y'] });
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
      await run('qpdf', ['--encrypt', file.password, `owner-${file.name.length}`, ...file.encrypt, '--', plainPath, path]);
      unlinkSync(plainPath);
    } else {
      writeFileSync(path, file.bytes);
    }
    paths[file.name] = path;
  }
  return paths;
}

// The book as epub.js sees it: a small layer between the EPUB's bytes and the engine. epub.js
// reads the package and its sections through `request` (not from the archive itself), and gets:
// - every section as a document it can lay out: XHTML and HTML as they are, an SVG section inside
//   a page, a section of another type as the first document of its manifest fallback chain, or
//   as its picture on a page of its own, or as a page that says it cannot be shown;
// - every address in a section and in its style sheets resolved against its own document within
//   the container (root-relative and over-climbing addresses included) and replaced by an object
//   address of the resource, or removed when the book does not hold it; nothing outside the book
//   is ever read;
// - obfuscated fonts de-obfuscated, and `-epub-` prefixed style properties mapped to the standard
//   ones the engine draws;
// - the book's page progression (from the spine, or from a right-to-left language);
// - a document that the spine names more than once as one copy per place, so that each place has
//   an address of its own and links land on the nearest copy.

import JSZip from 'jszip';
import { rewriteCss } from './epubCss';
import { ADOBE_FONT_ALGORITHM, IDPF_FONT_ALGORITHM, xorHead } from './epubFonts';
import { readPackage } from './epubPackage';
import { encodePath, guessMediaType, parseXml, parser, resolveInContainer, safeDecode } from './epubPaths';
import { BOOK_ROOT, sectionDocuments } from './epubSections';

export { BOOK_ROOT, UNSHOWN_SECTION_TEXT } from './epubSections';

// The deepest chain of style sheet imports followed.
const MAX_IMPORT_DEPTH = 8;

export interface PreparedBook {
  /** The package's address as epub.js opens it. */
  opfUrl: string;
  direction: 'ltr' | 'rtl';
  language: string;
  /** epub.js's request method: a parsed document, or a blob when asked for one. */
  request(url: string, type?: string): Promise<unknown>;
  /** Releases the object addresses made for the book's resources. */
  destroy(): void;
}

/** Opens the book's bytes and makes the layer epub.js reads it through. */
export async function prepareEpub(bytes: ArrayBuffer | Uint8Array): Promise<PreparedBook> {
  const zip = await JSZip.loadAsync(bytes);
  const entry = (path: string) => {
    const found = zip.file(path);
    return found && !found.dir ? found : null;
  };
  const readText = async (path: string) => (await entry(path)?.async('string')) ?? null;

  const pkg = await readPackage(readText, Object.keys(zip.files));
  const { opfPath, direction, language, itemByPath, obfuscated, idpfKey, adobeKey, placeByPath, servedPackage } = pkg;

  // Resources as object addresses.
  const urls: string[] = [];
  const resourceUrls = new Map<string, Promise<string | null>>();
  let destroyed = false;
  const makeUrl = (blob: Blob) => {
    const url = URL.createObjectURL(blob);
    if (destroyed) URL.revokeObjectURL(url);
    else urls.push(url);
    return url;
  };
  const mediaTypeOf = (path: string) => itemByPath.get(path)?.mediaType || guessMediaType(path);

  const resourceBytes = async (path: string): Promise<Uint8Array | null> => {
    const found = entry(path);
    if (!found) return null;
    const data = await found.async('uint8array');
    const algorithm = obfuscated.get(path);
    if (algorithm === IDPF_FONT_ALGORITHM) return xorHead(data, idpfKey, 1040);
    if (algorithm === ADOBE_FONT_ALGORITHM && adobeKey) return xorHead(data, adobeKey, 1024);
    return data;
  };

  const resourceUrl = (path: string, depth = 0): Promise<string | null> => {
    const kept = resourceUrls.get(path);
    if (kept) return kept;
    const type = mediaTypeOf(path);
    const making = (async () => {
      if (type === 'text/css') {
        const text = await readText(path);
        if (text === null) return null;
        const css = await rewriteCss(
          text,
          (reference) => addressFrom(reference, path, depth + 1),
          (reference) => (depth >= MAX_IMPORT_DEPTH ? Promise.resolve(null) : addressFrom(reference, path, depth + 1)),
        );
        return makeUrl(new Blob([css], { type: 'text/css' }));
      }
      const data = await resourceBytes(path);
      return data ? makeUrl(new Blob([data as Uint8Array<ArrayBuffer>], { type })) : null;
    })().catch(() => null);
    resourceUrls.set(path, making);
    return making;
  };

  const addressFrom = async (reference: string, from: string, depth = 0): Promise<string | null> => {
    if (/^data:/i.test(reference.trim())) return reference.trim();
    const resolved = resolveInContainer(reference, from);
    if (!resolved) return null;
    const url = await resourceUrl(resolved.path, depth);
    return url && resolved.fragment ? `${url}#${resolved.fragment}` : url;
  };

  const sectionDocument = sectionDocuments(pkg, readText, { resourceUrl, addressFrom });

  const request = async (url: string, type?: string): Promise<unknown> => {
    if (destroyed) throw new Error('The book is closed');
    const at = url.indexOf(BOOK_ROOT);
    const raw = at === -1 ? url.replace(/^\/+/, '') : url.slice(at + BOOK_ROOT.length);
    const path = safeDecode(raw.split('#')[0].split('?')[0]);
    if (type === 'blob' || type === 'binary') {
      const data = await resourceBytes(path);
      if (!data) throw new Error(`Not in the book: ${path}`);
      return type === 'blob' ? new Blob([data as Uint8Array<ArrayBuffer>], { type: mediaTypeOf(path) }) : data.buffer;
    }
    if (path === opfPath) return parser().parseFromString(servedPackage, 'application/xml');
    const place = placeByPath.get(path);
    if (place) return sectionDocument(place);
    // The engine looks for the display options beside the package; they live in META-INF.
    const wanted = path.endsWith('META-INF/com.apple.ibooks.display-options.xml') ? 'META-INF/com.apple.ibooks.display-options.xml' : path;
    const text = await readText(wanted);
    if (text === null) throw new Error(`Not in the book: ${path}`);
    if (type === 'json') return JSON.parse(text) as unknown;
    const mediaType = mediaTypeOf(wanted);
    if (mediaType === 'text/html') return parser().parseFromString(text, 'text/html');
    const doc = parseXml(text, mediaType === 'application/xhtml+xml' ? 'application/xhtml+xml' : 'application/xml');
    if (!doc) throw new Error(`Not a document: ${path}`);
    return doc;
  };

  return {
    opfUrl: `${BOOK_ROOT}${encodePath(opfPath)}`,
    direction,
    language,
    request,
    destroy() {
      destroyed = true;
      for (const url of urls.splice(0)) URL.revokeObjectURL(url);
      resourceUrls.clear();
    },
  };
}

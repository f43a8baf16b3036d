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

/** The folder under which epub.js sees the container's root. */
export const BOOK_ROOT = '/lectern-book/';

/** Shown on the page of a section that cannot be shown. */
export const UNSHOWN_SECTION_TEXT = 'This part of the book cannot be shown.';

const XHTML_NS = 'http://www.w3.org/1999/xhtml';
const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';
const OPF_NS = 'http://www.idpf.org/2007/opf';
const DC_NS = 'http://purl.org/dc/elements/1.1/';

const IDPF_FONT_ALGORITHM = 'http://www.idpf.org/2008/embedding';
const ADOBE_FONT_ALGORITHM = 'http://ns.adobe.com/pdf/enc#RC';

const DOCUMENT_TYPES = new Set(['application/xhtml+xml', 'text/html', 'image/svg+xml']);
const PICTURE_TYPES = new Set(['image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/bmp', 'image/avif']);
// The longest fallback chain followed, and the deepest chain of style sheet imports.
const MAX_FALLBACKS = 16;
const MAX_IMPORT_DEPTH = 8;
// Languages written right to left (primary subtags).
const RTL_LANGUAGES = new Set(['ar', 'arc', 'ckb', 'dv', 'fa', 'he', 'iw', 'ji', 'ps', 'sd', 'syr', 'ug', 'ur', 'yi']);

export interface ManifestItem {
  id: string;
  /** Path in the container, decoded, without a leading slash. */
  path: string;
  mediaType: string;
  fallback: string | null;
  properties: string;
}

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

// ---- paths ------------------------------------------------------------------------------------

function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The directory part of a container path ("" for the root), with its trailing slash. */
export function directoryOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash === -1 ? '' : path.slice(0, slash + 1);
}

/**
 * A reference in a document at `from` (a container path) resolved to a container path and its
 * fragment, or null when it names nothing in the container (a scheme, another host). A path that
 * climbs above the root stays at the root, as it would on any web server.
 */
export function resolveInContainer(reference: string, from: string): { path: string; fragment: string } | null {
  // As a browser reads an address: tabs and line breaks anywhere, and control characters and
  // spaces around it, do not count ("java\tscript:" is a scheme).
  // eslint-disable-next-line no-control-regex -- the control characters are what is taken out
  const trimmed = reference.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
  if (/^[a-z][a-z0-9+.-]*:/i.test(trimmed) || trimmed.startsWith('//') || trimmed.startsWith('\\\\')) return null;
  const hashAt = trimmed.indexOf('#');
  const fragment = hashAt === -1 ? '' : trimmed.slice(hashAt + 1);
  let rest = hashAt === -1 ? trimmed : trimmed.slice(0, hashAt);
  const queryAt = rest.indexOf('?');
  if (queryAt !== -1) rest = rest.slice(0, queryAt);
  if (rest === '') return { path: from, fragment };
  const absolute = rest.startsWith('/');
  const segments = (absolute ? '' : directoryOf(from)).split('/').filter(Boolean);
  for (const part of rest.split('/')) {
    const name = safeDecode(part);
    if (name === '' || name === '.') continue;
    if (name === '..') segments.pop();
    else segments.push(name);
  }
  if (segments.length === 0) return null;
  return { path: segments.join('/'), fragment };
}

/** A container path written relative to a directory, each segment encoded. */
function relativePath(path: string, fromDirectory: string): string {
  const from = fromDirectory.split('/').filter(Boolean);
  const to = path.split('/');
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
  const up = from.slice(common).map(() => '..');
  return [...up, ...to.slice(common)].map((part) => (part === '..' ? part : encodeURIComponent(part))).join('/');
}

const encodePath = (path: string) => path.split('/').map(encodeURIComponent).join('/');

// ---- font obfuscation ---------------------------------------------------------------------------

/** SHA-1 of the bytes (the font obfuscation's key is a SHA-1 digest). */
export function sha1(data: Uint8Array): Uint8Array {
  const length = data.length;
  const words = new Uint32Array((((length + 8) >> 6) + 1) * 16);
  for (let i = 0; i < length; i++) words[i >> 2] |= data[i] << (24 - (i % 4) * 8);
  words[length >> 2] |= 0x80 << (24 - (length % 4) * 8);
  words[words.length - 1] = length * 8;
  words[words.length - 2] = Math.floor((length * 8) / 0x100000000);
  let [h0, h1, h2, h3, h4] = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0];
  const w = new Uint32Array(80);
  const rotl = (x: number, n: number) => (x << n) | (x >>> (32 - n));
  for (let block = 0; block < words.length; block += 16) {
    for (let t = 0; t < 16; t++) w[t] = words[block + t];
    for (let t = 16; t < 80; t++) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    let [a, b, c, d, e] = [h0, h1, h2, h3, h4];
    for (let t = 0; t < 80; t++) {
      const f = t < 20 ? (b & c) | (~b & d) : t < 40 ? b ^ c ^ d : t < 60 ? (b & c) | (b & d) | (c & d) : b ^ c ^ d;
      const k = t < 20 ? 0x5a827999 : t < 40 ? 0x6ed9eba1 : t < 60 ? 0x8f1bbcdc : 0xca62c1d6;
      const next = (rotl(a, 5) + f + e + k + w[t]) >>> 0;
      e = d;
      d = c;
      c = rotl(b, 30) >>> 0;
      b = a;
      a = next;
    }
    h0 = (h0 + a) >>> 0;
    h1 = (h1 + b) >>> 0;
    h2 = (h2 + c) >>> 0;
    h3 = (h3 + d) >>> 0;
    h4 = (h4 + e) >>> 0;
  }
  const out = new Uint8Array(20);
  [h0, h1, h2, h3, h4].forEach((h, i) => {
    out[i * 4] = h >>> 24;
    out[i * 4 + 1] = (h >>> 16) & 0xff;
    out[i * 4 + 2] = (h >>> 8) & 0xff;
    out[i * 4 + 3] = h & 0xff;
  });
  return out;
}

/** The key of the format's font obfuscation: SHA-1 of the unique identifier without white space. */
export function idpfFontKey(uniqueIdentifier: string): Uint8Array {
  return sha1(new TextEncoder().encode(uniqueIdentifier.replace(/[ \t\r\n]/g, '')));
}

/** The key of the older obfuscation: the 16 bytes of the book's UUID, or null when it has none. */
export function adobeFontKey(identifier: string): Uint8Array | null {
  const hex = identifier
    .trim()
    .replace(/^urn:uuid:/i, '')
    .replace(/-/g, '');
  if (!/^[0-9a-f]{32}$/i.test(hex)) return null;
  return Uint8Array.from({ length: 16 }, (_, i) => parseInt(hex.slice(i * 2, i * 2 + 2), 16));
}

/** Undoes (or applies: it is its own inverse) an obfuscation of the first `span` bytes. */
export function xorHead(data: Uint8Array, key: Uint8Array, span: number): Uint8Array {
  const out = data.slice();
  const end = Math.min(span, out.length);
  for (let i = 0; i < end; i++) out[i] ^= key[i % key.length];
  return out;
}

// ---- style sheets -------------------------------------------------------------------------------

// Properties whose prefixed name differs from the standard one; every other `-epub-` property is
// the standard property of the same name.
const EPUB_PROPERTIES: Record<string, string> = {
  'text-combine': 'text-combine-upright',
  'text-combine-horizontal': 'text-combine-upright',
};

function standardValue(property: string, value: string): string {
  let mapped = value.replace(/-epub-fullwidth/gi, 'full-width');
  if (property === 'text-combine-upright') mapped = mapped.replace(/\bhorizontal\b/gi, 'all');
  if (property === 'text-orientation') mapped = mapped.replace(/\bsideways-right\b/gi, 'sideways').replace(/\bvertical-right\b/gi, 'mixed');
  return mapped;
}

/** A `-epub-` property and its value as the engine reads them (its text from the name to the value's end). */
export function mapEpubDeclaration(name: string, value: string): string {
  const bare = name.toLowerCase().replace(/^-epub-/, '');
  const property = EPUB_PROPERTIES[bare] ?? bare;
  return `${property}:${standardValue(property, value)}`;
}

// Comments and strings are passed over; url() and @import addresses and `-epub-` declarations are what is rewritten.
const CSS_TOKENS =
  /\/\*[\s\S]*?(?:\*\/|$)|@import\s+(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')|"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|url\(\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'|([^)"'\s]*))\s*\)|(-epub-[a-z-]+)\s*:([^;}]*)|-epub-fullwidth/gi;

const unescapeCss = (text: string) => text.replace(/\\(.)/g, '$1');

/**
 * Rewrites a style sheet's text: every address through `address` (null: removed), imports
 * through `imported`, and `-epub-` declarations to standard ones.
 */
export async function rewriteCss(
  text: string,
  address: (reference: string) => Promise<string | null>,
  imported: (reference: string) => Promise<string | null>,
): Promise<string> {
  const pieces: (string | Promise<string>)[] = [];
  let last = 0;
  for (const match of text.matchAll(CSS_TOKENS)) {
    const at = match.index;
    pieces.push(text.slice(last, at));
    last = at + match[0].length;
    const [whole, importDouble, importSingle, urlDouble, urlSingle, urlBare, epubName, epubValue] = match;
    if (importDouble !== undefined || importSingle !== undefined) {
      const reference = unescapeCss(importDouble ?? importSingle ?? '');
      pieces.push(imported(reference).then((url) => (url ? `@import url("${url}")` : '@import url("")')));
    } else if (urlDouble !== undefined || urlSingle !== undefined || urlBare !== undefined) {
      const reference = unescapeCss(urlDouble ?? urlSingle ?? urlBare ?? '');
      if (reference.startsWith('#') || reference === '') pieces.push(whole);
      else pieces.push(address(reference).then((url) => (url ? `url("${url}")` : 'url("")')));
    } else if (epubName !== undefined) {
      pieces.push(mapEpubDeclaration(epubName, epubValue ?? ''));
    } else if (/^-epub-fullwidth$/i.test(whole)) {
      pieces.push('full-width');
    } else {
      pieces.push(whole);
    }
  }
  pieces.push(text.slice(last));
  return (await Promise.all(pieces)).join('');
}

// ---- the package --------------------------------------------------------------------------------

const parser = () => new DOMParser();

function parseXml(text: string, type: DOMParserSupportedType = 'application/xml'): Document | null {
  const doc = parser().parseFromString(text, type);
  return !doc.documentElement || doc.getElementsByTagName('parsererror').length > 0 ? null : doc;
}

const byLocalName = (root: Document | Element, name: string) => Array.from(root.getElementsByTagNameNS('*', name));

interface SpinePlace {
  /** The manifest item the spine names. */
  item: ManifestItem;
  /** Its place in the spine. */
  index: number;
  /** The path epub.js knows this place by. */
  path: string;
}

/** Opens the book's bytes and makes the layer epub.js reads it through. */
export async function prepareEpub(bytes: ArrayBuffer | Uint8Array): Promise<PreparedBook> {
  const zip = await JSZip.loadAsync(bytes);
  const entry = (path: string) => {
    const found = zip.file(path);
    return found && !found.dir ? found : null;
  };
  const readText = async (path: string) => (await entry(path)?.async('string')) ?? null;

  const container = await readText('META-INF/container.xml');
  const containerDoc = container === null ? null : parseXml(container);
  const rootfile = containerDoc ? byLocalName(containerDoc, 'rootfile').find((r) => r.getAttribute('full-path')) : undefined;
  const opfPath = resolveInContainer(rootfile?.getAttribute('full-path') ?? '', '')?.path;
  if (!opfPath) throw new Error('The book names no package');
  const opfText = await readText(opfPath);
  const opf = opfText === null ? null : parseXml(opfText);
  if (!opf) throw new Error('The book has no readable package');
  const opfDirectory = directoryOf(opfPath);

  // Metadata: the unique identifier and the language.
  const identifiers = byLocalName(opf, 'identifier').filter((e) => e.namespaceURI === DC_NS);
  const uniqueId = opf.documentElement.getAttribute('unique-identifier');
  const unique = identifiers.find((e) => uniqueId && e.getAttribute('id') === uniqueId) ?? identifiers[0];
  const uniqueIdentifier = unique?.textContent?.trim() ?? '';
  const language = (byLocalName(opf, 'language').find((e) => e.namespaceURI === DC_NS)?.textContent ?? '').trim();

  // Manifest.
  const manifest = new Map<string, ManifestItem>();
  const itemByPath = new Map<string, ManifestItem>();
  const itemElements = byLocalName(opf, 'item').filter((e) => e.parentElement && e.parentElement.localName === 'manifest');
  for (const element of itemElements) {
    const id = element.getAttribute('id');
    const resolved = resolveInContainer(element.getAttribute('href') ?? '', opfPath);
    if (!id || !resolved || manifest.has(id)) continue;
    const item: ManifestItem = {
      id,
      path: resolved.path,
      mediaType: (element.getAttribute('media-type') ?? '').trim().toLowerCase(),
      fallback: element.getAttribute('fallback'),
      properties: element.getAttribute('properties') ?? '',
    };
    manifest.set(id, item);
    if (!itemByPath.has(item.path)) itemByPath.set(item.path, item);
  }

  // Obfuscated fonts.
  const obfuscated = new Map<string, string>();
  const encryption = await readText('META-INF/encryption.xml');
  const encryptionDoc = encryption === null ? null : parseXml(encryption);
  if (encryptionDoc) {
    for (const data of byLocalName(encryptionDoc, 'EncryptedData')) {
      const algorithm = byLocalName(data, 'EncryptionMethod')[0]?.getAttribute('Algorithm') ?? '';
      const uri = byLocalName(data, 'CipherReference')[0]?.getAttribute('URI') ?? '';
      const path = resolveInContainer(uri, '')?.path;
      if (path && (algorithm === IDPF_FONT_ALGORITHM || algorithm === ADOBE_FONT_ALGORITHM)) obfuscated.set(path, algorithm);
    }
  }
  const idpfKey = idpfFontKey(uniqueIdentifier);
  const adobeKey = adobeFontKey(uniqueIdentifier) ?? identifiers.map((e) => adobeFontKey(e.textContent ?? '')).find((key) => key !== null) ?? null;

  // Direction: the spine's, else that of a right-to-left language.
  const spineElement = byLocalName(opf, 'spine')[0] ?? null;
  const declared = (spineElement?.getAttribute('page-progression-direction') ?? '').trim().toLowerCase();
  const primaryLanguage = language.toLowerCase().split(/[-_]/)[0];
  const direction: 'ltr' | 'rtl' = declared === 'rtl' || (declared !== 'ltr' && RTL_LANGUAGES.has(primaryLanguage)) ? 'rtl' : 'ltr';

  // The spine, one place per itemref; a document named again gets an address of its own there.
  const places: SpinePlace[] = [];
  const placeByPath = new Map<string, SpinePlace>();
  const placesOfItem = new Map<string, SpinePlace[]>();
  const takenPaths = new Set([...Object.keys(zip.files), ...itemByPath.keys()]);
  const itemrefs = spineElement ? byLocalName(spineElement, 'itemref') : [];
  for (const itemref of itemrefs) {
    const item = manifest.get(itemref.getAttribute('idref') ?? '');
    if (!item) continue;
    const earlier = placesOfItem.get(item.id) ?? [];
    let path = item.path;
    if (earlier.length > 0) {
      const dot = item.path.lastIndexOf('.');
      const stem = dot > item.path.lastIndexOf('/') ? item.path.slice(0, dot) : item.path;
      const extension = dot > item.path.lastIndexOf('/') ? item.path.slice(dot) : '';
      for (let n = earlier.length + 1; ; n++) {
        path = `${stem}~${n}${extension}`;
        if (!takenPaths.has(path)) break;
      }
      takenPaths.add(path);
      const copyId = `lectern-copy-${places.length}`;
      const copy = opf.createElementNS(OPF_NS, 'item');
      copy.setAttribute('id', copyId);
      copy.setAttribute('href', '');
      copy.setAttribute('media-type', item.mediaType);
      if (item.properties) copy.setAttribute('properties', item.properties);
      itemElements[0]?.parentElement?.appendChild(copy);
      itemref.setAttribute('idref', copyId);
      copy.setAttribute('data-lectern-path', path);
    }
    const place = { item, index: places.length, path };
    places.push(place);
    placeByPath.set(path, place);
    placesOfItem.set(item.id, [...earlier, place]);
  }

  // The package as epub.js reads it: every address written one way, sections as pages.
  for (const element of byLocalName(opf, 'item')) {
    const copyPath = element.getAttribute('data-lectern-path');
    const item = manifest.get(element.getAttribute('id') ?? '');
    const path = copyPath ?? item?.path;
    if (copyPath) element.removeAttribute('data-lectern-path');
    if (path) element.setAttribute('href', relativePath(path, opfDirectory));
    if (placeByPath.has(path ?? '')) element.setAttribute('media-type', 'application/xhtml+xml');
  }
  if (spineElement && direction === 'rtl') spineElement.setAttribute('page-progression-direction', 'rtl');
  const servedPackage = new XMLSerializer().serializeToString(opf);

  // ---- resources as object addresses ----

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

  // ---- sections ----

  /** The place a link from the place `from` (null: outside the spine) to a document lands on. */
  const linkTarget = (path: string, from: SpinePlace | null): string => {
    const item = itemByPath.get(path);
    const copies = item ? (placesOfItem.get(item.id) ?? []) : [];
    if (copies.length < 2) return path;
    if (from && from.item === item) return from.path;
    const at = from?.index ?? -1;
    const after = copies.find((copy) => copy.index > at);
    return (after ?? copies[copies.length - 1]).path;
  };

  const rewriteLink = (element: Element, attribute: Attr, from: string, place: SpinePlace | null) => {
    const value = attribute.value.trim();
    if (/^(https?|mailto):/i.test(value)) return;
    const resolved = resolveInContainer(value, from);
    if (!resolved) {
      element.removeAttributeNode(attribute);
      return;
    }
    const target = resolved.path === from && place ? place.path : linkTarget(resolved.path, place);
    // Only a section can be gone to; a link to anything else in the book leads nowhere.
    if (!placeByPath.has(target)) {
      element.removeAttributeNode(attribute);
      return;
    }
    attribute.value = `${BOOK_ROOT}${encodePath(target)}${resolved.fragment ? `#${resolved.fragment}` : ''}`;
  };

  const RESOURCE_ATTRIBUTES: Record<string, string[]> = {
    img: ['src', 'srcset'],
    source: ['src', 'srcset'],
    video: ['src', 'poster'],
    audio: ['src'],
    track: ['src'],
    input: ['src'],
    image: ['href'],
    use: ['href'],
    feimage: ['href'],
    body: ['background'],
    table: ['background'],
    td: ['background'],
    th: ['background'],
  };

  const rewriteResource = async (element: Element, attribute: Attr, from: string) => {
    const value = attribute.value;
    if (attribute.localName === 'srcset') {
      const candidates = await Promise.all(
        value
          .split(',')
          .map((candidate) => candidate.trim())
          .filter(Boolean)
          .map(async (candidate) => {
            const [reference, ...descriptor] = candidate.split(/\s+/);
            const url = await addressFrom(reference, from);
            return url ? [url, ...descriptor].join(' ') : null;
          }),
      );
      const kept = candidates.filter((c): c is string => c !== null);
      if (kept.length) attribute.value = kept.join(', ');
      else element.removeAttributeNode(attribute);
      return;
    }
    if (value.trim().startsWith('#')) return;
    const url = await addressFrom(value, from);
    if (url) attribute.value = url;
    else element.removeAttributeNode(attribute);
  };

  /** Resolves every address of a section document read from `from`, for the place `place`. */
  const rewriteDocument = async (doc: Document, from: string, place: SpinePlace | null) => {
    const work: Promise<unknown>[] = [];
    for (const element of Array.from(doc.getElementsByTagName('*'))) {
      const name = element.localName.toLowerCase();
      for (const attribute of Array.from(element.attributes)) {
        const local = attribute.localName.toLowerCase();
        const isHref = local === 'href' && (attribute.namespaceURI === null || attribute.namespaceURI === XLINK_NS);
        if ((name === 'a' || name === 'area') && isHref) rewriteLink(element, attribute, from, place);
        else if (name === 'link' && local === 'href') {
          const relations = (element.getAttribute('rel') ?? '').toLowerCase().split(/\s+/);
          if (relations.includes('stylesheet')) work.push(rewriteResource(element, attribute, from));
          else element.removeAttributeNode(attribute);
        } else if (local === 'style' && attribute.namespaceURI === null) {
          const value = attribute.value;
          work.push(
            rewriteCss(
              value,
              (reference) => addressFrom(reference, from),
              () => Promise.resolve(null),
            ).then((css) => element.setAttribute('style', css)),
          );
        } else if ((RESOURCE_ATTRIBUTES[name] ?? []).includes(local) && (local !== 'href' || isHref)) {
          work.push(rewriteResource(element, attribute, from));
        }
      }
      if (name === 'style') {
        const text = element.textContent ?? '';
        work.push(
          rewriteCss(
            text,
            (reference) => addressFrom(reference, from),
            (reference) => addressFrom(reference, from, 1),
          ).then((css) => (element.textContent = css)),
        );
      }
    }
    await Promise.all(work);
    // A page without a language of its own reads in the book's.
    const root = doc.documentElement;
    if (language && root && !root.getAttribute('lang') && !root.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang'))
      root.setAttribute('lang', language);
  };

  const page = (body: string, title = '') =>
    parser().parseFromString(
      `<?xml version="1.0" encoding="UTF-8"?><html xmlns="${XHTML_NS}"><head><title>${escapeXml(title)}</title></head><body>${body}</body></html>`,
      'application/xhtml+xml',
    );

  /** An SVG document inside a page of its own, drawn as large as the page allows. */
  const svgPage = (svg: Document): Document => {
    const doc = page('');
    const root = doc.importNode(svg.documentElement, true) as Element;
    const width = parseFloat(root.getAttribute('width') ?? '');
    const height = parseFloat(root.getAttribute('height') ?? '');
    if (!root.getAttribute('viewBox') && width > 0 && height > 0) root.setAttribute('viewBox', `0 0 ${width} ${height}`);
    root.setAttribute('width', '100%');
    root.setAttribute('height', '100%');
    const style = doc.createElementNS(XHTML_NS, 'style');
    style.textContent = 'html, body { margin: 0; padding: 0; height: 100%; } body > svg { display: block; width: 100%; height: 100%; }';
    doc.getElementsByTagNameNS(XHTML_NS, 'head')[0].appendChild(style);
    doc.getElementsByTagNameNS(XHTML_NS, 'body')[0].appendChild(root);
    return doc;
  };

  const readDocument = async (item: ManifestItem): Promise<Document | null> => {
    const text = await readText(item.path);
    if (text === null) return null;
    if (item.mediaType === 'image/svg+xml') {
      const svg = parseXml(text, 'image/svg+xml');
      return svg && svg.documentElement.namespaceURI === SVG_NS ? svgPage(svg) : null;
    }
    if (item.mediaType === 'text/html') return parser().parseFromString(text, 'text/html');
    // Not well-formed: read it as a browser would rather than show the parser's complaint.
    return parseXml(text, 'application/xhtml+xml') ?? parser().parseFromString(text, 'text/html');
  };

  /** The document shown for a place in the spine. */
  const sectionDocument = async (place: SpinePlace): Promise<Document> => {
    const chain: ManifestItem[] = [];
    const seen = new Set<string>();
    for (
      let item: ManifestItem | undefined = place.item;
      item && !seen.has(item.id) && chain.length < MAX_FALLBACKS;
      item = manifest.get(item.fallback ?? '')
    ) {
      seen.add(item.id);
      chain.push(item);
    }
    // The section itself when it is a document, else the first document of its fallbacks.
    for (const item of chain) {
      // A section without a usable media type counts as a document when its name says it is one.
      const named = item === chain[0] && !item.mediaType && /\.x?html?$/i.test(item.path);
      if (!DOCUMENT_TYPES.has(item.mediaType) && !named) continue;
      const doc = await readDocument(item).catch(() => null);
      if (!doc) continue;
      await rewriteDocument(doc, item.path, place);
      return doc;
    }
    // A picture on a page of its own.
    for (const item of chain) {
      if (!PICTURE_TYPES.has(item.mediaType)) continue;
      const url = await resourceUrl(item.path);
      if (url) return page(`<div class="lectern-picture-page"><img src="${escapeXml(url)}" alt=""/></div>`);
    }
    console.warn('A section of the book cannot be shown:', place.item.path, place.item.mediaType);
    return page(`<p data-lectern-unshown="">${escapeXml(UNSHOWN_SECTION_TEXT)}</p>`);
  };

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

function escapeXml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const EXTENSION_TYPES: Record<string, string> = {
  xhtml: 'application/xhtml+xml',
  html: 'text/html',
  htm: 'text/html',
  css: 'text/css',
  svg: 'image/svg+xml',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  otf: 'font/otf',
  ttf: 'font/ttf',
  woff: 'font/woff',
  woff2: 'font/woff2',
  ncx: 'application/x-dtbncx+xml',
  opf: 'application/oebps-package+xml',
  xml: 'application/xml',
};

function guessMediaType(path: string): string {
  const dot = path.lastIndexOf('.');
  return EXTENSION_TYPES[dot === -1 ? '' : path.slice(dot + 1).toLowerCase()] ?? 'application/octet-stream';
}

// Paths and documents inside an EPUB container: how a reference resolves to a container path,
// how a path is written for epub.js, and the XML parsing the layer uses.

export const XHTML_NS = 'http://www.w3.org/1999/xhtml';
export const SVG_NS = 'http://www.w3.org/2000/svg';
export const XLINK_NS = 'http://www.w3.org/1999/xlink';

export function safeDecode(text: string): string {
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
export function relativePath(path: string, fromDirectory: string): string {
  const from = fromDirectory.split('/').filter(Boolean);
  const to = path.split('/');
  let common = 0;
  while (common < from.length && common < to.length - 1 && from[common] === to[common]) common++;
  const up = from.slice(common).map(() => '..');
  return [...up, ...to.slice(common)].map((part) => (part === '..' ? part : encodeURIComponent(part))).join('/');
}

export const encodePath = (path: string) => path.split('/').map(encodeURIComponent).join('/');

export const parser = () => new DOMParser();

export function parseXml(text: string, type: DOMParserSupportedType = 'application/xml'): Document | null {
  const doc = parser().parseFromString(text, type);
  return !doc.documentElement || doc.getElementsByTagName('parsererror').length > 0 ? null : doc;
}

export const byLocalName = (root: Document | Element, name: string) => Array.from(root.getElementsByTagNameNS('*', name));

export function escapeXml(text: string): string {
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

/** The media type a path's extension names, for a resource the manifest does not list. */
export function guessMediaType(path: string): string {
  const dot = path.lastIndexOf('.');
  return EXTENSION_TYPES[dot === -1 ? '' : path.slice(dot + 1).toLowerCase()] ?? 'application/octet-stream';
}

// The sections of an EPUB book as epub.js lays them out: each spine place's document (or the
// first document of its fallbacks, its picture on a page, or a page saying it cannot be shown),
// with every address resolved within the book and every link landing on a place of the spine.

import type { BookPackage, ManifestItem, SpinePlace } from './epubPackage';
import { rewriteCss } from './epubCss';
import { SVG_NS, XHTML_NS, XLINK_NS, encodePath, escapeXml, parseXml, parser, resolveInContainer } from './epubPaths';

/** The folder under which epub.js sees the container's root. */
export const BOOK_ROOT = '/lectern-book/';

/** Shown on the page of a section that cannot be shown. */
export const UNSHOWN_SECTION_TEXT = 'This part of the book cannot be shown.';

const DOCUMENT_TYPES = new Set(['application/xhtml+xml', 'text/html', 'image/svg+xml']);
const PICTURE_TYPES = new Set(['image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/bmp', 'image/avif']);
// The longest fallback chain followed.
const MAX_FALLBACKS = 16;

// The attributes of each element that name a resource of the book.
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

/** How a section reaches the book's resources: as object addresses. */
export interface SectionResources {
  resourceUrl(path: string): Promise<string | null>;
  addressFrom(reference: string, from: string, depth?: number): Promise<string | null>;
}

/** The maker of the document shown for each place of the spine. */
export function sectionDocuments(
  pkg: BookPackage,
  readText: (path: string) => Promise<string | null>,
  { resourceUrl, addressFrom }: SectionResources,
): (place: SpinePlace) => Promise<Document> {
  const { manifest, itemByPath, placeByPath, placesOfItem, language } = pkg;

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

  return sectionDocument;
}

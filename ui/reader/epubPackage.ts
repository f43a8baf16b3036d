// An EPUB book's package as the layer reads it: the container's package document, its
// metadata, manifest and spine, the obfuscated fonts and their keys, the page progression, and
// the package rewritten as epub.js is to read it (each spine place with an address of its own).

import { ADOBE_FONT_ALGORITHM, IDPF_FONT_ALGORITHM, adobeFontKey, idpfFontKey } from './epubFonts';
import { byLocalName, directoryOf, parseXml, relativePath, resolveInContainer } from './epubPaths';

const OPF_NS = 'http://www.idpf.org/2007/opf';
const DC_NS = 'http://purl.org/dc/elements/1.1/';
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

export interface SpinePlace {
  /** The manifest item the spine names. */
  item: ManifestItem;
  /** Its place in the spine. */
  index: number;
  /** The path epub.js knows this place by. */
  path: string;
}

export interface BookPackage {
  opfPath: string;
  language: string;
  direction: 'ltr' | 'rtl';
  manifest: Map<string, ManifestItem>;
  /** The first manifest item of each path. */
  itemByPath: Map<string, ManifestItem>;
  /** The obfuscation algorithm of each obfuscated font's path. */
  obfuscated: Map<string, string>;
  idpfKey: Uint8Array;
  adobeKey: Uint8Array | null;
  placeByPath: Map<string, SpinePlace>;
  placesOfItem: Map<string, SpinePlace[]>;
  /** The package document as epub.js is to read it. */
  servedPackage: string;
}

/** Reads the package of the container whose files are `entries`, its texts read through `readText`. */
export async function readPackage(readText: (path: string) => Promise<string | null>, entries: string[]): Promise<BookPackage> {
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
  const takenPaths = new Set([...entries, ...itemByPath.keys()]);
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

  return { opfPath, language, direction, manifest, itemByPath, obfuscated, idpfKey, adobeKey, placeByPath, placesOfItem, servedPackage };
}

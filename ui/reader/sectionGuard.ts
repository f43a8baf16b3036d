// Keeps a book's own code out of its section frames. The frames must allow scripts, because this
// browser engine does not deliver the page's own event listeners (selection, double-click) inside
// a frame sandboxed without them, so three layers stand between a book and the app:
// - the app page's content-security policy, which the section frames inherit (no inline or
//   foreign script, no remote address);
// - guardSectionDocument, which cleans each section's document of scripts, handlers, script URLs,
//   nested frames and plugins, and gives it a script-forbidding policy of its own;
// - safeSectionMarkup, which turns the text that epub.js is about to hand the frame into markup
//   that the frame's HTML parser cannot read differently from the cleaned tree (epub.js writes
//   XML, the frame reads HTML: CDATA, comments and processing instructions would otherwise come
//   back to life as markup), and refuses the section if its HTML parse still holds anything
//   that could run.

const XHTML = 'http://www.w3.org/1999/xhtml';
const SVG = 'http://www.w3.org/2000/svg';
const MATHML = 'http://www.w3.org/1998/Math/MathML';
const XLINK = 'http://www.w3.org/1999/xlink';
const XML_NS = 'http://www.w3.org/XML/1998/namespace';
const XMLNS = 'http://www.w3.org/2000/xmlns/';

export const SECTION_CONTENT_POLICY =
  "script-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; form-action 'none'; base-uri 'self'";

/** Shown in place of a section that cannot be made safe. */
export const WITHHELD_SECTION_TEXT = 'This part of the book cannot be shown safely.';

// Elements that run or embed something, or whose content the HTML parser reads as raw text (so
// that what the cleaner saw as markup would turn into something else).
const REMOVED_ELEMENTS = new Set([
  'script',
  'iframe',
  'frame',
  'frameset',
  'object',
  'embed',
  'applet',
  'param',
  'portal',
  'fencedframe',
  'noscript',
  'noembed',
  'noframes',
  'xmp',
  'plaintext',
  'template',
  'handler',
  'listener',
]);
const ANIMATIONS = new Set(['set', 'animate', 'animatetransform', 'animatemotion', 'animatecolor']);
// Attributes whose value is an address that could be a script URL; forms never submit anywhere.
const URL_ATTRIBUTES = new Set(['href', 'src', 'data', 'poster', 'background', 'lowsrc', 'dynsrc', 'codebase', 'cite', 'longdesc']);
const FORM_TARGETS = new Set(['action', 'formaction']);
const LINK_RELATIONS = new Set(['stylesheet', 'alternate', 'canonical']);
const VOID_ELEMENTS = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr', 'param', 'keygen']);

function isScriptUrl(value: string): boolean {
  // Browsers ignore control characters and spaces inside the scheme.
  // eslint-disable-next-line no-control-regex -- the control characters are what is taken out
  const compact = value.replace(/[\u0000-\u0020\u007f]/g, '').toLowerCase();
  return compact.startsWith('javascript:') || compact.startsWith('vbscript:') || compact.startsWith('livescript:');
}

const lower = (name: string) => name.toLowerCase();
const localPart = (name: string) => lower(name.slice(name.indexOf(':') + 1));

// An address at the app's own origin (scheme and host compared: custom schemes have no URL origin).
function isOwnAddress(value: string): boolean {
  try {
    const url = new URL(value, location.href);
    return url.protocol === location.protocol && url.host === location.host;
  } catch {
    return false;
  }
}

/** Why an attribute must go, or null when it may stay. */
function attributeHazard(attribute: Attr): string | null {
  const name = lower(attribute.name);
  const local = lower(attribute.localName);
  if (name.startsWith('on') || local.startsWith('on')) return `handler ${name}`;
  if (FORM_TARGETS.has(local)) return `form target ${name}`;
  if (URL_ATTRIBUTES.has(local) && isScriptUrl(attribute.value)) return `script URL in ${name}`;
  return null;
}

/** Why an element must go, or null when it may stay (its attributes are judged apart). */
function elementHazard(element: Element): string | null {
  const name = lower(element.localName);
  if (REMOVED_ELEMENTS.has(name)) return `element ${name}`;
  // The one policy a section may declare is its own script-forbidding one.
  if (
    name === 'meta' &&
    element.hasAttribute('http-equiv') &&
    !(lower(element.getAttribute('http-equiv') ?? '') === 'content-security-policy' && element.getAttribute('content') === SECTION_CONTENT_POLICY)
  ) {
    return 'meta http-equiv';
  }
  if (name === 'base' && !isOwnAddress(element.getAttribute('href') ?? '')) return 'foreign base';
  if (name === 'link') {
    const relations = lower(element.getAttribute('rel') ?? '')
      .split(/[\s]+/)
      .filter(Boolean);
    if (!relations.length || relations.some((r) => !LINK_RELATIONS.has(r))) return 'link';
  }
  if (ANIMATIONS.has(name)) {
    const target = localPart(element.getAttribute('attributeName') ?? '');
    if (target === 'href' || target.startsWith('on')) return `animation of ${target}`;
  }
  return null;
}

/** Cleans one section document in place and puts the policy first in its head. */
export function guardSectionDocument(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;

  // Comments, processing instructions and the doctype go; CDATA sections become plain text.
  const walker = doc.createTreeWalker(doc, NodeFilter.SHOW_ALL);
  const strays: Node[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (
      node.nodeType === Node.COMMENT_NODE ||
      node.nodeType === Node.PROCESSING_INSTRUCTION_NODE ||
      node.nodeType === Node.DOCUMENT_TYPE_NODE ||
      node.nodeType === Node.CDATA_SECTION_NODE
    ) {
      strays.push(node);
    }
  }
  for (const node of strays) {
    if (node.nodeType === Node.CDATA_SECTION_NODE) node.parentNode?.replaceChild(doc.createTextNode(node.nodeValue ?? ''), node);
    else node.parentNode?.removeChild(node);
  }

  for (const element of Array.from(doc.getElementsByTagName('*'))) {
    if (!element.isConnected) continue;
    if (elementHazard(element)) {
      element.remove();
      continue;
    }
    for (const attribute of Array.from(element.attributes)) {
      if (attributeHazard(attribute)) element.removeAttributeNode(attribute);
    }
  }
  // The policy below is the only one (a section cleaned before keeps its earlier copy otherwise).
  for (const meta of Array.from(doc.getElementsByTagName('meta'))) if (meta.hasAttribute('http-equiv')) meta.remove();
  // Only one base counts; epub.js puts its own first.
  for (const extra of Array.from(doc.getElementsByTagName('base')).slice(1)) extra.remove();

  if (lower(root.localName) !== 'html') return; // wrapped in a page of its own when written out
  const ns = root.namespaceURI ?? XHTML;
  // The head comes first and nothing stands before it, so that the policy below is read before
  // anything of the book; other children of the root go into the body.
  let head = Array.from(root.children).find((c) => lower(c.localName) === 'head') ?? null;
  if (!head) head = doc.createElementNS(ns, 'head');
  let body = Array.from(root.children).find((c) => lower(c.localName) === 'body') ?? null;
  const others = Array.from(root.childNodes).filter((child) => child !== head && child !== body);
  for (const child of others) root.removeChild(child);
  const kept = others.filter((child) => child.nodeType === Node.ELEMENT_NODE || (child.textContent ?? '').trim());
  if (kept.length) {
    if (!body) body = doc.createElementNS(ns, 'body');
    const anchor = body.firstChild;
    for (const child of kept) body.insertBefore(child, anchor);
  }
  root.insertBefore(head, root.firstChild);
  if (body) root.appendChild(body);

  const meta = doc.createElementNS(head.namespaceURI ?? XHTML, 'meta');
  meta.setAttribute('http-equiv', 'Content-Security-Policy');
  meta.setAttribute('content', SECTION_CONTENT_POLICY);
  head.insertBefore(meta, head.firstChild);
}

// ---- writing the section for the frame -----------------------------------------------------------

const escapeText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttribute = (text: string) => escapeText(text).replace(/"/g, '&quot;');

function attributeName(attribute: Attr): string | null {
  if (attribute.namespaceURI === XMLNS || attribute.name === 'xmlns' || attribute.name.startsWith('xmlns:')) return null;
  if (attribute.namespaceURI === XLINK) return `xlink:${attribute.localName}`;
  if (attribute.namespaceURI === XML_NS) return `xml:${attribute.localName}`;
  return attribute.name;
}

/**
 * HTML markup of a cleaned tree in which every "<" opens a tag of an element that was judged and
 * every attribute belongs to such an element: text and attribute values are always escaped, and
 * the one raw-text element kept (style) is written with no "<" at all. Whatever the HTML parser then builds
 * (it may move elements about) holds only what the cleaner let through.
 */
function writeNode(node: Node, out: string[]): void {
  if (node.nodeType === Node.TEXT_NODE || node.nodeType === Node.CDATA_SECTION_NODE) {
    out.push(escapeText(node.nodeValue ?? ''));
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return; // comments, instructions, doctypes
  const element = node as Element;
  if (elementHazard(element)) return;
  const html = element.namespaceURI === XHTML || element.namespaceURI === null;
  const name = html || element.namespaceURI === SVG || element.namespaceURI === MATHML ? element.localName : element.nodeName;
  out.push('<', name);
  for (const attribute of Array.from(element.attributes)) {
    const written = attributeName(attribute);
    if (written === null || attributeHazard(attribute)) continue;
    out.push(' ', written, '="', escapeAttribute(attribute.value), '"');
  }
  // HTML reads a language only from lang, which XHTML books often leave to xml:lang; fonts and
  // hyphenation go by it.
  const xmlLang = element.getAttributeNS(XML_NS, 'lang');
  if (xmlLang !== null && !element.hasAttribute('lang')) out.push(' lang="', escapeAttribute(xmlLang), '"');
  out.push('>');
  if (html && VOID_ELEMENTS.has(lower(name))) return;
  if (lower(name) === 'style') {
    // Raw text for the HTML parser, so no "<" may end it early: CSS reads "\3C " as the same
    // character. Its ">" (child selectors) stays as it is.
    out.push((element.textContent ?? '').replace(/</g, '\\3C '));
  } else {
    for (const child of Array.from(element.childNodes)) writeNode(child, out);
  }
  out.push('</', name, '>');
}

function policyMeta(): string {
  return `<meta http-equiv="Content-Security-Policy" content="${escapeAttribute(SECTION_CONTENT_POLICY)}">`;
}

/** Writes a cleaned document as HTML for a section frame. */
export function writeSectionHtml(doc: Document): string {
  const root = doc.documentElement;
  const out: string[] = ['<!DOCTYPE html>'];
  if (!root) return `${out[0]}<html><head>${policyMeta()}</head><body></body></html>`;
  if (lower(root.localName) === 'html') {
    writeNode(root, out);
  } else {
    // A section whose root is not a page (an SVG document, say) is shown inside one.
    out.push(`<html><head>${policyMeta()}</head><body>`);
    writeNode(root, out);
    out.push('</body></html>');
  }
  return out.join('');
}

/** What in a parsed page could still run script or set the page's rules, or null for nothing. */
export function findSectionHazard(doc: Document): string | null {
  const head = doc.head;
  const first = head?.firstElementChild;
  if (
    !first ||
    lower(first.localName) !== 'meta' ||
    first.getAttribute('http-equiv') !== 'Content-Security-Policy' ||
    first.getAttribute('content') !== SECTION_CONTENT_POLICY
  ) {
    return 'the policy is not the first thing in the head';
  }
  const bases = doc.getElementsByTagName('base');
  if (bases.length > 1) return 'more than one base';
  const walker = doc.createTreeWalker(doc, NodeFilter.SHOW_ALL);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.PROCESSING_INSTRUCTION_NODE || node.nodeType === Node.CDATA_SECTION_NODE || node.nodeType === Node.COMMENT_NODE) {
      return 'markup the writer never writes';
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const element = node as Element;
    if (element === first) continue;
    const hazard = elementHazard(element);
    if (hazard) return hazard;
    if (lower(element.localName) === 'style' && (element.textContent ?? '').includes('<')) return 'markup in a style';
    for (const attribute of Array.from(element.attributes)) {
      const found = attributeHazard(attribute);
      if (found) return found;
    }
  }
  return null;
}

function withheldSection(): string {
  return `<!DOCTYPE html><html><head>${policyMeta()}</head><body><p>${escapeText(WITHHELD_SECTION_TEXT)}</p></body></html>`;
}

function parseForCleaning(markup: string): Document {
  const parser = new DOMParser();
  const xml = parser.parseFromString(markup, 'application/xhtml+xml');
  if (xml.documentElement && xml.getElementsByTagName('parsererror').length === 0) return xml;
  // Not well-formed: read it as the frame would.
  return parser.parseFromString(markup, 'text/html');
}

/**
 * The markup to give a section frame in place of the text epub.js wrote: cleaned, written so
 * that an HTML parse reads the cleaned tree, and checked by parsing it as the frame will. A
 * section that still fails the check (or breaks the cleaner) is replaced by a short notice.
 */
export function safeSectionMarkup(markup: string): string {
  try {
    const doc = parseForCleaning(markup);
    guardSectionDocument(doc);
    const html = writeSectionHtml(doc);
    const hazard = findSectionHazard(new DOMParser().parseFromString(html, 'text/html'));
    if (hazard) throw new Error(hazard);
    return html;
  } catch (error) {
    console.warn('A section of the book was withheld:', error);
    return withheldSection();
  }
}

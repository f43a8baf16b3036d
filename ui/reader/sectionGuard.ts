// Keeps a book's own scripts from running in its section frames. The frames must allow scripts,
// because this browser engine does not deliver the page's own event listeners (selection,
// double-click) inside a frame sandboxed without them; so every section document is cleaned of
// scripts, inline handlers and script URLs before it is shown, and carries a content security
// policy that forbids scripts, plugins and nested frames.

const XHTML = 'http://www.w3.org/1999/xhtml';

export const SECTION_CONTENT_POLICY =
  "script-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; form-action 'none'";

const URL_ATTRIBUTES = ['href', 'src', 'xlink:href', 'action', 'formaction', 'data'];

function isScriptUrl(value: string): boolean {
  // Browsers ignore control characters and spaces inside the scheme.
  const compact = value.replace(/[\u0000-\u0020\u007f]/g, '').toLowerCase();
  return compact.startsWith('javascript:') || compact.startsWith('vbscript:');
}

/** Cleans one section document in place and puts the policy first in its head. */
export function guardSectionDocument(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;

  for (const element of Array.from(doc.getElementsByTagName('*'))) {
    const name = element.localName.toLowerCase();
    if (name === 'script' || name === 'iframe' || name === 'frame' || name === 'object' || name === 'embed') {
      element.remove();
      continue;
    }
    for (const attribute of Array.from(element.attributes)) {
      const attributeName = attribute.name.toLowerCase();
      if (attributeName.startsWith('on')) {
        element.removeAttributeNode(attribute);
      } else if (URL_ATTRIBUTES.includes(attributeName) && isScriptUrl(attribute.value)) {
        element.removeAttributeNode(attribute);
      } else if (attributeName === 'http-equiv' && attribute.value.toLowerCase() === 'refresh') {
        element.remove();
        break;
      }
    }
  }

  let head: Element | null = doc.getElementsByTagName('head')[0] ?? null;
  if (!head) {
    head = doc.createElementNS(root.namespaceURI ?? XHTML, 'head');
    root.insertBefore(head, root.firstChild);
  }
  const meta = doc.createElementNS(head.namespaceURI ?? XHTML, 'meta');
  meta.setAttribute('http-equiv', 'Content-Security-Policy');
  meta.setAttribute('content', SECTION_CONTENT_POLICY);
  head.insertBefore(meta, head.firstChild);
}

// An EPUB book's style sheets as the engine reads them: every address resolved (or removed),
// imports followed, and `-epub-` prefixed properties mapped to the standard ones.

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

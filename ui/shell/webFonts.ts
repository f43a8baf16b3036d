// The web fonts' style sheet, added to the page only when the build names a font service.

const WEB_FONT_PATH = '/css2';
const WEB_FONT_QUERY =
  'family=Cinzel:wght@400;500;600&family=Crimson+Text:ital,wght@0,400;0,600;1,400&family=Inter:wght@300;400;500;600&display=swap';

/**
 * The style-sheet address of the web fonts: a bare service origin gets the standard path and
 * family query; a full address is used as it stands. Empty or unusable: no web fonts.
 */
export function webFontStylesheetHref(setting: string): string | null {
  const trimmed = setting.trim();
  if (!trimmed) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  if ((url.pathname === '/' || url.pathname === '') && !url.search) {
    return `${url.origin}${WEB_FONT_PATH}?${WEB_FONT_QUERY}`;
  }
  return url.href;
}

/** Adds the font service's preconnects and style sheet to the head; without them local fonts are used. */
export function injectWebFonts(setting: string, doc: Document = document): void {
  const href = webFontStylesheetHref(setting);
  if (!href) return;
  const origin = new URL(href).origin;
  const head = doc.head;
  const before = head.querySelector('script');
  const add = (element: HTMLLinkElement) => head.insertBefore(element, before);

  const preconnect = doc.createElement('link');
  preconnect.rel = 'preconnect';
  preconnect.href = origin;
  add(preconnect);

  const preconnectFiles = doc.createElement('link');
  preconnectFiles.rel = 'preconnect';
  preconnectFiles.href = origin;
  preconnectFiles.crossOrigin = '';
  add(preconnectFiles);

  const sheet = doc.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = href;
  add(sheet);
}

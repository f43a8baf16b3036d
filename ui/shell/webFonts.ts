// The web fonts' style sheet, added to the page only when the build names a font service.

const WEB_FONT_PATH = '/css2';
const WEB_FONT_QUERY = 'family=Cinzel:wght@400;500;600&family=Crimson+Text:ital,wght@0,400;0,600;1,400&family=Inter:wght@300;400;500;600&display=swap';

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

/**
 * The origin the font files come from: the files setting's origin when it names a usable web
 * address, else the style sheet's own origin (a service that serves both from one host).
 */
export function webFontFilesOrigin(filesSetting: string, stylesheetHref: string): string {
  const trimmed = filesSetting.trim();
  if (trimmed) {
    try {
      const url = new URL(trimmed);
      if (url.protocol === 'https:' || url.protocol === 'http:') return url.origin;
    } catch {
      // not an address: fall back to the sheet's origin
    }
  }
  return new URL(stylesheetHref).origin;
}

/**
 * Adds the font service's preconnects and style sheet to the head; without them local fonts are
 * used. The sheet is a plain request; font files are always fetched in anonymous CORS mode, which
 * takes a connection of its own, so their preconnect carries `crossorigin`.
 */
export function injectWebFonts(setting: string, filesSetting = '', doc: Document = document): void {
  const href = webFontStylesheetHref(setting);
  if (!href) return;
  const head = doc.head;
  const before = head.querySelector('script');
  const add = (element: HTMLLinkElement) => head.insertBefore(element, before);

  const preconnect = doc.createElement('link');
  preconnect.rel = 'preconnect';
  preconnect.href = new URL(href).origin;
  add(preconnect);

  const preconnectFiles = doc.createElement('link');
  preconnectFiles.rel = 'preconnect';
  preconnectFiles.href = webFontFilesOrigin(filesSetting, href);
  preconnectFiles.crossOrigin = '';
  add(preconnectFiles);

  const sheet = doc.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = href;
  add(sheet);
}

// The content-security policy of the app's page, made from the build settings. The shell sends
// it as a header with the page and adds the hashes of the page's inline scripts to script-src.
// Frames made from srcdoc or blob: (the EPUB view's section frames) inherit it, so nothing a
// book contains can run script or reach any address but the app's own.

import type { BuildSettings } from './buildSettings';
import { webFontFilesOrigin, webFontStylesheetHref } from './webFonts';

/** The origin of an http(s) address, or null when the setting is empty or not such an address. */
function httpOrigin(address: string): string | null {
  const trimmed = address.trim();
  if (!trimmed) return null;
  try {
    const url = new URL(trimmed);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    // A host that could end the directive or add a source (";", ",", quotes) names no service.
    return /^https?:\/\/[A-Za-z0-9.\-[\]:]+$/.test(url.origin) ? url.origin : null;
  } catch {
    return null;
  }
}

const present = (values: (string | null)[]) => [...new Set(values.filter((v): v is string => v !== null))];

export function contentSecurityPolicy(
  settings: Pick<BuildSettings, 'authProjectUrl' | 'backendBaseUrl' | 'webFontStylesheetUrl'> & Partial<Pick<BuildSettings, 'webFontFilesUrl'>>,
): string {
  const services = present([httpOrigin(settings.authProjectUrl), httpOrigin(settings.backendBaseUrl)]);
  const fontSheet = webFontStylesheetHref(settings.webFontStylesheetUrl);
  const sheets = present([fontSheet ? httpOrigin(fontSheet) : null]);
  // The font files may come from another origin than their style sheet.
  const fontFiles = present([fontSheet ? httpOrigin(webFontFilesOrigin(settings.webFontFilesUrl ?? '', fontSheet)) : null]);
  const directives: [string, string[]][] = [
    ['default-src', ["'self'"]],
    // Only the app's own files; the shell adds the inline scripts' hashes. No eval of any kind.
    ['script-src', ["'self'"]],
    // Inline styles: React's style properties, epub.js's themes, a book's own styling.
    ['style-src', ["'self'", "'unsafe-inline'", 'blob:', ...sheets]],
    ['img-src', ["'self'", 'blob:', 'data:']],
    ['font-src', ["'self'", 'blob:', 'data:', ...present([...sheets, ...fontFiles])]],
    ['media-src', ["'self'", 'blob:', 'data:']],
    // Object URLs of opened books are read back with fetch.
    ['connect-src', ["'self'", 'blob:', ...services]],
    ['worker-src', ["'self'"]],
    // The EPUB view's section frames are srcdoc frames, which fetch nothing; nothing else frames.
    ['frame-src', ["'none'"]],
    ['object-src', ["'none'"]],
    ['base-uri', ["'self'"]],
    ['form-action', ["'none'"]],
  ];
  return directives.map(([name, sources]) => `${name} ${sources.join(' ')}`).join('; ');
}

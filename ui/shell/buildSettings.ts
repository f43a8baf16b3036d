// The front end's build settings: outside addresses and the hosted-auth public key. Each can be
// set at build time through a LECTERN_* environment variable; the defaults are the local
// stand-ins that tools/dev-services starts on 127.0.0.1.
const env = import.meta.env as Record<string, string | undefined>;

function setting(name: string, fallback: string): string {
  const value = env[name];
  return value === undefined ? fallback : value;
}

export const buildSettings = {
  backendBaseUrl: setting('LECTERN_BACKEND_BASE_URL', 'http://127.0.0.1:8922'),
  authProjectUrl: setting('LECTERN_AUTH_PROJECT_URL', 'http://127.0.0.1:8921'),
  authPublicKey: setting('LECTERN_AUTH_PUBLIC_KEY', 'lectern-local-public-key'),
  webSiteBaseUrl: setting('LECTERN_WEB_SITE_BASE_URL', 'http://127.0.0.1:8923'),
  // Style sheet of the web fonts; empty means local fonts only.
  webFontStylesheetUrl: setting('LECTERN_WEB_FONT_URL', ''),
  // Where that sheet's font files are served from; empty means the sheet's own origin.
  webFontFilesUrl: setting('LECTERN_WEB_FONT_FILES_URL', ''),
} as const;

// The front end's build settings: outside addresses and the hosted-auth public key. Each can be
// set at build time through a LECTERN_* environment variable; the defaults are the local
// stand-ins that tools/dev-services starts on 127.0.0.1.

export interface BuildSettings {
  backendBaseUrl: string;
  authProjectUrl: string;
  authPublicKey: string;
  webSiteBaseUrl: string;
  webFontStylesheetUrl: string;
  webFontFilesUrl: string;
}

/** The settings from a set of LECTERN_* variables (the page's, or the build's own when it writes the page policy). */
export function readBuildSettings(env: Record<string, string | undefined> | undefined): BuildSettings {
  const setting = (name: string, fallback: string) => env?.[name] ?? fallback;
  return {
    backendBaseUrl: setting('LECTERN_BACKEND_BASE_URL', 'http://127.0.0.1:8922'),
    authProjectUrl: setting('LECTERN_AUTH_PROJECT_URL', 'http://127.0.0.1:8921'),
    authPublicKey: setting('LECTERN_AUTH_PUBLIC_KEY', 'lectern-local-public-key'),
    webSiteBaseUrl: setting('LECTERN_WEB_SITE_BASE_URL', 'http://127.0.0.1:8923'),
    // Style sheet of the web fonts; empty means local fonts only.
    webFontStylesheetUrl: setting('LECTERN_WEB_FONT_URL', ''),
    // Where that sheet's font files are served from; empty means the sheet's own origin.
    webFontFilesUrl: setting('LECTERN_WEB_FONT_FILES_URL', ''),
  };
}

export const buildSettings: Readonly<BuildSettings> = Object.freeze(readBuildSettings(import.meta.env as Record<string, string | undefined>));

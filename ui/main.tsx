// Entry of the front end: web fonts (when configured), the style sheet, and the root component.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { App } from './app/App';
import { askForLibraryEarly } from './library/libraryActions';
import { claimMemoryPressure } from './shell/memoryPressure';
import { hasStoredSession } from './shell/storedSession';
import { buildSettings } from './shell/buildSettings';
import { SettingsProvider } from './shell/settings';
import { injectWebFonts } from './shell/webFonts';

/** Renders the root component into the page's #root element. */
export function mountApp(): void {
  const element = document.getElementById('root');
  if (!element) throw new Error('The page has no #root element');
  createRoot(element).render(
    <StrictMode>
      <SettingsProvider>
        <App />
      </SettingsProvider>
    </StrictMode>,
  );
}

// The web process's memory notices are the app's alone: taken before any book can be open.
claimMemoryPressure();
injectWebFonts(buildSettings.webFontStylesheetUrl, buildSettings.webFontFilesUrl);
// The list comes from the local database in a few milliseconds. A reader who is signed in gets the
// library drawn with its books in the first frame: the root waits for the list a moment (never
// long) before it mounts. The sign-in screen needs no list and mounts at once.
const listed = askForLibraryEarly();
if (hasStoredSession()) {
  void Promise.race([listed, new Promise((resolve) => setTimeout(resolve, 150))]).then(mountApp);
} else {
  mountApp();
}

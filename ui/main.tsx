// Entry of the front end: web fonts (when configured), the style sheet, and the root component.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { App } from './app/App';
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

injectWebFonts(buildSettings.webFontStylesheetUrl, buildSettings.webFontFilesUrl);
mountApp();

// The four user preferences, held as React state and mirrored into local storage.
import { createContext, useContext, useEffect, useLayoutEffect, useState, type ReactNode } from 'react';
import { isRightToLeft } from './isRightToLeft';
import { keepWindowTheme } from './windowTheme';

export interface Settings {
  refreshRate: string;
  setRefreshRate: (rate: string) => void;
  aiEnabled: boolean;
  setAiEnabled: (enabled: boolean) => void;
  alchemistLanguage: string;
  setAlchemistLanguage: (language: string) => void;
  darkMode: boolean;
  setDarkMode: (enabled: boolean) => void;
}

export const DEFAULT_REFRESH_RATE = '120';
export const DEFAULT_LANGUAGE = 'English';

export const SettingsContext = createContext<Settings | undefined>(undefined);

// Storage that is unavailable or refuses access reads as empty and drops writes.
function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.error(`Failed to store setting ${key}:`, error);
  }
}

/** The stored values, read by the same rules as at start; missing or unknown texts give the defaults. */
export function readStoredSettings() {
  const rate = readKey('refreshRate');
  const ai = readKey('aiEnabled');
  const language = readKey('alchemistLanguage');
  const dark = readKey('darkMode');
  return {
    refreshRate: rate === '60' || rate === '120' ? rate : DEFAULT_REFRESH_RATE,
    aiEnabled: ai === null ? true : ai === 'true',
    alchemistLanguage: language ? language : DEFAULT_LANGUAGE,
    darkMode: dark === null ? false : dark === 'true',
  };
}

/** Adds or removes the `dark` class on the document's root element. */
export function applyDarkClass(dark: boolean): void {
  document.documentElement.classList.toggle('dark', dark);
}

/** Sets the document's language and writing direction from the interface language. */
export function applyLanguage(language: string): void {
  const root = document.documentElement;
  const rtl = isRightToLeft(language);
  root.lang = rtl ? 'ar' : 'en';
  root.dir = rtl ? 'rtl' : 'ltr';
}

export function SettingsProvider({ children }: { children?: ReactNode }) {
  // The stored values are read synchronously before the first render, so the first frame already
  // shows the stored theme and language (the page's head script chose the same before painting).
  const [stored] = useState(readStoredSettings);
  const [refreshRate, setRefreshRateState] = useState(stored.refreshRate);
  const [aiEnabled, setAiEnabledState] = useState(stored.aiEnabled);
  const [alchemistLanguage, setAlchemistLanguageState] = useState(stored.alchemistLanguage);
  const [darkMode, setDarkModeState] = useState(stored.darkMode);

  // Before the browser paints a render in which they changed.
  useLayoutEffect(() => {
    applyDarkClass(darkMode);
  }, [darkMode]);
  useLayoutEffect(() => {
    applyLanguage(alchemistLanguage);
  }, [alchemistLanguage]);
  // At start too, so that a theme stored before the shell kept one reaches it.
  useEffect(() => {
    keepWindowTheme(darkMode);
  }, [darkMode]);

  const value: Settings = {
    refreshRate,
    setRefreshRate: (rate) => {
      setRefreshRateState(rate);
      writeKey('refreshRate', rate);
    },
    aiEnabled,
    setAiEnabled: (enabled) => {
      setAiEnabledState(enabled);
      writeKey('aiEnabled', enabled ? 'true' : 'false');
    },
    alchemistLanguage,
    setAlchemistLanguage: (language) => {
      setAlchemistLanguageState(language);
      writeKey('alchemistLanguage', language);
    },
    darkMode,
    setDarkMode: (enabled) => {
      setDarkModeState(enabled);
      writeKey('darkMode', enabled ? 'true' : 'false');
    },
  };

  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): Settings {
  const settings = useContext(SettingsContext);
  if (settings === undefined) throw new Error('useSettings must be used within a SettingsProvider');
  return settings;
}

// The four user preferences, held as React state and mirrored into local storage.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';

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

export function SettingsProvider({ children }: { children?: ReactNode }) {
  const [refreshRate, setRefreshRateState] = useState(DEFAULT_REFRESH_RATE);
  const [aiEnabled, setAiEnabledState] = useState(true);
  const [alchemistLanguage, setAlchemistLanguageState] = useState(DEFAULT_LANGUAGE);
  const [darkMode, setDarkModeState] = useState(false);

  useEffect(() => {
    applyDarkClass(darkMode);
  }, [darkMode]);

  // Read the mirror once, after the first render; nothing is written back while loading.
  useEffect(() => {
    const stored = readStoredSettings();
    setRefreshRateState(stored.refreshRate);
    setAiEnabledState(stored.aiEnabled);
    setAlchemistLanguageState(stored.alchemistLanguage);
    setDarkModeState(stored.darkMode);
  }, []);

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

// Settings for component tests: a fixed context value, with the language and theme a test needs.
import type { ReactNode } from 'react';
import { SettingsContext, type Settings } from '../shell/settings';

export function testSettings(overrides: Partial<Settings> = {}): Settings {
  return {
    refreshRate: '120',
    setRefreshRate: () => undefined,
    aiEnabled: true,
    setAiEnabled: () => undefined,
    alchemistLanguage: 'English',
    setAlchemistLanguage: () => undefined,
    darkMode: false,
    setDarkMode: () => undefined,
    ...overrides,
  };
}

export function withSettings(node: ReactNode, overrides: Partial<Settings> = {}) {
  return <SettingsContext.Provider value={testSettings(overrides)}>{node}</SettingsContext.Provider>;
}

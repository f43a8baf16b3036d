import { act, render, renderHook } from '@testing-library/react';
import { SettingsProvider, readStoredSettings, useSettings, type Settings } from './settings';

function renderSettings() {
  let current: Settings | undefined;
  function Probe() {
    current = useSettings();
    return <span data-testid="dark">{String(current.darkMode)}</span>;
  }
  render(
    <SettingsProvider>
      <Probe />
    </SettingsProvider>,
  );
  return () => current!;
}

describe('settings store', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.classList.remove('dark');
  });

  test('empty storage gives the defaults and writes nothing', () => {
    const settings = renderSettings();
    expect(settings()).toMatchObject({ refreshRate: '120', aiEnabled: true, alchemistLanguage: 'English', darkMode: false });
    expect(localStorage.length).toBe(0);
  });

  test.each([
    ['refreshRate', '60', { refreshRate: '60' }],
    ['refreshRate', '90', { refreshRate: '120' }],
    ['refreshRate', '60 ', { refreshRate: '120' }],
    ['refreshRate', '', { refreshRate: '120' }],
    ['aiEnabled', 'false', { aiEnabled: false }],
    ['aiEnabled', '', { aiEnabled: false }],
    ['aiEnabled', 'yes', { aiEnabled: false }],
    ['aiEnabled', 'true', { aiEnabled: true }],
    ['alchemistLanguage', '', { alchemistLanguage: 'English' }],
    ['alchemistLanguage', 'Klingon', { alchemistLanguage: 'Klingon' }],
    ['darkMode', 'TRUE', { darkMode: false }],
    ['darkMode', ' true', { darkMode: false }],
    ['darkMode', '1', { darkMode: false }],
    ['darkMode', 'true', { darkMode: true }],
  ])('stored %s=%j reads as %j and stays untouched', (key, stored, expected) => {
    localStorage.setItem(key, stored);
    expect(readStoredSettings()).toMatchObject(expected);
    const settings = renderSettings();
    expect(settings()).toMatchObject(expected);
    expect(localStorage.getItem(key)).toBe(stored);
  });

  test.each([
    ['true', 'عربي', true, 'rtl', 'ar'],
    ['true', 'English', true, 'ltr', 'en'],
    [null, 'Arabic', false, 'rtl', 'ar'],
    ['false', null, false, 'ltr', 'en'],
  ])('stored dark %j and language %j: the very first render has them, and the class is never taken away', (dark, language, isDark, dir, lang) => {
    if (dark !== null) localStorage.setItem('darkMode', dark);
    if (language !== null) localStorage.setItem('alchemistLanguage', language);
    // As the page's head script leaves it.
    document.documentElement.classList.toggle('dark', isDark);
    const changes: string[] = [];
    const observer = new MutationObserver(() => changes.push(document.documentElement.className));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    const renders: [boolean, string][] = [];
    function FirstRender() {
      const settings = useSettings();
      renders.push([settings.darkMode, settings.alchemistLanguage]);
      return null;
    }
    render(
      <SettingsProvider>
        <FirstRender />
      </SettingsProvider>,
    );
    observer.takeRecords().forEach(() => changes.push(document.documentElement.className));
    observer.disconnect();
    expect(renders[0]).toEqual([isDark, language ?? 'English']);
    expect(changes.every((className) => className.includes('dark') === isDark)).toBe(true);
    expect(document.documentElement).toHaveAttribute('dir', dir);
    expect(document.documentElement).toHaveAttribute('lang', lang);
  });

  test("changing the language turns the document's direction at once", () => {
    const settings = renderSettings();
    act(() => settings().setAlchemistLanguage('عربي'));
    expect(document.documentElement).toHaveAttribute('dir', 'rtl');
    act(() => settings().setAlchemistLanguage('Français'));
    expect(document.documentElement).toHaveAttribute('dir', 'ltr');
    expect(document.documentElement).toHaveAttribute('lang', 'en');
  });

  test('setters replace the value, write storage at once and keep the dark class in step', () => {
    const settings = renderSettings();
    act(() => settings().setDarkMode(true));
    expect(localStorage.getItem('darkMode')).toBe('true');
    expect(document.documentElement).toHaveClass('dark');
    act(() => settings().setDarkMode(false));
    expect(localStorage.getItem('darkMode')).toBe('false');
    expect(document.documentElement).not.toHaveClass('dark');

    act(() => settings().setAiEnabled(false));
    act(() => settings().setRefreshRate('60'));
    act(() => settings().setAlchemistLanguage('Français'));
    expect(settings()).toMatchObject({ aiEnabled: false, refreshRate: '60', alchemistLanguage: 'Français' });
    expect(readStoredSettings()).toMatchObject({ aiEnabled: false, refreshRate: '60', alchemistLanguage: 'Français' });
  });

  test('the window shell is told the theme at start and at every change, so its next start paints in it', () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    Object.defineProperty(window, '__LECTERN_IPC__', { value: { invoke }, configurable: true });
    try {
      localStorage.setItem('darkMode', 'true');
      const settings = renderSettings();
      act(() => settings().setDarkMode(false));
      expect(invoke.mock.calls).toEqual([
        ['plugin:window|set_theme', { label: 'main', theme: 'dark' }],
        ['plugin:window|set_theme', { label: 'main', theme: 'light' }],
      ]);
    } finally {
      delete (window as { __LECTERN_IPC__?: unknown }).__LECTERN_IPC__;
    }
  });

  test('useSettings outside a provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useSettings())).toThrow('useSettings must be used within a SettingsProvider');
    vi.restoreAllMocks();
  });
});

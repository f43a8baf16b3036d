import { act, render, renderHook, screen } from '@testing-library/react';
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

  test('a stored dark mode reaches readers after the first render and sets the class', () => {
    localStorage.setItem('darkMode', 'true');
    renderSettings();
    expect(screen.getByTestId('dark')).toHaveTextContent('true');
    expect(document.documentElement).toHaveClass('dark');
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

  test('useSettings outside a provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useSettings())).toThrow('useSettings must be used within a SettingsProvider');
    vi.restoreAllMocks();
  });
});

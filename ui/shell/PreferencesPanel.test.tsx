import { fireEvent, render, screen } from '@testing-library/react';
import { PreferencesPanel } from './PreferencesPanel';
import { SettingsProvider } from './settings';

function renderPanel({ open = true } = {}) {
  const result = render(
    <SettingsProvider>
      <PreferencesPanel />
    </SettingsProvider>,
  );
  if (open) fireEvent.click(screen.getByTitle('Preferences'));
  return result;
}

describe('PreferencesPanel', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.classList.remove('dark');
  });

  test('opens and closes only through its button', () => {
    renderPanel({ open: false });
    const card = screen.getByTestId('preferences-card');
    const button = screen.getByTitle('Preferences');
    // Keyboard order: the button, then the card's controls, which only an open card offers.
    expect(button.compareDocumentPosition(card) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(card).toHaveAttribute('data-open', 'false');
    expect(card).toHaveAttribute('inert');
    fireEvent.click(button);
    expect(card).toHaveAttribute('data-open', 'true');
    expect(card).not.toHaveAttribute('inert');
    fireEvent.mouseDown(document.body);
    fireEvent.click(document.body);
    expect(card).toHaveAttribute('data-open', 'true');
    fireEvent.click(screen.getByTitle('Preferences'));
    expect(card).toHaveAttribute('data-open', 'false');
  });

  test('each control changes its setting at once and stores it', () => {
    renderPanel();
    fireEvent.click(screen.getByRole('switch', { name: 'Neural Engine' }));
    expect(screen.getByText('Offline')).toBeInTheDocument();
    expect(localStorage.getItem('aiEnabled')).toBe('false');

    fireEvent.click(screen.getByRole('switch', { name: 'Dark Mode' }));
    expect(document.documentElement).toHaveClass('dark');
    expect(localStorage.getItem('darkMode')).toBe('true');

    fireEvent.click(screen.getByRole('button', { name: '60 Hz' }));
    expect(localStorage.getItem('refreshRate')).toBe('60');

    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'Français' } });
    expect(localStorage.getItem('alchemistLanguage')).toBe('Français');
    expect(screen.getByText('Préférences')).toBeInTheDocument();
  });

  test.each([
    ['Saudi Arabic', 'عربي', 'التفضيلات'],
    ['Arabic', 'English', 'التفضيلات'],
    ['Spanish', 'English', 'Preferencias'],
  ])('a stored %j shows the option %j and the texts of its table', (stored, shown, title) => {
    localStorage.setItem('alchemistLanguage', stored);
    renderPanel();
    expect(screen.getByRole('combobox')).toHaveValue(shown);
    expect(screen.getByText(title)).toBeInTheDocument();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { LibraryBook } from '../shell/bookModel';
import type { AuthSession } from '../shell/authClient';

vi.mock('../shell/bridge', () => ({
  invokeCommand: vi.fn(),
  listenEvent: vi.fn(),
  openFileDialog: vi.fn(),
  currentWindow: () => ({
    label: 'main',
    isFullscreen: vi.fn().mockResolvedValue(false),
    setFullscreen: vi.fn().mockResolvedValue(undefined),
    minimize: vi.fn().mockResolvedValue(undefined),
    close: vi.fn().mockResolvedValue(undefined),
  }),
  dragRegion: { 'data-drag-region': '' },
}));
vi.mock('../shell/authClient', () => ({ authClient: { from: vi.fn() } }));

import { invokeCommand } from '../shell/bridge';
import { authClient } from '../shell/authClient';
import { SettingsProvider } from '../shell/settings';
import { entranceDelay, LibraryView, type LibraryViewProps } from './LibraryView';

const session = { access_token: 'tok', user: { id: 'user-1', email: 'reader@example.org' } } as unknown as AuthSession;

/** Profile rows served one after another; the last one repeats. */
function serveProfiles(...replies: { data: unknown; error: unknown }[]) {
  const single = vi.fn();
  for (const r of replies) single.mockResolvedValueOnce(r);
  single.mockResolvedValue(replies[replies.length - 1]);
  vi.mocked(authClient.from).mockReturnValue({ select: () => ({ eq: () => ({ single }) }) } as never);
  return single;
}

function book(overrides: Partial<LibraryBook>): LibraryBook {
  return {
    id: 'id',
    title: 'Title',
    author: 'Unknown Author',
    type: 'PDF',
    content: '',
    path: '/b/Title.pdf',
    addedAt: Date.UTC(2024, 0, 15),
    currentPage: 0,
    totalPages: 0,
    ...overrides,
  };
}

function renderView(props: Partial<LibraryViewProps> = {}) {
  const all: LibraryViewProps = {
    books: [],
    onOpenBook: vi.fn(),
    onDeleteBook: vi.fn(),
    onUpload: vi.fn(),
    session,
    onSignOut: vi.fn(),
    onNotification: vi.fn(),
    ...props,
  };
  const result = render(
    <SettingsProvider>
      <LibraryView {...all} />
    </SettingsProvider>,
  );
  return { ...all, ...result, root: screen.getByTestId('library-view') };
}

async function openMenu() {
  fireEvent.click(screen.getByRole('button', { name: /Account/ }));
  return screen.getByTestId('account-menu');
}

const fetchMock = vi.fn<typeof fetch>();

beforeEach(() => {
  vi.resetAllMocks();
  localStorage.clear();
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  serveProfiles({ data: null, error: { message: 'no rows' } });
});
afterEach(() => vi.unstubAllGlobals());

describe('LibraryView layout', () => {
  it('puts the title bar first and the preferences panel last', async () => {
    const { root } = renderView();
    await screen.findByTestId('title-bar');
    expect(root.firstElementChild).toBe(screen.getByTestId('title-bar'));
    expect(within(root.lastElementChild as HTMLElement).getByTestId('preferences-card')).toBeInTheDocument();
    expect(root).toHaveAttribute('dir', 'ltr');
    expect(screen.getByText('Private Collection')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Lectern' })).toBeInTheDocument();
  });

  it('says the library is empty only once the first list has come', () => {
    const { rerender } = renderView({ booksListed: false });
    expect(screen.queryByText('Your shelves are bare')).toBeNull();
    rerender(
      <SettingsProvider>
        <LibraryView
          {...{ books: [], onOpenBook: vi.fn(), onDeleteBook: vi.fn(), onUpload: vi.fn(), session, onSignOut: vi.fn(), onNotification: vi.fn() }}
          booksListed
        />
      </SettingsProvider>,
    );
    expect(screen.getByText('Your shelves are bare')).toBeInTheDocument();
  });

  it('shows the empty state, and a drag over it shows the overlay; a drop opens the dialog', () => {
    const { onUpload } = renderView();
    expect(screen.getByText('Your shelves are bare')).toBeInTheDocument();
    expect(screen.getByText('Drag and drop files to begin collection')).toBeInTheDocument();
    const grid = screen.getByTestId('book-grid');

    fireEvent.dragOver(grid);
    expect(screen.getByTestId('drop-overlay')).toHaveTextContent('Release to Archive');
    fireEvent.dragLeave(grid);
    expect(screen.queryByTestId('drop-overlay')).toBeNull();

    fireEvent.dragOver(grid);
    const drop = fireEvent.drop(grid);
    expect(drop).toBe(false); // default suppressed: the page does not open the file itself
    expect(screen.queryByTestId('drop-overlay')).toBeNull();
    expect(onUpload).toHaveBeenCalledTimes(1);
    expect(onUpload).toHaveBeenCalledWith();
  });

  it('calls onUpload from the import button', () => {
    const { onUpload } = renderView();
    fireEvent.click(screen.getByRole('button', { name: 'Import Material' }));
    expect(onUpload).toHaveBeenCalledTimes(1);
  });
});

describe('LibraryView book cards', () => {
  const books = [
    book({ id: 'a', title: 'Atlas', type: 'MANGA', author: 'Ink Hand', totalPages: 0 }),
    book({ id: 'b', title: 'Breviary', type: 'TEXT', currentPage: 4, totalPages: 10 }),
    book({ id: 'c', title: 'Codex', type: 'PDF', currentPage: 9, totalPages: 10 }),
    book({ id: 'd', title: 'Dune', type: 'EPUB', totalPages: 3, currentPage: undefined as unknown as number }),
  ];

  it('staggers the cards 75 ms apart, up to the first screenful', () => {
    expect([0, 1, 24, 25, 1999].map(entranceDelay)).toEqual([0, 75, 1800, 1800, 1800]);
    renderView({ books });
    expect(screen.getAllByTestId('book-card').map((c) => c.style.animationDelay)).toEqual(['0ms', '75ms', '150ms', '225ms']);
  });

  it('shows the cards in order with kind icons, captions and progress only where pages are known', () => {
    renderView({ books });
    const cards = screen.getAllByTestId('book-card');
    expect(cards.map((c) => within(c).getByRole('heading').textContent)).toEqual(['Atlas', 'Breviary', 'Codex', 'Dune']);
    expect(cards.map((c) => c.querySelector('[data-icon]')?.getAttribute('data-icon'))).toEqual(['image', 'file-text', 'book-open', 'book-open']);
    expect(cards[0]).toHaveTextContent(`MANGA • ${new Date(books[0].addedAt).toLocaleDateString()}`);
    expect(cards[0]).toHaveTextContent('Ink Hand');
    const widths = cards.map((c) => within(c).queryByTestId('progress-bar')?.style.width ?? null);
    expect(widths).toEqual([null, '50%', '100%', `${(1 / 3) * 100}%`]);
    expect(cards[0].querySelector('[data-testid=progress-track]')).toBeNull();
    expect(screen.queryByText('Your shelves are bare')).toBeNull();
  });

  it('opens a book from its card; remove deletes at once without opening', () => {
    const { onOpenBook, onDeleteBook } = renderView({ books });
    fireEvent.click(screen.getByText('Codex'));
    expect(onOpenBook).toHaveBeenCalledWith(books[2]);
    const card = screen.getAllByTestId('book-card')[1];
    // A pointer's press (detail 1) removes at once.
    fireEvent.click(within(card).getByRole('button', { name: 'Remove from archive' }), { detail: 1 });
    expect(onDeleteBook).toHaveBeenCalledWith('b');
    expect(onOpenBook).toHaveBeenCalledTimes(1);
  });

  it('a card is a keyboard control: Tab reaches each in the order shown, Enter opens; Remove from the keyboard asks for a second press', async () => {
    const user = userEvent.setup();
    const { onOpenBook, onDeleteBook } = renderView({ books });
    const cards = screen.getAllByTestId('book-card');
    const opens = cards.map((card) => within(card).getByTestId('open-book'));
    // Each card's own controls in the order they stand: open, upload, remove; then the next card.
    const order = cards.flatMap((card) => [...card.querySelectorAll('button')]);
    expect(order.slice(0, 3)).toEqual([
      opens[0],
      within(cards[0]).getByRole('button', { name: 'Upload to Cloud Vault' }),
      within(cards[0]).getByRole('button', { name: 'Remove from archive' }),
    ]);
    opens[0].focus();
    for (const next of order.slice(1, 5)) {
      await user.tab();
      expect(document.activeElement).toBe(next);
    }
    opens[1].focus();
    await user.keyboard('{Enter}');
    expect(onOpenBook).toHaveBeenCalledWith(books[1]);

    const remove = within(cards[2]).getByRole('button', { name: 'Remove from archive' });
    remove.focus();
    await user.keyboard('{Enter}');
    expect(onDeleteBook).not.toHaveBeenCalled();
    expect(remove).toHaveAccessibleName('Press again to remove this book');
    // Leaving the button disarms it; pressed twice in a row it removes.
    await user.tab();
    expect(remove).toHaveAccessibleName('Remove from archive');
    remove.focus();
    await user.keyboard('{Enter}');
    await user.keyboard('{Enter}');
    expect(onDeleteBook).toHaveBeenCalledWith(books[2].id);
    expect(onOpenBook).toHaveBeenCalledTimes(1);
  });

  it('uploads from a card without opening it and then reads the profile again', async () => {
    const single = serveProfiles({ data: { tier: 'free', storage_used: 0 }, error: null }, { data: { tier: 'free', storage_used: 262_144_000 }, error: null });
    vi.mocked(invokeCommand).mockResolvedValue(btoa('book bytes'));
    fetchMock.mockResolvedValue(new Response('{"ok":true}', { status: 200 }));
    const { onOpenBook, onNotification } = renderView({ books: [book({ id: 'z', path: '/home/me/Codex.pdf' })] });
    await waitFor(() => expect(single).toHaveBeenCalledTimes(1));
    const menu = await openMenu();
    await waitFor(() => expect(within(menu).getByTestId('usage-figures')).toHaveTextContent('0 B of 500 MB'));

    fireEvent.click(screen.getByRole('button', { name: 'Upload to Cloud Vault' }));
    await waitFor(() => expect(onNotification).toHaveBeenCalledWith('Successfully uploaded Codex.pdf to the cloud!', 'success'));
    await waitFor(() => expect(within(menu).getByTestId('usage-figures')).toHaveTextContent('250 MB of 500 MB'));
    expect(onOpenBook).not.toHaveBeenCalled();
    expect(invokeCommand).toHaveBeenCalledWith('read_book_content', { path: '/home/me/Codex.pdf' });
  });
});

describe('LibraryView account menu', () => {
  it.each([
    ['free', 262_144_000, '50.0%', '50%', '250 MB of 500 MB'],
    ['plovet', 0, '0.0%', '0%', '0 B of 10 GB'],
    ['gristane', 6_710_886_400, '12.5%', '12.5%', '6.25 GB of 50 GB'],
    ['', 1_048_576_000, '200.0%', '100%', '1000 MB of 500 MB'],
    ['free', null, '0.0%', '0%', '0 B of 500 MB'],
  ])('tier %j with %s bytes shows %s, a bar of %s and "%s"', async (tier, used, percent, bar, figures) => {
    serveProfiles({ data: { tier, storage_used: used }, error: null });
    renderView();
    const menu = await openMenu();
    await within(menu).findByText('Manage Vault');
    expect(menu).toHaveTextContent('Signed in as');
    expect(menu).toHaveTextContent('reader@example.org');
    expect(within(menu).getByTestId('usage-percent')).toHaveTextContent(percent);
    expect(within(menu).getByTestId('usage-bar').style.width).toBe(bar);
    expect(within(menu).getByTestId('usage-figures')).toHaveTextContent(figures);
    expect(menu).not.toHaveTextContent('NaN');
    expect(menu).not.toHaveTextContent('undefined');
  });

  it('shows only the e-mail and Sign Out when the profile is missing', async () => {
    const single = serveProfiles({ data: null, error: { message: 'no rows' } });
    const { onSignOut } = renderView();
    await waitFor(() => expect(single).toHaveBeenCalled());
    const menu = await openMenu();
    expect(menu).toHaveTextContent('reader@example.org');
    expect(within(menu).queryByText('Current Plan')).toBeNull();
    expect(within(menu).queryByText('Manage Vault')).toBeNull();
    fireEvent.click(within(menu).getByRole('button', { name: 'Sign Out' }));
    expect(onSignOut).toHaveBeenCalledTimes(1);
    // A click elsewhere leaves the menu open; the account button closes it.
    fireEvent.click(screen.getByRole('heading', { name: 'Lectern' }));
    expect(screen.getByTestId('account-menu')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Account/ }));
    expect(screen.queryByTestId('account-menu')).toBeNull();
  });

  it('opens the ledger from Manage Vault and reads the profile on opening and closing', async () => {
    const single = serveProfiles({ data: { tier: 'free', storage_used: 1024 }, error: null });
    fetchMock.mockResolvedValue(new Response('[]', { status: 200 }));
    renderView();
    const menu = await openMenu();
    fireEvent.click(await within(menu).findByRole('button', { name: 'Manage Vault' }));
    expect(screen.queryByTestId('account-menu')).toBeNull();
    expect(await screen.findByText('The Vault is Empty')).toBeInTheDocument();
    await waitFor(() => expect(single).toHaveBeenCalledTimes(2));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByText('Cloud Vault Ledger')).toBeNull();
    await waitFor(() => expect(single).toHaveBeenCalledTimes(3));
  });

  it("keeps the open ledger's list across a refreshed token, and lists another account's vault when that account signs in", async () => {
    serveProfiles({ data: { tier: 'free', storage_used: 1024 }, error: null });
    // Each token's vault holds one file named after it.
    fetchMock.mockImplementation(async (_url, init) => {
      const token = new Headers(init?.headers).get('Authorization')?.replace('Bearer ', '');
      return new Response(JSON.stringify([{ key: `${token}.epub`, size: 1, last_modified: '2024-03-01T10:00:00Z' }]), { status: 200 });
    });
    const { rerender, ...props } = renderView();
    const showWith = (next: AuthSession) =>
      rerender(
        <SettingsProvider>
          <LibraryView {...props} session={next} />
        </SettingsProvider>,
      );
    const menu = await openMenu();
    fireEvent.click(await within(menu).findByRole('button', { name: 'Manage Vault' }));
    expect(await screen.findByText('tok.epub')).toBeInTheDocument();

    showWith({ ...session, access_token: 'tok-refreshed' } as AuthSession);
    await act(async () => {});
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(screen.getByText('tok.epub')).toBeInTheDocument();

    showWith({ access_token: 'tok-other', user: { id: 'user-2', email: 'other@example.org' } } as unknown as AuthSession);
    expect(await screen.findByText('tok-other.epub')).toBeInTheDocument();
    expect(screen.queryByText('tok.epub')).toBeNull();
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});

describe('LibraryView languages', () => {
  it('lays out right to left with the Arabic texts', async () => {
    localStorage.setItem('alchemistLanguage', 'عربي');
    const { root } = renderView();
    expect(await screen.findByText('رفوفك فارغة')).toBeInTheDocument();
    expect(root).toHaveAttribute('dir', 'rtl');
    expect(screen.getByRole('button', { name: 'استيراد مادة' })).toBeInTheDocument();
  });

  it('shows Arabic texts left to right for a stored "Saudi Arabic"', async () => {
    localStorage.setItem('alchemistLanguage', 'Saudi Arabic');
    const { root } = renderView();
    expect(await screen.findByText('رفوفك فارغة')).toBeInTheDocument();
    expect(root).toHaveAttribute('dir', 'ltr');
  });

  it('reads no profile for a session without a user', async () => {
    const single = serveProfiles({ data: { tier: 'free', storage_used: 0 }, error: null });
    renderView({ session: { access_token: 't' } as unknown as AuthSession });
    await act(async () => {});
    expect(single).not.toHaveBeenCalled();
  });
});

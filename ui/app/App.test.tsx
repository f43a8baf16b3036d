import { act, fireEvent, render, screen } from '@testing-library/react';
import { App } from './App';
import { SettingsProvider } from '../shell/settings';
import { authClient } from '../shell/authClient';
import { loadLibrary } from '../library/libraryActions';
import { releaseBookContent } from '../reader/openBook';
import type { LibraryBook } from '../shell/bookModel';

type AuthCallback = (event: string, session: unknown) => void;
const auth = vi.hoisted(() => ({
  callbacks: [] as Array<(event: string, session: unknown) => void>,
  resolveSession: null as null | ((value: unknown) => void),
}));
const windowMock = vi.hoisted(() => ({
  setFullscreen: vi.fn(() => Promise.resolve()),
  isFullscreen: vi.fn(() => Promise.resolve(false)),
  minimize: vi.fn(() => Promise.resolve()),
  close: vi.fn(() => Promise.resolve()),
}));
const openedBook = vi.hoisted(() => ({ value: null as unknown }));

vi.mock('../shell/authClient', () => ({
  authClient: {
    auth: {
      storageKey: 'sb-test-auth-token',
      getSession: vi.fn(() => new Promise((resolve) => (auth.resolveSession = resolve))),
      onAuthStateChange: vi.fn((callback: AuthCallback) => {
        auth.callbacks.push(callback);
        return { data: { subscription: { unsubscribe: vi.fn() } } };
      }),
      signOut: vi.fn(() => Promise.resolve({ error: { message: 'offline' } })),
      setSession: vi.fn(),
    },
  },
}));
vi.mock('../shell/bridge', () => ({
  currentWindow: () => windowMock,
  listenEvent: vi.fn(() => Promise.resolve(() => undefined)),
  invokeCommand: vi.fn(),
  openFileDialog: vi.fn(),
  dragRegion: { 'data-drag-region': '' },
}));
vi.mock('../library/libraryActions', () => ({
  loadLibrary: vi.fn(() => Promise.resolve()),
  earlyLibrary: vi.fn(() => null),
  importBookFromPath: vi.fn(),
  pickAndImportBook: vi.fn(),
  deleteBook: vi.fn(),
  listenForDroppedFiles: vi.fn(() => () => undefined),
}));
vi.mock('../library/LibraryView', () => ({
  LibraryView: (props: { onSignOut: () => void; onOpenBook: (book: unknown) => void; session: { user: { email: string } } | null }) => (
    <div>
      <span>library of {props.session?.user.email ?? 'nobody yet'}</span>
      <button onClick={() => props.onSignOut()}>sign out</button>
      <button onClick={() => props.onOpenBook({ id: 'b1' })}>open</button>
    </div>
  ),
}));
vi.mock('../reader/ReaderView', () => ({
  ReaderView: (props: { book: { title: string }; onClose: () => void }) => (
    <div>
      <span>reading {props.book.title}</span>
      <button onClick={props.onClose}>close book</button>
    </div>
  ),
}));
vi.mock('../reader/warmReader', () => ({
  scheduleReaderWarmUp: vi.fn(() => () => undefined),
  prepareReaderFor: vi.fn(() => Promise.resolve(null)),
  loadedReaderScreen: vi.fn(() => null),
}));
vi.mock('../reader/openBook', () => ({
  openBook: vi.fn((ctx: { setOpenedBook: (book: unknown) => void }) => {
    ctx.setOpenedBook(openedBook.value);
    return Promise.resolve();
  }),
  releaseBookContent: vi.fn(),
}));

const session = { access_token: 'tok', refresh_token: 'ref', user: { id: 'u1', email: 'reader@example.com' } };

function renderApp() {
  return render(
    <SettingsProvider>
      <App />
    </SettingsProvider>,
  );
}

async function answerSession(value: unknown) {
  await act(async () => {
    auth.resolveSession!({ data: { session: value }, error: null });
  });
}

describe('App', () => {
  beforeEach(() => {
    auth.callbacks = [];
    auth.resolveSession = null;
    windowMock.setFullscreen.mockClear();
    vi.mocked(loadLibrary).mockClear();
    localStorage.clear();
    openedBook.value = {
      id: 'b1',
      title: 'Moby.epub',
      author: 'H',
      type: 'EPUB',
      content: 'blob:x',
      path: '/m',
      addedAt: 0,
      currentPage: 0,
      totalPages: 0,
    } satisfies LibraryBook;
  });

  test('shows Loading... until the first session query answers, loading the library meanwhile', async () => {
    renderApp();
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    expect(loadLibrary).toHaveBeenCalledTimes(1);
    // An auth event while loading sets the session but does not end the loading screen.
    act(() => auth.callbacks[0]('INITIAL_SESSION', session));
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    expect(windowMock.setFullscreen).not.toHaveBeenCalled();
    await answerSession(session);
    expect(screen.getByText('library of reader@example.com')).toBeInTheDocument();
    expect(windowMock.setFullscreen).toHaveBeenLastCalledWith(true);
  });

  test('without a session shows the sign-in screen and leaves fullscreen', async () => {
    renderApp();
    await answerSession(null);
    expect(screen.getByRole('button', { name: /enter library/i })).toBeInTheDocument();
    expect(windowMock.setFullscreen).toHaveBeenCalledTimes(1);
    expect(windowMock.setFullscreen).toHaveBeenLastCalledWith(false);
  });

  test('a sign-in event switches to the library; sign-out returns to sign-in even when the service fails', async () => {
    renderApp();
    await answerSession(null);
    act(() => auth.callbacks[0]('SIGNED_IN', session));
    expect(screen.getByText('library of reader@example.com')).toBeInTheDocument();
    expect(windowMock.setFullscreen).toHaveBeenLastCalledWith(true);
    await act(async () => fireEvent.click(screen.getByText('sign out')));
    expect(authClient.auth.signOut).toHaveBeenCalled();
    expect(screen.getByRole('button', { name: /enter library/i })).toBeInTheDocument();
    expect(windowMock.setFullscreen).toHaveBeenLastCalledWith(false);
  });

  test('a failing fullscreen request is logged and changes nothing', async () => {
    const errorLog = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    windowMock.setFullscreen.mockImplementationOnce(() => Promise.reject(new Error('denied')));
    renderApp();
    await answerSession(session);
    expect(errorLog).toHaveBeenCalledWith('Failed to toggle fullscreen', expect.any(Error));
    expect(screen.getByText('library of reader@example.com')).toBeInTheDocument();
    errorLog.mockRestore();
  });

  test('opening and closing a book swaps the screens and reloads the library', async () => {
    renderApp();
    await answerSession(session);
    await act(async () => fireEvent.click(screen.getByText('open')));
    expect(screen.getByText('reading Moby.epub')).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByText('close book')));
    expect(screen.getByText('library of reader@example.com')).toBeInTheDocument();
    expect(releaseBookContent).toHaveBeenCalledWith(openedBook.value);
    expect(loadLibrary).toHaveBeenCalledTimes(2);
  });

  test('a session that ends while a book is open closes the book', async () => {
    renderApp();
    await answerSession(session);
    await act(async () => fireEvent.click(screen.getByText('open')));
    act(() => auth.callbacks[0]('SIGNED_OUT', null));
    act(() => auth.callbacks[0]('SIGNED_IN', session));
    expect(screen.getByText('library of reader@example.com')).toBeInTheDocument();
  });

  test('a notification set on the sign-in screen waits and shows after sign-in', async () => {
    vi.mocked(loadLibrary).mockImplementationOnce(async (ctx) => {
      ctx.setNotification({ message: 'Failed to load library', type: 'error' });
    });
    renderApp();
    await answerSession(null);
    expect(screen.queryByText('Failed to load library')).not.toBeInTheDocument();
    act(() => auth.callbacks[0]('SIGNED_IN', session));
    expect(screen.getByRole('status')).toHaveTextContent('Failed to load library');
    fireEvent.click(screen.getByRole('button', { name: 'Close notification' }));
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  describe('with a stored session', () => {
    const store = (value: string) => localStorage.setItem('sb-test-auth-token', value);

    test('draws the library at once, without the session, while the client has not answered', async () => {
      store(JSON.stringify({ access_token: 'old', refresh_token: 'ref', user: { id: 'u1', email: 'reader@example.com' } }));
      renderApp();
      expect(screen.getByText('library of nobody yet')).toBeInTheDocument();
      expect(windowMock.setFullscreen).toHaveBeenLastCalledWith(true);
      await answerSession(session);
      expect(screen.getByText('library of reader@example.com')).toBeInTheDocument();
    });

    test('turns to the sign-in screen when the client finds no session after all', async () => {
      store(JSON.stringify({ refresh_token: 'revoked', user: { id: 'u1' } }));
      renderApp();
      expect(screen.getByText('library of nobody yet')).toBeInTheDocument();
      await answerSession(null);
      expect(screen.getByRole('button', { name: /enter library/i })).toBeInTheDocument();
      expect(windowMock.setFullscreen).toHaveBeenLastCalledWith(false);
    });

    test.each([['not json {'], [JSON.stringify({ user: { id: 'u1' } })], [JSON.stringify({ refresh_token: 'r' })], ['null']])(
      'a stored value that is no session (%s) waits for the client',
      (value) => {
        store(value);
        renderApp();
        expect(screen.getByText('Loading...')).toBeInTheDocument();
      },
    );
  });

  test('keeps the dark class in step with the stored setting', async () => {
    localStorage.setItem('darkMode', 'true');
    renderApp();
    await answerSession(null);
    expect(document.documentElement).toHaveClass('dark');
  });
});

// The root component: session gate, top-level state, window fullscreen and the page-wide settings.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { LibraryView } from '../library/LibraryView';
import { deleteBook, earlyLibrary, listenForDroppedFiles, loadLibrary, pickAndImportBook, type LibraryActionContext } from '../library/libraryActions';
import { openBook, releaseBookContent, type OpenBookContext } from '../reader/openBook';
import { onProgressSaveFailure } from '../reader/progressSaver';
import { onCacheSaveFailure } from '../shell/cacheSaveFailure';
import { loadedReaderScreen, prepareReaderFor, scheduleReaderWarmUp } from '../reader/warmReader';
import { authClient, type AuthSession } from '../shell/authClient';
import type { LibraryBook } from '../shell/bookModel';
import { currentWindow } from '../shell/bridge';
import { listenForDeepLinks } from '../shell/deepLinks';
import { takePageEndedNotice } from '../shell/pageEnded';
import { FrameRateLimiter } from '../shell/frameRateLimiter';
import { LoginScreen } from '../shell/LoginScreen';
import { hasStoredSession } from '../shell/storedSession';
import { NotificationToast, type Notification, type NotificationType } from '../shell/NotificationToast';
import { applyDarkClass, useSettings } from '../shell/settings';

// The reading screen (with the EPUB engine) loads after the library's first frame or when the
// first book opens, keeping start-up light; the lazy form is for a screen asked for before that.
const LazyReaderView = lazy(() => import('../reader/ReaderView').then((module) => ({ default: module.ReaderView })));

export function App() {
  // The list asked for as the page started, when it came before the first render.
  const [early] = useState(earlyLibrary);
  const [books, setBooks] = useState<LibraryBook[]>(() => early ?? []);
  const [openedBook, setOpenedBook] = useState<LibraryBook | null>(null);
  const [session, setSession] = useState<AuthSession | null>(null);
  const [loading, setLoading] = useState(true);
  // A stored session lets the library be drawn at once, before the client has confirmed it.
  const [storedSession] = useState(hasStoredSession);
  const signedIn = loading ? storedSession : session !== null;
  const [notification, setNotification] = useState<Notification | null>(null);
  const { refreshRate, darkMode } = useSettings();

  // The setters never change, so the action contexts are made once.
  const libraryContext = useRef<LibraryActionContext>({ setBooks, setNotification, setOpenedBook }).current;
  const openContext = useRef<OpenBookContext>({ setOpenedBook, setNotification, prepareReader: prepareReaderFor }).current;
  const openedBookRef = useRef<LibraryBook | null>(null);
  openedBookRef.current = openedBook;

  // 1. Dark class.
  useEffect(() => {
    applyDarkClass(darkMode);
  }, [darkMode]);

  // 2. Frame-rate limit.
  useEffect(() => {
    FrameRateLimiter(parseInt(refreshRate, 10));
  }, [refreshRate]);

  // 3. Session: the stored one first, then every auth event.
  useEffect(() => {
    let active = true;
    authClient.auth
      .getSession()
      .then(({ data }) => {
        if (!active) return;
        setSession(data.session ?? null);
        setLoading(false);
      })
      .catch((error: unknown) => {
        // No failure branch is expected; treat one as "no session" rather than loading forever.
        console.error('Failed to restore session:', error);
        if (!active) return;
        setSession(null);
        setLoading(false);
      });
    const { data } = authClient.auth.onAuthStateChange((_event, nextSession) => {
      setSession(nextSession ?? null);
    });
    return () => {
      active = false;
      data.subscription.unsubscribe();
    };
  }, []);

  // 4. Library, once at start, whether or not anybody is signed in.
  const [booksListed, setBooksListed] = useState(early !== null);
  useEffect(() => {
    if (early) return;
    void (async () => {
      await loadLibrary(libraryContext);
      setBooksListed(true);
    })();
  }, [libraryContext, early]);

  // 5. Fullscreen follows whether the library is shown: from a stored session at once, otherwise
  // once the first query has answered.
  const settled = !loading || storedSession;
  useEffect(() => {
    if (!settled) return;
    currentWindow()
      .setFullscreen(signedIn)
      .catch((error: unknown) => {
        console.error('Failed to toggle fullscreen', error);
      });
  }, [signedIn, settled]);

  // 6. Dropped files.
  useEffect(() => {
    const stop = listenForDroppedFiles(libraryContext);
    return () => stop();
  }, [libraryContext]);

  // 7. Deep links; never removed.
  useEffect(() => {
    listenForDeepLinks(setNotification);
  }, []);

  // A page started again after its process ended says so.
  useEffect(() => {
    const notice = takePageEndedNotice();
    if (notice) setNotification({ message: notice, type: 'error' });
  }, []);

  // A place that could not be saved is told, once per failing spell, over whatever screen is shown.
  useEffect(() => onProgressSaveFailure((message) => setNotification({ message, type: 'error' })), []);
  // So is a companion's map or index that could not be saved.
  useEffect(() => onCacheSaveFailure((message) => setNotification({ message, type: 'error' })), []);

  // 8. While the library is shown and idle, the reading screen and the PDF engine get ready.
  const libraryShown = signedIn && openedBook === null;
  useEffect(() => {
    if (!libraryShown) return;
    return scheduleReaderWarmUp();
  }, [libraryShown]);

  // A session that ends while a book is open closes the book, so that a later sign-in does not
  // reopen the stale record and save its older page over the progress saved since.
  useEffect(() => {
    if (loading || session !== null) return;
    const book = openedBookRef.current;
    if (book === null) return;
    setOpenedBook(null);
    releaseBookContent(book);
    void loadLibrary(libraryContext);
  }, [session, loading, libraryContext]);

  const showNotification = useCallback((message: string, type: NotificationType) => {
    setNotification({ message, type });
  }, []);

  const handleOpenBook = (book: LibraryBook) => openBook(openContext, book);
  const handleDeleteBook = (id: string) => deleteBook(libraryContext, id);
  const handleUpload = () => pickAndImportBook(libraryContext);

  const handleCloseBook = () => {
    const book = openedBookRef.current;
    setOpenedBook(null);
    releaseBookContent(book);
    void loadLibrary(libraryContext);
  };

  const handleSignOut = async () => {
    try {
      await authClient.auth.signOut();
    } catch (error) {
      console.error('Sign out failed:', error);
    }
    setSession(null);
  };

  // Chosen once per opened book, so that the screen is never swapped (and remounted) while open.
  const ReaderScreen = useMemo(() => (openedBook ? (loadedReaderScreen() ?? LazyReaderView) : LazyReaderView), [openedBook]);

  if (loading && !storedSession) {
    return <div className="min-h-screen bg-[#F7F5F0] dark:bg-[#141212] flex items-center justify-center text-[#C5A065] font-sans">Loading...</div>;
  }

  // Until the client confirms a stored session, the library is drawn without one: nothing on it
  // that reaches the back end (the profile, uploads, the ledger) runs before the real session.
  if (signedIn) {
    return (
      // The screens here read left to right but for those that take the language's direction.
      <div
        dir="ltr"
        className="min-h-screen bg-[#F7F5F0] dark:bg-[#141212] text-[#2A2A2A] dark:text-[#E8E4DC] font-serif overflow-hidden relative selection:bg-[#E5E0D8] selection:text-black transition-colors duration-300"
      >
        {notification ? (
          // A new onClose each render restarts the toast's timer, as the toast expects.
          <NotificationToast message={notification.message} type={notification.type} onClose={() => setNotification(null)} />
        ) : null}
        {openedBook ? (
          <Suspense fallback={null}>
            <ReaderScreen book={openedBook} onClose={handleCloseBook} onPageChange={() => undefined} />
          </Suspense>
        ) : (
          <LibraryView
            books={books}
            onOpenBook={handleOpenBook}
            onDeleteBook={handleDeleteBook}
            onUpload={handleUpload}
            session={session}
            onSignOut={handleSignOut}
            onNotification={showNotification}
            booksListed={booksListed}
          />
        )}
      </div>
    );
  }

  return <LoginScreen />;
}

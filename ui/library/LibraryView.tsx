// The library screen: header with the account menu and the import button, the grid of book
// cards (also the drop target), the drop overlay and the cloud-vault ledger.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type DragEvent, type MouseEvent } from 'react';
import { BookOpen, CloudUpload, FileText, Image, Library, LogOut, Plus, Settings, Trash2, Upload, User } from 'lucide-react';
import { BookType, type LibraryBook } from '../shell/bookModel';
import type { AuthSession } from '../shell/authClient';
import type { NotificationType } from '../shell/NotificationToast';
import { useSettings } from '../shell/settings';
import { getTranslations } from '../shell/translations';
import { isRightToLeft } from '../shell/isRightToLeft';
import { TitleBar } from '../shell/TitleBar';
import { PreferencesPanel } from '../shell/PreferencesPanel';
import { CloudVaultLedger } from './CloudVaultLedger';
import { FIRST_CARDS, WINDOWED_FROM, gridWindow, type GridWindow } from './gridWindow';
import { fetchProfile, formatBytes, quotaForTier, usagePercent, type Profile } from './profile';
import { uploadBookToVault } from './uploadBookToVault';

export interface LibraryViewProps {
  books: LibraryBook[];
  onOpenBook: (book: LibraryBook) => void;
  onDeleteBook: (id: string) => void;
  onUpload: () => void;
  session: AuthSession | null;
  onSignOut: (event: MouseEvent<HTMLButtonElement>) => void;
  onNotification: (message: string, type: NotificationType) => void;
  /** False while the first list of books is still on its way: an empty list is not yet an empty library. */
  booksListed?: boolean;
}

function CoverIcon({ type }: { type: LibraryBook['type'] }) {
  if (type === BookType.MANGA) return <Image size={20} aria-hidden="true" data-icon="image" />;
  if (type === BookType.TEXT) return <FileText size={20} aria-hidden="true" data-icon="file-text" />;
  return <BookOpen size={20} aria-hidden="true" data-icon="book-open" />;
}

/** Filled share of a book's progress bar in percent, or null when the page count is unknown. */
export function progressPercent(book: Pick<LibraryBook, 'currentPage' | 'totalPages'>): number | null {
  const total = book.totalPages;
  if (typeof total !== 'number' || !(total > 0)) return null;
  const page = typeof book.currentPage === 'number' && Number.isFinite(book.currentPage) ? book.currentPage : 0;
  return Math.min(Math.max(((page + 1) / total) * 100, 0), 100);
}

// Cards rise in one after another, 75 ms apart; past the first screenful they all start together,
// so that in a large library no card waits minutes to appear.
const STAGGERED_CARDS = 24;
export function entranceDelay(index: number): number {
  return Math.min(index, STAGGERED_CARDS) * 75;
}

// A date as toLocaleDateString writes it in the view's locale, from one formatter made once:
// the engine builds a new one for every toLocaleDateString call, close to a millisecond each.
let dateFormat: Intl.DateTimeFormat | null = null;
function localDate(time: number): string {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return date.toLocaleDateString();
  dateFormat ??= new Intl.DateTimeFormat();
  return dateFormat.format(date);
}

type LibraryTexts = ReturnType<typeof getTranslations>['library'];

// Where the pane stood when a book was opened from it, and which book: the way back to the
// library finds the same place, with that book's card in view. The screen itself is gone while
// the book is read, so this outlives it.
let returnPoint: { scrollTop: number; bookId: string } | null = null;

interface BookCardProps {
  book: LibraryBook;
  index: number;
  /** The entrance delay still to come when the card is drawn, in ms (below 0: partly or wholly run). */
  entranceLeft: number;
  /** Every caption keeps the room of a full one (type and date, author, progress), so that all
   *  cards of a windowed grid are equally tall. */
  fullCaption: boolean;
  labels: LibraryTexts;
  onOpen: (book: LibraryBook) => void;
  onDelete: (id: string) => void;
  onUpload: (book: LibraryBook) => void;
}

// One card. Its entrance is fixed when it is drawn: a card drawn later (scrolled into view) runs
// the entrance as far as it would have run had it been drawn with the others, so it appears at
// once when that has ended.
function BookCard({ book, index, entranceLeft, fullCaption, labels: t, onOpen, onDelete, onUpload }: BookCardProps) {
  const [delay] = useState(() => Math.round(entranceLeft));
  // Remove pressed from the keyboard (a click without a pointer) asks for a second press first, so
  // that an Enter meant for the next card never deletes a book; leaving the button disarms it.
  const [confirming, setConfirming] = useState(false);
  const progress = progressPercent(book);
  return (
    <div
      data-enter
      className="group cursor-pointer animate-fade-in-up"
      style={{ animationDelay: `${delay}ms` }}
      onClick={() => onOpen(book)}
      data-testid="book-card"
      data-index={index}
    >
      <div className="plain-edge relative aspect-[3/4] bg-[#FDFBF7] dark:bg-[#242120] border border-[#E5E0D8] dark:border-[#3D3835] shadow-sm transition-transform duration-300 group-hover:-translate-y-1 group-hover:shadow-lg overflow-hidden">
        {/* The card's control for the keyboard: Tab reaches it and Enter opens the book (its click
            reaches the card's own handler, as a press anywhere on the cover does). */}
        <button
          type="button"
          aria-label={book.title}
          data-testid="open-book"
          className="absolute inset-0 z-0 w-full h-full focus:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-[#C5A065]"
        />
        <div className="absolute top-0 bottom-0 left-4 w-px bg-[#2A2A2A]/10 dark:bg-[#E8E4DC]/10" />
        <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center gap-3 px-6 text-center">
          <span className="w-12 h-12 rounded-full border border-[#2A2A2A]/15 dark:border-[#E8E4DC]/15 flex items-center justify-center">
            <CoverIcon type={book.type} />
          </span>
          {/* A title is a file name as often as not: it takes its own direction, so that in a
              right-to-left screen "22-notes.pdf" does not show as "notes.pdf-22". */}
          <h3
            dir="auto"
            className="font-display text-base leading-snug line-clamp-3 group-hover:text-[#C5A065] dark:group-hover:text-[#D4AF6A] transition-colors"
          >
            {book.title}
          </h3>
          <span className="w-8 h-px bg-[#2A2A2A]/30 dark:bg-[#E8E4DC]/30 group-hover:bg-[#C5A065] dark:group-hover:bg-[#D4AF6A] transition-colors" />
        </div>
        <div className="absolute top-2 right-2 z-10 flex flex-col gap-2 opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 transition-opacity">
          <button
            type="button"
            title={t.uploadToCloud}
            aria-label={t.uploadToCloud}
            onClick={(event) => {
              event.stopPropagation();
              onUpload(book);
            }}
            className="p-2 rounded-full bg-[#FDFCFB]/90 dark:bg-[#1A1816]/90 hover:text-[#C5A065] dark:hover:text-[#D4AF6A] shadow-sm"
          >
            <CloudUpload size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            title={confirming ? t.confirmRemove : t.removeFromArchive}
            aria-label={confirming ? t.confirmRemove : t.removeFromArchive}
            data-confirming={confirming || undefined}
            onClick={(event) => {
              event.stopPropagation();
              if (event.detail === 0 && !confirming) {
                setConfirming(true);
                return;
              }
              onDelete(book.id);
            }}
            onBlur={() => setConfirming(false)}
            className={`p-2 rounded-full shadow-sm hover:text-[#C41E3A] ${confirming ? 'bg-[#C41E3A] text-white' : 'bg-[#FDFCFB]/90 dark:bg-[#1A1816]/90'}`}
          >
            <Trash2 size={14} aria-hidden="true" />
          </button>
        </div>
      </div>
      {/* A full caption: 15 px of type and date, 20 px of author, 6 px of progress, 2 gaps of 4 px. */}
      <div className={`mt-3 flex flex-col gap-1 min-w-0${fullCaption ? ' min-h-[49px]' : ''}`}>
        <p className="text-[10px] uppercase tracking-[0.2em] opacity-60 truncate">{`${book.type} • ${localDate(book.addedAt)}`}</p>
        <p className="font-serif italic text-sm truncate">
          <bdi>{book.author}</bdi>
        </p>
        {progress !== null && (
          <div className="mt-1 h-0.5 w-full bg-[#2A2A2A]/10 dark:bg-[#E8E4DC]/10" data-testid="progress-track">
            <div className="h-full bg-[#C5A065] dark:bg-[#D4AF6A]" style={{ width: `${progress}%` }} data-testid="progress-bar" />
          </div>
        )}
      </div>
    </div>
  );
}

export function LibraryView({ books, onOpenBook, onDeleteBook, onUpload, session, onSignOut, onNotification, booksListed = true }: LibraryViewProps) {
  const { alchemistLanguage } = useSettings();
  const t = getTranslations(alchemistLanguage).library;
  const rtl = isRightToLeft(alchemistLanguage);

  const [dragOver, setDragOver] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [ledgerOpen, setLedgerOpen] = useState(false);
  const [profile, setProfile] = useState<Profile | null>(null);

  const sessionRef = useRef(session);
  sessionRef.current = session;
  const mountedRef = useRef(true);
  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
    };
  }, []);

  // A read that finds no row keeps the profile shown so far.
  const refreshProfile = useCallback(async () => {
    const userId = sessionRef.current?.user?.id;
    if (!userId) return;
    const row = await fetchProfile(userId);
    if (row && mountedRef.current) setProfile(row);
  }, []);

  useEffect(() => {
    void refreshProfile();
  }, [session, ledgerOpen, refreshProfile]);

  const handleDragOver = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragOver(true);
  };
  const handleDragLeave = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragOver(false);
  };
  // The dropped items are imported by the window's drop listener; here the drop opens the dialog.
  const handleDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragOver(false);
    onUpload();
  };

  const quota = profile ? quotaForTier(profile.tier) : 0;
  const percent = profile ? usagePercent(profile) : 0;

  const uploadBook = useCallback(
    (book: LibraryBook) => {
      void uploadBookToVault(book, { session: sessionRef.current, onNotification, fetchProfile: refreshProfile });
    },
    [onNotification, refreshProfile],
  );

  // When each book was first listed on this screen: the clock of its entrance.
  const firstSeen = useRef(new Map<string, number>());
  const renderedAt = performance.now();
  for (const book of books) if (!firstSeen.current.has(book.id)) firstSeen.current.set(book.id, renderedAt);

  // A large library draws only the rows of cards near the visible part of the pane.
  const paneRef = useRef<HTMLDivElement>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const windowed = books.length >= WINDOWED_FROM;
  const [measured, setMeasured] = useState<GridWindow | null>(null);
  const shown: GridWindow = !windowed
    ? { start: 0, end: books.length, before: 0, after: 0 }
    : measured
      ? { ...measured, end: Math.min(measured.end, books.length) }
      : { start: 0, end: Math.min(books.length, FIRST_CARDS), before: 0, after: 0 };

  // The grid's columns, the height of a row with its gap, one card's height and the grid's top
  // in the pane's content; null without a laid-out card to go by.
  const geometry = useCallback(() => {
    const pane = paneRef.current;
    const grid = gridRef.current;
    const card = grid?.querySelector<HTMLElement>('[data-testid="book-card"]');
    if (!pane || !grid || !card || pane.clientHeight === 0 || card.offsetHeight === 0) return null;
    const style = getComputedStyle(grid);
    const columns = style.gridTemplateColumns.split(' ').filter((track) => track.trim() !== '').length || 1;
    const stride = card.offsetHeight + (parseFloat(style.rowGap) || 0);
    const gridTop = grid.getBoundingClientRect().top - pane.getBoundingClientRect().top + pane.scrollTop;
    return { columns, stride, cardHeight: card.offsetHeight, gridTop };
  }, []);

  const measure = useCallback(() => {
    const pane = paneRef.current;
    const grid = gridRef.current;
    if (!pane || !grid || books.length < WINDOWED_FROM) return;
    let next: GridWindow;
    const laid = geometry();
    if (!laid) {
      // No layout to go by (a hidden or unlaid page): every card is drawn.
      next = { start: 0, end: books.length, before: 0, after: 0 };
    } else {
      const { columns, stride, gridTop } = laid;
      next = gridWindow({
        count: books.length,
        columns,
        stride,
        top: pane.scrollTop - gridTop,
        height: pane.clientHeight,
      });
    }
    setMeasured((previous) =>
      previous && previous.start === next.start && previous.end === next.end && previous.before === next.before && previous.after === next.after
        ? previous
        : next,
    );
  }, [books.length, geometry]);

  // Measured again before every paint in which the list or the drawn cards changed.
  useLayoutEffect(() => {
    measure();
  });

  // Back from a book: once the grid has its full height, the pane goes where it was, then as
  // little further as brings the opened book's card into view (the window may have changed size).
  const returnRef = useRef(returnPoint);
  useLayoutEffect(() => {
    const point = returnRef.current;
    const pane = paneRef.current;
    if (!point || !pane || books.length === 0 || (windowed && !measured)) return;
    returnRef.current = null;
    returnPoint = null;
    pane.scrollTop = point.scrollTop;
    const index = books.findIndex((book) => book.id === point.bookId);
    const laid = index < 0 ? null : geometry();
    if (laid) {
      let top: number;
      let bottom: number;
      const drawn = gridRef.current?.querySelector<HTMLElement>(`[data-testid="book-card"][data-index="${index}"]`);
      if (!windowed && drawn) {
        top = drawn.getBoundingClientRect().top - pane.getBoundingClientRect().top + pane.scrollTop;
        bottom = top + drawn.offsetHeight;
      } else {
        top = laid.gridTop + Math.floor(index / laid.columns) * laid.stride;
        bottom = top + laid.cardHeight;
      }
      if (top < pane.scrollTop) pane.scrollTop = top;
      else if (bottom > pane.scrollTop + pane.clientHeight) pane.scrollTop = Math.min(top, bottom - pane.clientHeight);
    }
    measure();
  });

  const openBook = useCallback(
    (book: LibraryBook) => {
      returnPoint = { scrollTop: paneRef.current?.scrollTop ?? 0, bookId: book.id };
      onOpenBook(book);
    },
    [onOpenBook],
  );

  useEffect(() => {
    const pane = paneRef.current;
    if (!pane || !windowed) return;
    pane.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure()) : null;
    observer?.observe(pane);
    return () => {
      pane.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [measure, windowed]);

  return (
    <div
      dir={rtl ? 'rtl' : 'ltr'}
      className="relative h-screen flex flex-col overflow-hidden bg-[#F7F5F0] text-[#2A2A2A] dark:bg-[#1A1816] dark:text-[#E8E4DC] transition-colors"
      data-testid="library-view"
    >
      <TitleBar />

      {/* One ledger per account: a sign-in to another one while it is open lists that account's vault. */}
      {ledgerOpen && session && (
        <CloudVaultLedger
          key={session.user?.id}
          session={session}
          onClose={() => setLedgerOpen(false)}
          onDelete={async () => {
            await refreshProfile();
          }}
        />
      )}

      {/* The header stays in place above the grid's scroll pane; its account menu hangs over the pane. */}
      <div className="relative z-20 shrink-0 pt-20">
        <div className="max-w-[1600px] mx-auto px-6 md:px-12">
          <header className="flex flex-col items-end gap-6 md:flex-row md:items-end md:justify-between border-b border-[#2A2A2A]/10 dark:border-[#E8E4DC]/10 pb-8">
            <div className="flex flex-col items-end md:items-start gap-2">
              <div className="flex items-center gap-2 text-[#C5A065] dark:text-[#D4AF6A]">
                <Library size={16} aria-hidden="true" />
                <span className="text-xs uppercase tracking-[0.3em] font-sans">{t.privateCollection}</span>
              </div>
              <h1 className="font-display text-4xl md:text-5xl tracking-wide">{t.title}</h1>
              <p className="font-serif italic text-lg opacity-70 max-w-xl">{t.subtitle}</p>
            </div>

            <div className="flex items-center gap-4">
              <div className="relative">
                <button
                  type="button"
                  onClick={() => setMenuOpen((open) => !open)}
                  aria-expanded={menuOpen}
                  className="flex items-center gap-2 px-4 py-2 rounded-full border border-[#2A2A2A]/20 dark:border-[#E8E4DC]/20 hover:border-[#C5A065] dark:hover:border-[#D4AF6A] transition-colors"
                >
                  <span className="w-7 h-7 rounded-full bg-[#C5A065]/15 flex items-center justify-center">
                    <User size={14} aria-hidden="true" />
                  </span>
                  <span className="text-sm font-sans">{t.account}</span>
                </button>

                {menuOpen && (
                  <div
                    className="absolute right-0 top-full mt-2 w-72 z-50 bg-[#FDFCFB] dark:bg-[#242120] border border-[#E5E0D8] dark:border-[#3D3835] shadow-xl rounded-sm p-4 flex flex-col gap-4"
                    data-testid="account-menu"
                  >
                    <div className="min-w-0">
                      <p className="text-[10px] uppercase tracking-[0.2em] opacity-60">{t.signedInAs}</p>
                      <p className="truncate text-sm font-medium">{session?.user?.email ?? ''}</p>
                    </div>

                    {profile && (
                      <>
                        <div>
                          <p className="text-[10px] uppercase tracking-[0.2em] opacity-60">{t.currentPlan}</p>
                          <p className="capitalize text-[#C5A065] dark:text-[#D4AF6A] font-display">{profile.tier ?? ''}</p>
                        </div>
                        <div>
                          <div className="flex items-center justify-between text-[10px] uppercase tracking-[0.2em]">
                            <span className="opacity-60">{t.vaultUsage}</span>
                            <bdi dir="ltr" data-testid="usage-percent">{`${percent.toFixed(1)}%`}</bdi>
                          </div>
                          <div className="mt-2 h-1.5 w-full bg-[#E5E0D8] dark:bg-[#3D3835] rounded-full overflow-hidden">
                            <div className="h-full bg-[#C5A065] dark:bg-[#D4AF6A]" style={{ width: `${Math.min(percent, 100)}%` }} data-testid="usage-bar" />
                          </div>
                          {/* An English phrase of figures: kept left to right, so that each number
                              stays with its unit in a right-to-left screen. */}
                          <p className="mt-1 text-xs text-end opacity-70">
                            <bdi dir="ltr" data-testid="usage-figures">
                              {`${formatBytes(profile.storage_used)} of ${formatBytes(quota)}`}
                            </bdi>
                          </p>
                        </div>
                        <button
                          type="button"
                          onClick={() => {
                            setLedgerOpen(true);
                            setMenuOpen(false);
                          }}
                          className="flex items-center gap-2 text-sm hover:text-[#C5A065] dark:hover:text-[#D4AF6A] transition-colors"
                        >
                          <Settings size={14} aria-hidden="true" />
                          <span>{t.manageVault}</span>
                        </button>
                      </>
                    )}

                    <button
                      type="button"
                      onClick={(event) => onSignOut(event)}
                      className="flex items-center gap-2 text-sm text-[#C41E3A] hover:opacity-80 transition-opacity"
                    >
                      <LogOut size={14} aria-hidden="true" />
                      <span>{t.signOut}</span>
                    </button>
                  </div>
                )}
              </div>

              <button
                type="button"
                onClick={() => onUpload()}
                className="flex items-center gap-2 px-5 py-2 bg-[#2A2A2A] text-[#F7F5F0] dark:bg-[#D4AF6A] dark:text-[#1A1816] rounded-sm hover:opacity-90 transition-opacity"
              >
                <Plus size={16} aria-hidden="true" />
                <span className="text-sm font-sans tracking-wide">{t.importMaterial}</span>
              </button>
            </div>
          </header>
        </div>
      </div>

      {/* The page itself never scrolls: the grid scrolls in this pane, by wheel, keys and scroll bar. */}
      <div
        ref={paneRef}
        className="flex-1 min-h-0 overflow-y-auto overflow-x-hidden custom-scrollbar outline-none focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-[#C5A065]/40"
        tabIndex={0}
        role="region"
        aria-label={t.privateCollection}
      >
        <div className="max-w-[1600px] mx-auto px-6 md:px-12 pt-10 pb-28">
          <div
            className="grid grid-cols-2 md:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5 gap-8 min-h-[50vh] content-start"
            onDragOver={handleDragOver}
            onDragLeave={handleDragLeave}
            onDrop={handleDrop}
            ref={gridRef}
            style={windowed ? { paddingTop: shown.before, paddingBottom: shown.after } : undefined}
            data-testid="book-grid"
          >
            {books.length === 0
              ? booksListed && (
                  <div className="col-span-full flex flex-col items-center justify-center gap-3 py-24 border-2 border-dashed border-[#2A2A2A]/20 dark:border-[#E8E4DC]/20 rounded-sm text-center">
                    <Upload size={32} className="opacity-40" aria-hidden="true" />
                    <p className="font-display text-xl">{t.emptyTitle}</p>
                    <p className="font-serif italic opacity-60">{t.emptySubtitle}</p>
                  </div>
                )
              : books
                  .slice(shown.start, shown.end)
                  .map((book, offset) => (
                    <BookCard
                      key={book.id}
                      book={book}
                      index={shown.start + offset}
                      entranceLeft={entranceDelay(shown.start + offset) - (renderedAt - (firstSeen.current.get(book.id) ?? renderedAt))}
                      fullCaption={windowed}
                      labels={t}
                      onOpen={openBook}
                      onDelete={onDeleteBook}
                      onUpload={uploadBook}
                    />
                  ))}
          </div>
        </div>
      </div>

      {dragOver && (
        <div
          className="fixed inset-0 z-40 pointer-events-none flex items-center justify-center bg-[#F7F5F0]/95 dark:bg-[#1A1816]/95 backdrop-blur-[4px]"
          data-testid="drop-overlay"
        >
          <div className="animate-bounce flex flex-col items-center gap-3 px-12 py-10 border-2 border-dashed border-[#2A2A2A] dark:border-[#E8E4DC] rounded-sm">
            <Upload size={32} aria-hidden="true" />
            <p className="font-display text-xl">{t.releaseToArchive}</p>
          </div>
        </div>
      )}

      <PreferencesPanel />
    </div>
  );
}

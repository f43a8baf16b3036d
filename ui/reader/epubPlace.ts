// Where an EPUB book was left, kept in the page's local storage so that reopening can show that
// place at once: the exact position (a CFI) with the page number the box showed for it, and the
// book's positions (the locations epub.js generates, a few seconds' work on a large book), tied to
// the book's bytes. Everything read back is checked and bounded: the storage is ours, but a damaged
// or foreign entry must never break the opening of a book.

const PLACE_PREFIX = 'lectern.epub.place.';
const POSITIONS_PREFIX = 'lectern.epub.positions.';
const POSITIONS_INDEX = 'lectern.epub.positions.index';
const SCREENS_PREFIX = 'lectern.epub.screens.';

/** Books whose positions are kept; the least recently opened go first. */
export const KEPT_POSITION_BOOKS = 12;
/** The most sections a kept screen count may name. */
export const MAX_KEPT_SECTIONS = 20000;
/** Largest stored positions entry, in characters (about 20,000 positions). */
export const MAX_POSITIONS_CHARS = 1_500_000;
const MAX_CFI_CHARS = 2000;
const MAX_KEY_CHARS = 200;

export interface EpubPlace {
  /** The start of the page shown. */
  cfi: string;
  /** The 0-based page number the page box showed for it. */
  page: number;
  /** The section shown and the page of it (1-based), where epub.js's own mapping of the CFI strays. */
  href?: string;
  sectionPage?: number;
  /** The layout ("width x height") the section's page was counted at: at another it names another page. */
  layout?: string;
}

const MAX_SECTION_PAGES = 100000;

const MAX_LAYOUT_CHARS = 40;

function validSectionPlace(href: unknown, sectionPage: unknown, layout: unknown): boolean {
  return (
    typeof layout === 'string' &&
    layout.length > 0 &&
    layout.length <= MAX_LAYOUT_CHARS &&
    typeof href === 'string' &&
    href.length > 0 &&
    href.length <= MAX_CFI_CHARS &&
    typeof sectionPage === 'number' &&
    Number.isInteger(sectionPage) &&
    sectionPage >= 1 &&
    sectionPage <= MAX_SECTION_PAGES
  );
}

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function defaultStore(): Store | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function isCfi(value: unknown): value is string {
  return typeof value === 'string' && value.length <= MAX_CFI_CHARS && value.startsWith('epubcfi(') && value.endsWith(')');
}

function validKey(bookKey: string): boolean {
  return bookKey.length > 0 && bookKey.length <= MAX_KEY_CHARS;
}

function read(store: Store | null, key: string): unknown {
  try {
    const text = store?.getItem(key);
    return text ? (JSON.parse(text) as unknown) : null;
  } catch {
    return null;
  }
}

/** Writes, making room by dropping the oldest kept positions when the storage is full. */
function write(store: Store | null, key: string, value: unknown): boolean {
  if (!store) return false;
  const text = JSON.stringify(value);
  for (let attempt = 0; attempt <= KEPT_POSITION_BOOKS; attempt++) {
    try {
      store.setItem(key, text);
      return true;
    } catch {
      const index = positionsIndex(store);
      const oldest = index.find((k) => POSITIONS_PREFIX + k !== key);
      if (!oldest) return false;
      store.removeItem(POSITIONS_PREFIX + oldest);
      setIndex(
        store,
        index.filter((k) => k !== oldest),
      );
    }
  }
  return false;
}

function positionsIndex(store: Store): string[] {
  const index = read(store, POSITIONS_INDEX);
  return Array.isArray(index) ? index.filter((k): k is string => typeof k === 'string' && validKey(k)).slice(-KEPT_POSITION_BOOKS * 2) : [];
}

function setIndex(store: Store, index: string[]) {
  try {
    store.setItem(POSITIONS_INDEX, JSON.stringify(index));
  } catch {
    // Without the index the entries are only forgotten later; the books still open.
  }
}

export function loadPlace(bookKey: string, store: Store | null = defaultStore()): EpubPlace | null {
  if (!validKey(bookKey)) return null;
  const value = read(store, PLACE_PREFIX + bookKey) as Partial<EpubPlace> | null;
  if (!value || typeof value !== 'object' || !isCfi(value.cfi)) return null;
  const page = value.page;
  if (typeof page !== 'number' || !Number.isInteger(page) || page < 0) return null;
  if (validSectionPlace(value.href, value.sectionPage, value.layout))
    return { cfi: value.cfi, page, href: value.href, sectionPage: value.sectionPage, layout: value.layout };
  return { cfi: value.cfi, page };
}

export function savePlace(bookKey: string, place: EpubPlace, store: Store | null = defaultStore()): void {
  if (!validKey(bookKey) || !isCfi(place.cfi) || !Number.isInteger(place.page) || place.page < 0) return;
  const section = validSectionPlace(place.href, place.sectionPage, place.layout)
    ? { href: place.href, sectionPage: place.sectionPage, layout: place.layout }
    : {};
  write(store, PLACE_PREFIX + bookKey, { cfi: place.cfi, page: place.page, ...section });
}

/** A short fingerprint of the book's bytes: the same file gives the same positions. */
export function bytesFingerprint(bytes: ArrayBuffer): string {
  const view = new Uint8Array(bytes);
  let hash = 0x811c9dc5;
  for (let i = 0; i < view.length; i++) {
    hash ^= view[i];
    hash = Math.imul(hash, 0x01000193);
  }
  return `${view.length}-${(hash >>> 0).toString(16)}`;
}

/** The stored positions of these bytes, or null when none (or none usable) are kept. */
export function loadPositions(bookKey: string, fingerprint: string, store: Store | null = defaultStore()): string[] | null {
  if (!validKey(bookKey) || !store) return null;
  const value = read(store, POSITIONS_PREFIX + bookKey) as { fingerprint?: unknown; positions?: unknown } | null;
  if (!value || value.fingerprint !== fingerprint || !Array.isArray(value.positions)) return null;
  const positions = value.positions;
  if (positions.length < 1 || !positions.every(isCfi)) return null;
  // Most recently opened last.
  setIndex(store, [...positionsIndex(store).filter((k) => k !== bookKey), bookKey]);
  return positions as string[];
}

export function savePositions(bookKey: string, fingerprint: string, positions: readonly string[], store: Store | null = defaultStore()): void {
  if (!validKey(bookKey) || !store || positions.length < 1 || !positions.every(isCfi)) return;
  const entry = { fingerprint, positions };
  if (JSON.stringify(entry).length > MAX_POSITIONS_CHARS) return;
  let index = [...positionsIndex(store).filter((k) => k !== bookKey), bookKey];
  while (index.length > KEPT_POSITION_BOOKS) {
    const [oldest, ...rest] = index;
    try {
      store.removeItem(POSITIONS_PREFIX + oldest);
    } catch {
      // An entry that cannot be removed is overwritten or dropped later.
    }
    index = rest;
  }
  setIndex(store, index);
  if (!write(store, POSITIONS_PREFIX + bookKey, entry))
    setIndex(
      store,
      positionsIndex(store).filter((k) => k !== bookKey),
    );
}

/**
 * The stored page of a book whose page count has changed since it was stored (its positions were
 * once counted in larger steps): the same share of the book in the present count.
 */
export function pageInCount(page: number, storedTotal: number, count: number): number {
  if (!(storedTotal > 0) || !(count > 0) || storedTotal === count) return page;
  return Math.min(count - 1, Math.max(0, Math.round((page * count) / storedTotal)));
}

/** Layouts whose screen counts are kept per book: the full window, beside a panel, fullscreen. */
export const KEPT_LAYOUTS = 3;

type ScreenCounts = { layout: string; screens: (number | null)[] };

function validScreenCounts(value: unknown): value is ScreenCounts {
  if (!value || typeof value !== 'object') return false;
  const { layout, screens } = value as { layout?: unknown; screens?: unknown };
  if (typeof layout !== 'string' || layout.length > MAX_LAYOUT_CHARS || !Array.isArray(screens)) return false;
  if (screens.length < 1 || screens.length > MAX_KEPT_SECTIONS || screens.every((s) => s === null)) return false;
  return screens.every((s) => s === null || (typeof s === 'number' && Number.isInteger(s) && s >= 1));
}

// The kept counts of these bytes, the most recently made last (an entry of one layout, as once
// kept, reads as a list of one).
function keptScreenCounts(store: Store | null, bookKey: string, fingerprint: string): ScreenCounts[] {
  const value = read(store, SCREENS_PREFIX + bookKey) as { fingerprint?: unknown; layouts?: unknown } | null;
  if (!value || typeof value !== 'object' || value.fingerprint !== fingerprint) return [];
  const entries: unknown[] = Array.isArray(value.layouts) ? value.layouts.slice(-KEPT_LAYOUTS) : [value];
  return entries.filter(validScreenCounts);
}

/**
 * The screens of each section of these bytes at one layout (a "width x height" text), kept so that
 * a book reopened at the same size, or shown again at a size it had, has its page count at once.
 * The counts of a few layouts are kept per book.
 */
export function loadScreenCounts(bookKey: string, fingerprint: string, layout: string, store: Store | null = defaultStore()): (number | null)[] | null {
  if (!validKey(bookKey)) return null;
  return keptScreenCounts(store, bookKey, fingerprint).find((entry) => entry.layout === layout)?.screens ?? null;
}

export function saveScreenCounts(
  bookKey: string,
  fingerprint: string,
  layout: string,
  screens: readonly (number | null)[],
  store: Store | null = defaultStore(),
): void {
  const entry = { layout, screens: [...screens] };
  if (!validKey(bookKey) || !validScreenCounts(entry)) return;
  const others = keptScreenCounts(store, bookKey, fingerprint).filter((kept) => kept.layout !== layout);
  write(store, SCREENS_PREFIX + bookKey, { fingerprint, layouts: [...others, entry].slice(-KEPT_LAYOUTS) });
}

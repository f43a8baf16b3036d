// The Archivist's background indexer without React: it loads a book's stored story bible, reads
// pages ahead of the reader in chunks of 50 and batches of 5, merges each batch's extraction and
// stores the archive with the pages handled. `useArchivistIndexer` drives one per opened book.
//
// A page counts as handled only when it was really read (its text, blank or not) and, if it had
// text, its batch was answered with a readable extraction. A `getPageContent` that cannot read a
// page yet (the document is still loading) throws `PageNotReadyError`; such pages, pages whose
// read failed and pages of a batch whose answer could not be read stay pending, so a later run
// over their range sends them again.
//
// Stored archives of one book are read and written in turn, through one chain per book shared by
// every indexer of the page: a save of an indexer whose book has been opened again (a newer
// indexer has begun its load) is dropped, so it can never land after the newer one's saves.

import { invokeCommand } from '../../shell/bridge';
import { cacheSaved, cacheSaveFailed } from '../../shell/cacheSaveFailure';
import { getTranslations } from '../../shell/translations';
import type { AiFailureKind } from '../../services/aiClient';
import { createEmptyArchive, extractIntoArchive, normalizeArchive, type Archive, type ExtractionResult } from '../../services/archivistService';

export const ARCHIVIST_BATCH_PAGES = 5;
export const ARCHIVIST_CHUNK_PAGES = 50;
export const ARCHIVIST_TRIGGER_PAGE = 40;
export const ARCHIVIST_BATCH_DELAY_MS = 1_500;
export const FIRST_CHUNK_DELAY_MS = 2_000;
/** A page is sent only when its trimmed text is longer than this. */
export const MIN_PAGE_TEXT = 20;
/**
 * Written into every stored archive. An archive stored without it whose processed pages gave no
 * entry at all was written while pages of some books (EPUB) were read as blank; its pages are
 * read again.
 */
export const PAGE_TEXT_FORMAT = 2;

/** A run whose pages could not be read yet (the document still loading) is tried again this often. */
export const NOT_READY_RETRY_MS = 2_000;
export const NOT_READY_RETRIES = 30;

/** Waits before the load of the stored archive is tried again after a rejected command. */
export const LOAD_RETRY_DELAYS_MS = [1_000, 2_000, 4_000, 8_000, 16_000, 30_000];

/** Thrown by a `getPageContent` whose document cannot yield page texts yet. */
export class PageNotReadyError extends Error {
  constructor(pageNumber: number) {
    super(`Page ${pageNumber} cannot be read yet`);
    this.name = 'PageNotReadyError';
  }
}

export interface IndexerInputs {
  bookId: string;
  bookTitle: string;
  currentPageNumber: number;
  totalPages: number;
  getPageContent: (pageNumber: number) => Promise<string>;
  aiEnabled: boolean;
  language: string;
}

export interface IndexerState {
  archive: Archive | null;
  isLoadingArchive: boolean;
  runInProgress: boolean;
  statusText: string;
  indexedUpTo: number;
  /** Why the last run left pages unsent, until a run sends again. */
  failure: AiFailureKind | null;
}

export interface IndexerServices {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  extract: (text: string, page: number, archive: Archive, bookTitle: string, language: string) => Promise<ExtractionResult>;
}

const defaultServices: IndexerServices = {
  invoke: (command, args) => invokeCommand(command, args),
  extract: (text, page, archive, bookTitle, language) => extractIntoArchive(text, page, archive, bookTitle, language),
};

export const INITIAL_INDEXER_STATE: IndexerState = Object.freeze({
  archive: null,
  isLoadingArchive: false,
  runInProgress: false,
  statusText: '',
  indexedUpTo: 0,
  failure: null,
});

/** The kind of failure behind a batch error of the Archivist's requests. */
function failureOf(error: unknown): AiFailureKind {
  switch (errorMessage(error)) {
    case 'RATE_LIMITED':
      return 'limit';
    case 'CONNECTION_ERROR':
      return 'connection';
    case 'NOT_AUTHENTICATED':
      return 'signIn';
    case 'EMPTY_ANSWER':
      return 'empty';
    case 'UNREADABLE_ANSWER':
      return 'unreadable';
    default:
      return 'unavailable';
  }
}

function hasEntries(archive: Archive): boolean {
  return [archive.characters, archive.factions, archive.locations, archive.timeline, archive.continuityNotes].some(
    (list) => Array.isArray(list) && list.length > 0,
  );
}

// ---- one chain of stored-archive calls per book ----

interface BookStore {
  chain: Promise<unknown>;
  generation: number;
}
const bookStores = new Map<string, BookStore>();

function bookStore(bookId: string): BookStore {
  let store = bookStores.get(bookId);
  if (!store) {
    store = { chain: Promise.resolve(), generation: 0 };
    bookStores.set(bookId, store);
  }
  return store;
}

function inTurn<T>(bookId: string, call: () => Promise<T>): Promise<T> {
  const store = bookStore(bookId);
  const turn = store.chain.then(call);
  store.chain = turn.catch(() => undefined);
  return turn;
}

function isPage(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value > 0;
}

function errorMessage(error: unknown): string | undefined {
  return error instanceof Error ? error.message : undefined;
}

export class ArchivistIndexer {
  private inputs: IndexerInputs;
  private readonly services: IndexerServices;
  private state: IndexerState = INITIAL_INDEXER_STATE;
  private readonly listeners = new Set<() => void>();

  private generation = 0;
  private started = false;
  private disposed = false;
  private runInProgress = false;
  private stopRequested = false;
  private highestChunkStart = 0;
  private processedPages = new Set<number>();

  private firstChunkTimer: ReturnType<typeof setTimeout> | undefined;
  private notReadyTimer: ReturnType<typeof setTimeout> | undefined;
  private notReadyRetries = 0;
  private loadRetryTimer: ReturnType<typeof setTimeout> | undefined;
  private loadAttempts = 0;
  private endPause: (() => void) | undefined;
  private markLoaded!: () => void;
  private readonly loaded = new Promise<void>((resolve) => (this.markLoaded = resolve));

  constructor(inputs: IndexerInputs, services: IndexerServices = defaultServices) {
    this.inputs = { ...inputs };
    this.services = services;
  }

  /** The book this indexer belongs to. */
  get bookId(): string {
    return this.inputs.bookId;
  }

  readonly getState = (): IndexerState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<IndexerState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  /** Begins the load and evaluates both triggers for the inputs given at creation. */
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    if (this.inputs.bookId) {
      this.generation = ++bookStore(this.inputs.bookId).generation;
      void this.load();
    }
    this.evaluateFirstChunk();
    this.evaluateNextChunk();
  }

  /** New inputs; the book id is fixed for the life of an indexer (a new book gets a new one). */
  update(next: IndexerInputs): void {
    if (this.disposed) return;
    const previous = this.inputs;
    this.inputs = { ...next, bookId: previous.bookId };
    if (!this.started) return;
    const settingsOrCount = previous.aiEnabled !== next.aiEnabled || previous.totalPages !== next.totalPages;
    if (settingsOrCount) this.evaluateFirstChunk();
    if (settingsOrCount || previous.currentPageNumber !== next.currentPageNumber) this.evaluateNextChunk();
  }

  /** Stops for good: no run starts, a run in progress ends after the batch in flight. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopRequested = true;
    clearTimeout(this.firstChunkTimer);
    clearTimeout(this.loadRetryTimer);
    clearTimeout(this.notReadyTimer);
    this.endPause?.();
    this.listeners.clear();
  }

  // ---- loading ----

  private async load(): Promise<void> {
    const { bookId } = this.inputs;
    this.loadAttempts += 1;
    this.set({ isLoadingArchive: true });
    let stored: unknown;
    try {
      stored = await inTurn(bookId, () => this.services.invoke('get_archivist_cache', { bookId }));
    } catch (error) {
      if (this.disposed) return;
      console.error('Archivist: Failed to load:', error);
      // Proceeding now would let the first save replace a story bible that could not be read.
      const delay = LOAD_RETRY_DELAYS_MS[Math.min(this.loadAttempts, LOAD_RETRY_DELAYS_MS.length) - 1];
      this.loadRetryTimer = setTimeout(() => void this.load(), delay);
      this.set({ isLoadingArchive: false });
      return;
    }
    if (this.disposed) return;
    const change: Partial<IndexerState> = { isLoadingArchive: false };
    if (typeof stored === 'string' && stored !== '') {
      let parsed: unknown;
      try {
        parsed = JSON.parse(stored);
        if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error('the stored archive is not an object');
      } catch (error) {
        console.error('Archivist: Failed to load:', error);
        parsed = undefined;
      }
      if (parsed) {
        const loadedArchive = normalizeArchive(parsed, bookId);
        change.archive = loadedArchive;
        const pages = (parsed as { processedPages?: unknown }).processedPages;
        const format = (parsed as { pageTextFormat?: unknown }).pageTextFormat;
        if (Array.isArray(pages) && pages.length > 0 && format !== PAGE_TEXT_FORMAT && !hasEntries(loadedArchive)) {
          console.log('Archivist: The stored pages gave no entry; they are read again');
        } else if (Array.isArray(pages)) {
          this.processedPages = new Set(pages.filter(isPage));
          const highest = this.highestProcessed();
          change.indexedUpTo = highest;
          this.highestChunkStart = Math.floor(highest / ARCHIVIST_CHUNK_PAGES) * ARCHIVIST_CHUNK_PAGES + 1;
        }
      }
    }
    this.set(change);
    this.markLoaded();
  }

  private async save(archive: Archive): Promise<void> {
    const { bookId } = this.inputs;
    const { characters, factions, locations, timeline, continuityNotes, lastUpdatedPage, lastUpdatedAt } = archive;
    const rest: Record<string, unknown> = { ...archive };
    for (const key of [
      'bookId',
      'characters',
      'factions',
      'locations',
      'timeline',
      'continuityNotes',
      'lastUpdatedPage',
      'lastUpdatedAt',
      'processedPages',
      'indexedUpTo',
      'pageTextFormat',
    ]) {
      delete rest[key];
    }
    const stored = {
      bookId,
      characters,
      factions,
      locations,
      timeline,
      continuityNotes,
      lastUpdatedPage,
      lastUpdatedAt,
      ...rest,
      processedPages: [...this.processedPages],
      indexedUpTo: this.highestProcessed(),
      pageTextFormat: PAGE_TEXT_FORMAT,
    };
    if (bookStore(bookId).generation !== this.generation) {
      console.log('Archivist: The book was opened again; this save is left to the newer panel');
      return;
    }
    try {
      const archiveJson = JSON.stringify(stored);
      await inTurn(bookId, () => this.services.invoke('save_archivist_cache', { bookId, archiveJson }));
      cacheSaved('archive');
    } catch (error) {
      // The index stays in this indexer, and its next save stores all of it.
      cacheSaveFailed('archive', error, this.inputs.language);
    }
  }

  private highestProcessed(): number {
    let highest = 0;
    for (const page of this.processedPages) if (page > highest) highest = page;
    return highest;
  }

  /**
   * Sends again the pages of the chunks requested so far that a failure left unsent (the panel
   * asks for this when it is opened or the reader asks to try again).
   */
  retry(): void {
    const { aiEnabled, totalPages } = this.inputs;
    if (this.disposed || !this.started || !aiEnabled || this.runInProgress || this.state.failure === null || !(totalPages > 0)) return;
    const last = Math.min(Math.max(this.highestChunkStart, 1) + ARCHIVIST_CHUNK_PAGES - 1, Math.floor(totalPages));
    void this.indexPageRange(1, last);
  }

  // ---- triggers ----

  private evaluateFirstChunk(): void {
    clearTimeout(this.firstChunkTimer);
    this.firstChunkTimer = undefined;
    const { bookId, aiEnabled, totalPages } = this.inputs;
    if (this.disposed || !bookId || !aiEnabled || !(totalPages > 0) || this.runInProgress || this.highestChunkStart > 0) return;
    this.firstChunkTimer = setTimeout(() => {
      this.firstChunkTimer = undefined;
      if (this.disposed || this.runInProgress) return;
      const last = Math.min(ARCHIVIST_CHUNK_PAGES, Math.floor(this.inputs.totalPages));
      console.log(`Archivist: Starting first chunk (pages 1-${last})...`);
      this.highestChunkStart = 1;
      void this.indexPageRange(1, last);
    }, FIRST_CHUNK_DELAY_MS);
  }

  private evaluateNextChunk(): void {
    const { aiEnabled, totalPages, currentPageNumber: p } = this.inputs;
    if (this.disposed || !aiEnabled || this.runInProgress || !(totalPages > 0) || !isPage(p)) return;
    const chunk = Math.floor((p - 1) / ARCHIVIST_CHUNK_PAGES);
    const position = ((p - 1) % ARCHIVIST_CHUNK_PAGES) + 1;
    const next = (chunk + 1) * ARCHIVIST_CHUNK_PAGES + 1;
    if (position < ARCHIVIST_TRIGGER_PAGE || next > totalPages || this.highestChunkStart >= next) return;
    const last = Math.min(next + ARCHIVIST_CHUNK_PAGES - 1, Math.floor(totalPages));
    console.log(`Archivist: User at page ${p}, triggering next chunk (${next}-${last})`);
    this.highestChunkStart = next;
    void this.indexPageRange(next, last);
  }

  // ---- a run ----

  private pause(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.endPause = undefined;
        resolve();
      }, ms);
      this.endPause = () => {
        clearTimeout(timer);
        this.endPause = undefined;
        resolve();
      };
    });
  }

  /**
   * Ends the run after a failed batch: the batches after it would meet the same service, so the
   * reader is told at once (with a way to try again) instead of after every batch of the chunk.
   */
  private stopAtFailure(failure: AiFailureKind): void {
    this.stopRequested = true;
    this.set({ statusText: failure === 'limit' ? 'Daily limit reached' : '', failure });
  }

  /** One run over pages first to last (1-based, inclusive); waits for the stored archive. */
  async indexPageRange(first: number, last: number): Promise<void> {
    await this.loaded;
    if (this.disposed) return;
    if (this.runInProgress) {
      console.log('Archivist: Already running, skip');
      return;
    }
    const pending: number[] = [];
    for (let page = first; page <= last; page++) if (!this.processedPages.has(page)) pending.push(page);
    if (pending.length === 0) {
      console.log(`Archivist: Pages ${first}-${last} already indexed`);
      return;
    }
    this.runInProgress = true;
    this.stopRequested = false;
    console.log(`Archivist: Processing ${pending.length} pages (${first}-${last})`);
    const { bookId, bookTitle, language } = this.inputs;
    const indexing = getTranslations(language).archivist.indexing;
    let working = this.state.archive ?? createEmptyArchive(bookId);
    this.set({ runInProgress: true, failure: null });

    let notReady = false;
    const batches: number[][] = [];
    for (let i = 0; i < pending.length; i += ARCHIVIST_BATCH_PAGES) batches.push(pending.slice(i, i + ARCHIVIST_BATCH_PAGES));

    for (let index = 0; index < batches.length && !this.stopRequested; index++) {
      const batch = batches[index];
      const label = `${batch[0]}-${batch[batch.length - 1]}`;
      this.set({ statusText: indexing.replace('{range}', label) });

      const read: number[] = [];
      const parts: string[] = [];
      for (const page of batch) {
        try {
          const text: unknown = await this.inputs.getPageContent(page);
          if (typeof text !== 'string') throw new TypeError(`the page text is a ${typeof text}, not a text`);
          read.push(page);
          if (text.trim().length > MIN_PAGE_TEXT) parts.push(`[PAGE ${page}]\n${text}`);
        } catch (error) {
          if (error instanceof PageNotReadyError) notReady = true;
          console.warn(`Archivist: Page ${page} error:`, error);
        }
      }

      if (parts.length === 0) {
        for (const page of read) this.processedPages.add(page);
        this.set({ indexedUpTo: this.highestProcessed() });
      } else {
        try {
          const result = await this.services.extract(parts.join('\n\n---\n\n'), batch[batch.length - 1], working, bookTitle, language);
          if (result.answered) {
            working = { ...result.archive, bookId };
            for (const page of read) this.processedPages.add(page);
            this.set({ archive: working, indexedUpTo: this.highestProcessed() });
            await this.save(working);
            console.log(`Archivist: Batch ${label} done. Total: ${this.processedPages.size} pages.`);
          } else {
            console.error('Archivist: Batch error:', new Error(`the answer for pages ${label} could not be read`));
            this.stopAtFailure('unreadable');
            break;
          }
        } catch (error) {
          if (errorMessage(error) === 'RATE_LIMITED') console.log('Archivist: Rate limited! Pausing indexing.');
          else console.error('Archivist: Batch error:', error);
          this.stopAtFailure(failureOf(error));
          break;
        }
      }

      if (index < batches.length - 1 && !this.stopRequested) await this.pause(ARCHIVIST_BATCH_DELAY_MS);
    }

    if (!this.stopRequested) {
      await this.save(working);
      const highest = this.highestProcessed();
      this.set({ indexedUpTo: highest });
      console.log(`Archivist: Chunk complete. Indexed up to page ${highest}`);
    }
    this.runInProgress = false;
    this.set({ runInProgress: false });
    // Pages the document could not give yet are read again shortly, a bounded number of times.
    if (notReady && !this.stopRequested && !this.disposed && this.notReadyRetries < NOT_READY_RETRIES) {
      this.notReadyRetries += 1;
      clearTimeout(this.notReadyTimer);
      this.notReadyTimer = setTimeout(() => {
        this.notReadyTimer = undefined;
        if (!this.disposed && this.inputs.aiEnabled) void this.indexPageRange(first, last);
      }, NOT_READY_RETRY_MS);
    }
  }
}

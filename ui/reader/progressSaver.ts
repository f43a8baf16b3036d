// Holds back reading-progress writes until the page has been still for a while, and keeps at
// most one write in flight. The values sent are always the newest ones, read when a write starts.
// A write that fails (a full or read-only disk) is tried again until one succeeds, also after the
// book has closed, and the reader is told once per failing spell.

import { plainFailureReason } from '../shell/failureReason';

export interface ProgressValues {
  currentPage: number;
  totalPages: number;
}

export type SendProgress = (values: ProgressValues) => Promise<unknown>;

export const PROGRESS_SAVE_DELAY_MS = 1000;
export const PROGRESS_RETRY_MS = 5000;

/** What the reader is told when a place could not be saved. */
export function progressFailureMessage(error: unknown): string {
  return `Your place could not be saved: ${plainFailureReason(error)}. It is kept and will be saved as soon as it can be.`;
}

type FailureListener = (message: string) => void;
const failureListeners = new Set<FailureListener>();

/** Hears every first failure of a failing spell; returns the unsubscribe. */
export function onProgressSaveFailure(listener: FailureListener): () => void {
  failureListeners.add(listener);
  return () => {
    failureListeners.delete(listener);
  };
}

// The newest saver of each book, and the places whose last save failed.
const newestSaver = new Map<string, ProgressSaver>();
const unsaved = new Map<string, ProgressValues>();

// Each place not yet stored is also kept in the page's local storage, which outlives the page's
// process: a page started again after its process ended still knows where the reader was.
const KEPT_PREFIX = 'lectern-place:';

function keep(key: string, values: ProgressValues | null): void {
  try {
    if (values) localStorage.setItem(KEPT_PREFIX + key, JSON.stringify(values));
    else localStorage.removeItem(KEPT_PREFIX + key);
  } catch {
    // No storage (or it is full): the place is still kept in memory.
  }
}

function kept(key: string): ProgressValues | undefined {
  try {
    const text = localStorage.getItem(KEPT_PREFIX + key);
    if (text === null || text.length > 100) return undefined;
    const value = JSON.parse(text) as Partial<ProgressValues> | null;
    const page = value?.currentPage;
    const total = value?.totalPages;
    if (!Number.isSafeInteger(page) || !Number.isSafeInteger(total) || (page as number) < 0 || (total as number) < 0) return undefined;
    return { currentPage: page as number, totalPages: total as number };
  } catch {
    return undefined;
  }
}

/** The place of a book that has not been saved yet (its save failed, or the page ended first), if any. */
export function unsavedProgress(key: string): ProgressValues | undefined {
  return unsaved.get(key) ?? (newestSaver.has(key) ? undefined : kept(key));
}

/**
 * Saves the kept places of these books that no saver of this page is looking after (left by a
 * page whose process ended): each is sent once, and tried again like any failed save.
 */
export function saveKeptPlaces(keys: readonly string[], send: (key: string, values: ProgressValues) => Promise<unknown>): void {
  for (const key of keys) {
    if (newestSaver.has(key)) continue;
    const place = kept(key);
    if (!place) continue;
    const saver = new ProgressSaver((values) => send(key, values), place, PROGRESS_SAVE_DELAY_MS, key);
    saver.dispose();
  }
}

export class ProgressSaver {
  private latest: ProgressValues;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight: Promise<void> | null = null;
  private disposed = false;

  constructor(
    private readonly send: SendProgress,
    initial: ProgressValues,
    private readonly delayMs = PROGRESS_SAVE_DELAY_MS,
    /** The book's id: a newer saver of the same book takes over from this one. */
    private readonly key: string | null = null,
    private readonly retryMs = PROGRESS_RETRY_MS,
  ) {
    this.latest = { ...initial };
    if (key !== null) newestSaver.set(key, this);
  }

  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private failing = false;

  private superseded(): boolean {
    return this.key !== null && newestSaver.get(this.key) !== this;
  }

  get saving(): boolean {
    return this.inFlight !== null;
  }

  /** Brings the copies up to date; a change restarts the timer. */
  update(values: ProgressValues): void {
    const changed = values.currentPage !== this.latest.currentPage || values.totalPages !== this.latest.totalPages;
    this.latest = { ...values };
    if (changed && this.key !== null && !this.halted) keep(this.key, this.latest);
    if (changed) this.schedule();
  }

  /** (Re)starts the one timer; when it fires the progress is saved. */
  schedule(): void {
    if (this.disposed) return;
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.saveProgress();
    }, this.delayMs);
  }

  /** Saves the newest values unless a save is already in flight (then nothing happens). */
  saveProgress(): Promise<void> {
    if (this.inFlight) return Promise.resolve();
    return this.startSave();
  }

  /**
   * Saves for closing the book: the timer is dropped and, when a save is in flight, the newest
   * values are sent once it has finished, so a page turned during that save is not lost.
   */
  async flush(): Promise<void> {
    this.cancelTimer();
    while (this.inFlight) await this.inFlight;
    await this.startSave();
  }

  /**
   * The screen is going away: cancel the timer and save once more. When a save is in flight the
   * newest values follow it if they differ from what it sent.
   */
  dispose(): void {
    this.cancelTimer();
    this.disposed = true;
    if (!this.inFlight) {
      void this.startSave();
      return;
    }
    const sentBefore = this.lastStarted;
    void this.inFlight.then(() => {
      if (this.inFlight) return;
      if (sentBefore && sameValues(sentBefore, this.latest)) return;
      void this.startSave();
    });
  }

  /**
   * The book could not be shown: nothing more is saved (not on a timer, not on closing), so the
   * stored position stays as it was.
   */
  halt(): void {
    this.cancelTimer();
    this.cancelRetry();
    this.disposed = true;
    this.halted = true;
  }

  private halted = false;

  private lastStarted: ProgressValues | null = null;

  private startSave(): Promise<void> {
    if (this.halted || this.superseded()) return Promise.resolve();
    this.cancelRetry();
    const values = { ...this.latest };
    this.lastStarted = values;
    const run: Promise<void> = Promise.resolve()
      .then(() => this.send(values))
      .then(
        () => {
          this.failing = false;
          if (this.key !== null && !this.superseded()) {
            // Saved, unless a newer place is still waiting behind this save.
            if (sameValues(values, this.latest)) {
              unsaved.delete(this.key);
              keep(this.key, null);
              if (this.disposed) newestSaver.delete(this.key);
            }
          }
        },
        (error: unknown) => {
          console.error('Failed to update progress:', error);
          if (this.superseded()) return;
          if (this.key !== null) unsaved.set(this.key, { ...this.latest });
          if (!this.failing) {
            this.failing = true;
            const message = progressFailureMessage(error);
            for (const listener of failureListeners) listener(message);
          }
          this.retryTimer = setTimeout(() => {
            this.retryTimer = null;
            if (!this.inFlight) void this.startSave();
          }, this.retryMs);
        },
      )
      .finally(() => {
        if (this.inFlight === run) this.inFlight = null;
      });
    this.inFlight = run;
    return run;
  }

  private cancelRetry(): void {
    if (this.retryTimer !== null) {
      clearTimeout(this.retryTimer);
      this.retryTimer = null;
    }
  }

  private cancelTimer(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
  }
}

function sameValues(a: ProgressValues, b: ProgressValues): boolean {
  return a.currentPage === b.currentPage && a.totalPages === b.totalPages;
}

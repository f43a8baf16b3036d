// Holds back reading-progress writes until the page has been still for a while, and keeps at
// most one write in flight. The values sent are always the newest ones, read when a write starts.

export interface ProgressValues {
  currentPage: number;
  totalPages: number;
}

export type SendProgress = (values: ProgressValues) => Promise<unknown>;

export const PROGRESS_SAVE_DELAY_MS = 1000;

export class ProgressSaver {
  private latest: ProgressValues;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight: Promise<void> | null = null;
  private disposed = false;

  constructor(
    private readonly send: SendProgress,
    initial: ProgressValues,
    private readonly delayMs = PROGRESS_SAVE_DELAY_MS,
  ) {
    this.latest = { ...initial };
  }

  get saving(): boolean {
    return this.inFlight !== null;
  }

  /** Brings the copies up to date; a change restarts the timer. */
  update(values: ProgressValues): void {
    const changed = values.currentPage !== this.latest.currentPage || values.totalPages !== this.latest.totalPages;
    this.latest = { ...values };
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
    this.disposed = true;
    this.halted = true;
  }

  private halted = false;

  private lastStarted: ProgressValues | null = null;

  private startSave(): Promise<void> {
    if (this.halted) return Promise.resolve();
    const values = { ...this.latest };
    this.lastStarted = values;
    const run: Promise<void> = Promise.resolve()
      .then(() => this.send(values))
      .then(
        () => undefined,
        (error: unknown) => {
          console.error('Failed to update progress:', error);
        },
      )
      .finally(() => {
        if (this.inFlight === run) this.inFlight = null;
      });
    this.inFlight = run;
    return run;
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

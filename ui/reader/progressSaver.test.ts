import {
  onProgressSaveFailure,
  PROGRESS_RETRY_MS,
  PROGRESS_SAVE_DELAY_MS,
  ProgressSaver,
  saveKeptPlaces,
  unsavedProgress,
  type ProgressValues,
} from './progressSaver';

interface Call {
  values: ProgressValues;
  resolve: () => void;
  reject: (error: unknown) => void;
}

function fakeBridge() {
  const calls: Call[] = [];
  const send = vi.fn(
    (values: ProgressValues) =>
      new Promise<void>((resolve, reject) => {
        calls.push({ values, resolve, reject });
      }),
  );
  return { calls, send };
}

const flushMicrotasks = () => vi.advanceTimersByTimeAsync(0);

describe('ProgressSaver', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('saves once, one second after opening, with the opening values', async () => {
    const { calls, send } = fakeBridge();
    const saver = new ProgressSaver(send, { currentPage: 0, totalPages: 1 });
    saver.schedule();
    await vi.advanceTimersByTimeAsync(999);
    expect(send).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.values)).toEqual([{ currentPage: 0, totalPages: 1 }]);
  });

  test('a burst of page turns costs one request one second after the last turn, with the newest page', async () => {
    const { calls, send } = fakeBridge();
    const saver = new ProgressSaver(send, { currentPage: 0, totalPages: 10 });
    saver.schedule();
    for (const page of [1, 2, 3]) {
      saver.update({ currentPage: page, totalPages: 10 });
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(send).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(800);
    expect(calls.map((c) => c.values)).toEqual([{ currentPage: 3, totalPages: 10 }]);
  });

  test('a timer firing while a save is in flight sends nothing more', async () => {
    const { calls, send } = fakeBridge();
    const saver = new ProgressSaver(send, { currentPage: 0, totalPages: 10 });
    saver.schedule();
    await vi.advanceTimersByTimeAsync(1000);
    saver.update({ currentPage: 4, totalPages: 10 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1);
    expect(saver.saving).toBe(true);
  });

  test('closing during an in-flight save sends the newest page once that save has finished', async () => {
    const { calls, send } = fakeBridge();
    const saver = new ProgressSaver(send, { currentPage: 2, totalPages: 10 });
    saver.schedule();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1);
    saver.update({ currentPage: 7, totalPages: 10 });
    let closed = false;
    const closing = saver.flush().then(() => {
      closed = true;
    });
    await flushMicrotasks();
    expect(calls).toHaveLength(1);
    expect(closed).toBe(false);
    calls[0].resolve();
    await flushMicrotasks();
    expect(calls.map((c) => c.values)).toEqual([
      { currentPage: 2, totalPages: 10 },
      { currentPage: 7, totalPages: 10 },
    ]);
    expect(closed).toBe(false);
    calls[1].resolve();
    await closing;
    expect(closed).toBe(true);
  });

  test('closing then removal saves twice with the same values and cancels the timer', async () => {
    const { calls, send } = fakeBridge();
    const saver = new ProgressSaver(send, { currentPage: 5, totalPages: 12 });
    saver.schedule();
    saver.update({ currentPage: 6, totalPages: 12 });
    const closing = saver.flush();
    await flushMicrotasks();
    calls[0].resolve();
    await closing;
    saver.dispose();
    await flushMicrotasks();
    calls[1].resolve();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.map((c) => c.values)).toEqual([
      { currentPage: 6, totalPages: 12 },
      { currentPage: 6, totalPages: 12 },
    ]);
  });

  test('removal while a save is in flight sends newer values after it, and nothing when they are unchanged', async () => {
    const { calls, send } = fakeBridge();
    const saver = new ProgressSaver(send, { currentPage: 1, totalPages: 5 });
    saver.schedule();
    await vi.advanceTimersByTimeAsync(1000);
    saver.update({ currentPage: 3, totalPages: 5 });
    saver.dispose();
    calls[0].resolve();
    await flushMicrotasks();
    expect(calls.map((c) => c.values.currentPage)).toEqual([1, 3]);

    const other = fakeBridge();
    const unchanged = new ProgressSaver(other.send, { currentPage: 1, totalPages: 5 });
    unchanged.schedule();
    await vi.advanceTimersByTimeAsync(1000);
    unchanged.dispose();
    other.calls[0].resolve();
    await flushMicrotasks();
    expect(other.calls).toHaveLength(1);
  });

  test('a rejected save is logged and the next change saves again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { calls, send } = fakeBridge();
    const saver = new ProgressSaver(send, { currentPage: 0, totalPages: 3 });
    saver.schedule();
    await vi.advanceTimersByTimeAsync(1000);
    calls[0].reject('database is locked');
    await flushMicrotasks();
    expect(error).toHaveBeenCalledWith('Failed to update progress:', 'database is locked');
    saver.update({ currentPage: 1, totalPages: 3 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
    error.mockRestore();
  });

  test('a full disk: the reader is told once, the newest place is kept and saved as soon as it can be, after closing too', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const told: string[] = [];
    const stop = onProgressSaveFailure((message) => told.push(message));
    const { calls, send } = fakeBridge();
    const saver = new ProgressSaver(send, { currentPage: 2, totalPages: 9 }, PROGRESS_SAVE_DELAY_MS, 'full-disk');
    saver.update({ currentPage: 3, totalPages: 9 });
    await vi.advanceTimersByTimeAsync(PROGRESS_SAVE_DELAY_MS);
    calls[0].reject('database or disk is full');
    await flushMicrotasks();
    expect(told).toEqual(['Your place could not be saved: the disk is full. It is kept and will be saved as soon as it can be.']);
    expect(unsavedProgress('full-disk')).toEqual({ currentPage: 3, totalPages: 9 });

    // Turning on and closing while the disk stays full: still one word to the reader.
    saver.update({ currentPage: 4, totalPages: 9 });
    await vi.advanceTimersByTimeAsync(PROGRESS_SAVE_DELAY_MS);
    calls[1].reject('database or disk is full');
    await flushMicrotasks();
    saver.dispose();
    await flushMicrotasks();
    calls[2].reject('database or disk is full');
    await flushMicrotasks();
    expect(told).toHaveLength(1);
    expect(unsavedProgress('full-disk')).toEqual({ currentPage: 4, totalPages: 9 });

    // Space is freed: the next try stores the newest place, and nothing more is sent after it.
    await vi.advanceTimersByTimeAsync(PROGRESS_RETRY_MS);
    expect(calls[3].values).toEqual({ currentPage: 4, totalPages: 9 });
    calls[3].resolve();
    await flushMicrotasks();
    expect(unsavedProgress('full-disk')).toBeUndefined();
    await vi.advanceTimersByTimeAsync(PROGRESS_RETRY_MS * 3);
    expect(calls).toHaveLength(4);
    stop();
    vi.mocked(console.error).mockRestore();
  });

  test('a newer opening of the same book takes over: the older saver stops retrying its older place', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const older = fakeBridge();
    const first = new ProgressSaver(older.send, { currentPage: 1, totalPages: 5 }, PROGRESS_SAVE_DELAY_MS, 'reopened');
    first.dispose();
    await flushMicrotasks();
    older.calls[0].reject('database or disk is full');
    await flushMicrotasks();
    const newer = fakeBridge();
    const second = new ProgressSaver(newer.send, { currentPage: 3, totalPages: 5 }, PROGRESS_SAVE_DELAY_MS, 'reopened');
    second.schedule();
    await vi.advanceTimersByTimeAsync(PROGRESS_RETRY_MS * 2);
    expect(older.calls).toHaveLength(1);
    expect(newer.calls.map((c) => c.values)).toEqual([{ currentPage: 3, totalPages: 5 }]);
    vi.mocked(console.error).mockRestore();
  });
});

describe('places kept across the end of the page', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  test('a turned page is kept in local storage until it is saved, and a later page saves what was kept', async () => {
    const { calls, send } = fakeBridge();
    const saver = new ProgressSaver(send, { currentPage: 0, totalPages: 7 }, PROGRESS_SAVE_DELAY_MS, 'kept-book');
    saver.update({ currentPage: 5, totalPages: 7 });
    expect(JSON.parse(localStorage.getItem('lectern-place:kept-book') ?? 'null')).toEqual({ currentPage: 5, totalPages: 7 });
    await vi.advanceTimersByTimeAsync(PROGRESS_SAVE_DELAY_MS);
    calls[0].resolve();
    await flushMicrotasks();
    expect(localStorage.getItem('lectern-place:kept-book')).toBeNull();

    // The page ends before its save: what a fresh page finds, shows and saves.
    localStorage.setItem('lectern-place:left-book', JSON.stringify({ currentPage: 3, totalPages: 9 }));
    localStorage.setItem('lectern-place:bad-book', '{"currentPage":-1,"totalPages":"x"}');
    expect(unsavedProgress('left-book')).toEqual({ currentPage: 3, totalPages: 9 });
    expect(unsavedProgress('bad-book')).toBeUndefined();
    const sent: [string, ProgressValues][] = [];
    saveKeptPlaces(['left-book', 'bad-book', 'other'], async (key, values) => {
      sent.push([key, values]);
    });
    await flushMicrotasks();
    expect(sent).toEqual([['left-book', { currentPage: 3, totalPages: 9 }]]);
    expect(localStorage.getItem('lectern-place:left-book')).toBeNull();
  });
});

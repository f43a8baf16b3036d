import { FrameRateLimiter } from './frameRateLimiter';

// A frame scheduler under the test's control: frames run only when `frame(t)` is called.
function fakeScheduler() {
  let queue: Array<{ id: number; callback: FrameRequestCallback }> = [];
  let nextId = 1;
  const schedule = vi.fn((callback: FrameRequestCallback) => {
    const id = nextId++;
    queue.push({ id, callback });
    return id;
  });
  const frame = (timestamp: number) => {
    const due = queue;
    queue = [];
    for (const entry of due) entry.callback(timestamp);
  };
  return { schedule, frame, pending: () => queue.length };
}

const INTERVAL = 1000 / 60;

describe('FrameRateLimiter', () => {
  let scheduler: ReturnType<typeof fakeScheduler>;
  let now: number;

  beforeEach(() => {
    scheduler = fakeScheduler();
    delete window.originalRequestAnimationFrame;
    window.requestAnimationFrame = scheduler.schedule as unknown as typeof window.requestAnimationFrame;
    now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  test('120 at start leaves the browser scheduler and saves nothing', () => {
    FrameRateLimiter(120);
    expect(window.requestAnimationFrame).toBe(scheduler.schedule);
    expect(window.originalRequestAnimationFrame).toBeUndefined();
  });

  test('runs a callback only after more than one interval, keeping the mark on the grid', () => {
    FrameRateLimiter(60);
    expect(window.requestAnimationFrame).not.toBe(scheduler.schedule);
    const callback = vi.fn();
    const id = window.requestAnimationFrame(callback);
    expect(id).toBe(1);

    scheduler.frame(INTERVAL); // exactly one interval: not yet
    expect(callback).not.toHaveBeenCalled();
    scheduler.frame(30); // runs; mark moves to one interval, not to 30
    expect(callback).toHaveBeenCalledWith(30);

    window.requestAnimationFrame(callback);
    scheduler.frame(34); // 34 - 16.67 > 16.67: catch-up on the grid
    expect(callback).toHaveBeenCalledTimes(2);
  });

  test('defers the second of two callbacks in the same frame', () => {
    FrameRateLimiter(60);
    const first = vi.fn();
    const second = vi.fn();
    window.requestAnimationFrame(first);
    window.requestAnimationFrame(second);
    scheduler.frame(25);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
    expect(scheduler.pending()).toBe(1);
    scheduler.frame(40);
    expect(second).toHaveBeenCalledWith(40);
  });

  test('60, 120, 60: the new wrapper wraps the browser scheduler with a fresh mark', () => {
    FrameRateLimiter(60);
    FrameRateLimiter(120);
    expect(window.requestAnimationFrame).toBe(scheduler.schedule);
    now = 1000;
    FrameRateLimiter(60);
    expect(window.originalRequestAnimationFrame).toBe(scheduler.schedule);
    const callback = vi.fn();
    window.requestAnimationFrame(callback);
    expect(scheduler.schedule).toHaveBeenCalledTimes(1); // straight to the browser, not through a wrapper chain
    scheduler.frame(1010); // less than one interval after the fresh mark
    expect(callback).not.toHaveBeenCalled();
    scheduler.frame(1020);
    expect(callback).toHaveBeenCalledWith(1020);
  });
});

import { afterEach, describe, expect, test, vi } from 'vitest';
import { withinTime } from './withinTime';

describe('withinTime', () => {
  afterEach(() => vi.useRealTimers());

  test('a promise that never settles fails with the message once the time is up, not before', async () => {
    vi.useFakeTimers();
    const bounded = withinTime(new Promise(() => undefined), 1_000, 'Look-up: no answer within 1 s');
    const failure = bounded.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(999);
    expect(await Promise.race([failure, 'pending'])).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(await failure).toEqual(new Error('Look-up: no answer within 1 s'));
  });

  test.each([
    ['an answer', () => Promise.resolve('ok'), { value: 'ok' }],
    ['a failure', () => Promise.reject(new Error('refused')), { error: new Error('refused') }],
  ])('%s in time is passed on and its timer cleared', async (_name, settle, expected) => {
    vi.useFakeTimers();
    const settled = await withinTime(settle(), 1_000, 'late').then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    expect(settled).toEqual(expected);
    expect(vi.getTimerCount()).toBe(0);
  });
});

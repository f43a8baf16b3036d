import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/authClient', () => ({ authClient: { from: vi.fn() } }));

import { authClient } from '../shell/authClient';
import { fetchProfile, formatBytes, quotaForTier, usagePercent } from './profile';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1 MB'],
    [262_144_000, '250 MB'],
    [524_288_000, '500 MB'],
    [10_737_418_240, '10 GB'],
    [53_687_091_200, '50 GB'],
    [1.234 * 1024 ** 4, '1.23 TB'],
    [2 * 1024 ** 5, '2048 TB'],
    [0.5, '0.5 B'],
    [-1536, '-1.5 KB'],
    ['2048', '2 KB'],
  ])('%s gives %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([[undefined], [null], [NaN], [Infinity], ['lots'], [''], [{}]])('a missing or non-numeric size %s gives 0 B', (value) => {
    expect(formatBytes(value)).toBe('0 B');
  });
});

describe('quota figures', () => {
  it.each([
    ['plovet', 10_737_418_240, '10 GB'],
    ['gristane', 53_687_091_200, '50 GB'],
    ['Plovet', 524_288_000, '500 MB'],
    ['free', 524_288_000, '500 MB'],
    ['', 524_288_000, '500 MB'],
    [null, 524_288_000, '500 MB'],
    [undefined, 524_288_000, '500 MB'],
  ])('tier %j has a quota of %d bytes (%s)', (tier, bytes, text) => {
    expect(quotaForTier(tier)).toBe(bytes);
    expect(formatBytes(quotaForTier(tier))).toBe(text);
  });

  it.each([
    ['free', 262_144_000, '50.0'],
    ['plovet', 0, '0.0'],
    ['gristane', 6_710_886_400, '12.5'],
    ['free', 1_048_576_000, '200.0'],
    ['free', null, '0.0'],
  ])('tier %s with %s bytes stored uses %s%%', (tier, used, percent) => {
    expect(usagePercent({ tier, storage_used: used }).toFixed(1)).toBe(percent);
  });
});

describe('fetchProfile', () => {
  const from = vi.mocked(authClient.from);
  function replyWith(reply: unknown) {
    const single = vi.fn().mockImplementation(() => (reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply)));
    const eq = vi.fn(() => ({ single }));
    const select = vi.fn(() => ({ eq }));
    from.mockReturnValue({ select } as never);
    return { select, eq, single };
  }

  beforeEach(() => from.mockReset());

  it('reads tier and storage_used of the user row', async () => {
    const { select, eq } = replyWith({ data: { tier: 'plovet', storage_used: 2048 }, error: null });
    await expect(fetchProfile('user-1')).resolves.toEqual({ tier: 'plovet', storage_used: 2048 });
    expect(from).toHaveBeenCalledWith('profiles');
    expect(select).toHaveBeenCalledWith('tier, storage_used');
    expect(eq).toHaveBeenCalledWith('id', 'user-1');
  });

  it('turns a missing usage into 0', async () => {
    replyWith({ data: { tier: 'free', storage_used: null }, error: null });
    await expect(fetchProfile('u')).resolves.toEqual({ tier: 'free', storage_used: 0 });
  });

  it.each([
    ['no row', { data: null, error: { message: 'JSON object requested, multiple (or no) rows returned' } }],
    ['a thrown failure', new Error('network down')],
  ])('gives null for %s', async (_name, reply) => {
    replyWith(reply);
    await expect(fetchProfile('u')).resolves.toBeNull();
  });
});

// The signed-in user's plan and vault usage, and the size texts shown beside them.
import { authClient } from '../shell/authClient';

/** The user's row of the hosted table `profiles`. */
export interface Profile {
  tier: string | null;
  storage_used: number | null;
}

const GIB = 1024 * 1024 * 1024;
const MIB = 1024 * 1024;

/** Vault quota in bytes of a plan; unknown, empty or missing plans get the free 500 MB. */
export function quotaForTier(tier: string | null | undefined): number {
  if (tier === 'plovet') return 10 * GIB;
  if (tier === 'gristane') return 50 * GIB;
  return 500 * MIB;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** A byte count as a number; anything missing or non-numeric counts as 0. */
export function toByteCount(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

/** A size as people read it: 1536 → "1.5 KB"; missing or non-numeric values → "0 B". */
export function formatBytes(value: unknown): string {
  const n = toByteCount(value);
  if (n === 0) return '0 B';
  const sign = n < 0 ? '-' : '';
  const size = Math.abs(n);
  // Sizes under one byte stay in B; sizes of 1024 TB and more stay in TB.
  const index = Math.min(Math.max(Math.floor(Math.log(size) / Math.log(1024)), 0), UNITS.length - 1);
  const scaled = parseFloat((size / Math.pow(1024, index)).toFixed(2));
  return `${sign}${scaled} ${UNITS[index]}`;
}

/** Share of the quota in use, as a percentage (not capped). */
export function usagePercent(profile: Profile): number {
  return (toByteCount(profile.storage_used) / quotaForTier(profile.tier)) * 100;
}

/** Reads the user's profile row; null when there is none or the read failed (nothing is logged). */
export async function fetchProfile(userId: string): Promise<Profile | null> {
  try {
    const { data, error } = await authClient.from('profiles').select('tier, storage_used').eq('id', userId).single();
    if (error || !data || typeof data !== 'object') return null;
    const row = data as { tier?: unknown; storage_used?: unknown };
    return {
      tier: typeof row.tier === 'string' ? row.tier : null,
      storage_used: toByteCount(row.storage_used),
    };
  } catch {
    return null;
  }
}

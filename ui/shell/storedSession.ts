// Whether the auth client keeps a stored session, read straight from local storage so that the
// first screen can be drawn without waiting for the client to start (and perhaps refresh the
// token over the network). It is only a hint for what to draw first: nothing reads its tokens,
// and whatever calls the back end waits for the client's own session.

import { authClient } from './authClient';
import { buildSettings } from './buildSettings';

function storageKey(): string {
  const own = (authClient.auth as unknown as { storageKey?: unknown }).storageKey;
  if (typeof own === 'string' && own) return own;
  // The client's default key when none was set.
  return `sb-${new URL(buildSettings.authProjectUrl).hostname.split('.')[0]}-auth-token`;
}

/** True when a stored session with a refresh token and a user is present. */
export function hasStoredSession(): boolean {
  try {
    const text = window.localStorage.getItem(storageKey());
    if (!text || text.length > 64 * 1024) return false;
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null) return false;
    const { refresh_token: refresh, user } = value as { refresh_token?: unknown; user?: unknown };
    return typeof refresh === 'string' && refresh.length > 0 && typeof user === 'object' && user !== null;
  } catch {
    return false;
  }
}

// Sign-in through links of the program's scheme that carry a session's tokens in their fragment.
import { authClient } from './authClient';
import type { Notification } from './NotificationToast';

export interface DeepLinkTokens {
  accessToken: string;
  refreshToken: string;
}

/** The tokens of a URL whose fragment holds non-empty access_token and refresh_token, else null. */
export function tokensFromDeepLink(url: unknown): DeepLinkTokens | null {
  if (typeof url !== 'string' || !url.includes('access_token')) return null;
  const hash = url.indexOf('#');
  if (hash < 0) return null;
  let params: URLSearchParams;
  try {
    params = new URLSearchParams(url.slice(hash + 1));
  } catch {
    return null;
  }
  const accessToken = params.get('access_token');
  const refreshToken = params.get('refresh_token');
  if (!accessToken || !refreshToken) return null;
  return { accessToken, refreshToken };
}

/** A URL as it may be logged: cut before its first "?" or "#", so that no token is written. */
export function redactUrl(url: unknown): string {
  const text = typeof url === 'string' ? url : String(url);
  const cut = text.search(/[?#]/);
  return cut < 0 ? text : text.slice(0, cut);
}

/** Hands each URL's tokens to the auth client and reports the outcome as a notification. */
export function handleDeepLinkUrls(urls: readonly unknown[], setNotification: (notification: Notification | null) => void): void {
  console.log('Deep link received:', urls.map(redactUrl));
  for (const url of urls) {
    const tokens = tokensFromDeepLink(url);
    if (!tokens) continue;
    authClient.auth
      .setSession({ access_token: tokens.accessToken, refresh_token: tokens.refreshToken })
      .then(({ error }) => {
        if (error) throw error;
        console.log('Session set from deep link');
        setNotification({ message: 'Successfully logged in!', type: 'success' });
      })
      .catch((error: unknown) => {
        console.error('Failed to set session from deep link:', error);
        setNotification({ message: 'Login failed', type: 'error' });
      });
  }
}

/**
 * Subscribes once to the shell's deep-link event. The plugin's page script is loaded on demand;
 * if it cannot be loaded, links are simply not handled.
 */
let subscribed = false;

export function listenForDeepLinks(setNotification: (notification: Notification | null) => void): void {
  // One subscription per page, also when a development re-mount runs the effect twice.
  if (subscribed) return;
  subscribed = true;
  import('./deepLinkPlugin')
    .then(({ onOpenUrl }) => onOpenUrl((urls) => handleDeepLinkUrls(urls, setNotification)))
    .catch((error: unknown) => {
      console.error('Failed to listen for deep links:', error);
    });
}

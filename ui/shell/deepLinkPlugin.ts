// The deep-link plugin's page side: subscribes to the URLs that the shell delivers.
import { listenEvent } from './bridge';

export const DEEP_LINK_EVENT = 'deep-link://new-url';

/** Calls `handler` with each event's list of URLs; resolves with the function that ends it. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<() => void> {
  return listenEvent<unknown>(DEEP_LINK_EVENT, (event) => {
    const payload = event.payload;
    const urls = Array.isArray(payload) ? payload.filter((url): url is string => typeof url === 'string') : [];
    handler(urls);
  });
}

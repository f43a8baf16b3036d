// What the two halves of the native bridge share: the page's world hands each call to the
// bridge's own script world as a document event, and the reply comes back the same way.

/** A call: the detail is the call's id, a space, and the call's JSON text. */
export const CALL_EVENT = 'lectern-bridge-call';
/** A reply: the detail is the call's id, a space, and the reply's text; an id alone is the engine's failure. */
export const REPLY_EVENT = 'lectern-bridge-reply';
/** The longest call id the bridge's world takes. */
export const MAX_CALL_ID_LENGTH = 40;

/**
 * What the web-process extension hands the large-reply receiver in place of a reply's key when
 * the process's memory has passed its limit.
 */
export const MEMORY_PRESSURE_KEY = 'memory-pressure';

// Written into the built scripts by the host as it injects them (each stands once, in a string).
export const TOKEN_PLACEHOLDER = '__LECTERN_BRIDGE_TOKEN__';
export const DEPTH_PLACEHOLDER = '__LECTERN_MAX_DEPTH__';

/** The id and the text of an event's detail, or null when the detail is no call or reply. */
export function splitDetail(detail: unknown): { id: string; text: string | undefined } | null {
  if (typeof detail !== 'string') return null;
  const space = detail.indexOf(' ');
  const id = space < 0 ? detail : detail.slice(0, space);
  if (!id || id.length > MAX_CALL_ID_LENGTH) return null;
  return { id, text: space < 0 ? undefined : detail.slice(space + 1) };
}

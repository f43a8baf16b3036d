// The text of the sign-in form's error box. The service's own message is shown when it is
// readable; the auth client turns some refusals (502 to 504) into errors whose message is the
// serialised response ("{}"), and other failures can carry an empty or non-text message: those
// show the status text, or "Service unavailable" when there is no status.

const STATUS_TEXTS: Record<number, string> = {
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  504: 'Gateway Timeout',
};

export const FALLBACK_SIGN_IN_ERROR = 'Service unavailable';

/** Said when the sign-in service could not be reached at all, as the other screens say it. */
export const SIGN_IN_CONNECTION_ERROR = 'The sign-in service cannot be reached. Check your connection and try again.';

// The engine's own words for a request that never reached a server, as the auth client passes
// them on (as a retryable fetch failure without a status; 502 to 504 come with theirs).
const NETWORK_FAILURES = new Set(['Load failed', 'Failed to fetch', 'NetworkError when attempting to fetch resource.', 'Network request failed']);

function field(failure: unknown, name: string): unknown {
  return failure !== null && typeof failure === 'object' ? (failure as Record<string, unknown>)[name] : undefined;
}

// A message that reads as words: text, not blank, not a serialised object or array.
function readable(message: unknown): message is string {
  if (typeof message !== 'string') return false;
  const text = message.trim();
  if (!text || text === '[object Object]' || text === 'null' || text === 'undefined') return false;
  if (/^[[{]/.test(text)) {
    try {
      JSON.parse(text);
      return false;
    } catch {
      // Brackets around plain words: still a message.
    }
  }
  return true;
}

export function signInErrorText(failure: unknown): string {
  const message = typeof failure === 'string' ? failure : field(failure, 'message');
  const status = field(failure, 'status');
  const noAnswer = (field(failure, 'name') === 'AuthRetryableFetchError' && !status) || (typeof message === 'string' && NETWORK_FAILURES.has(message.trim()));
  if (noAnswer) {
    return SIGN_IN_CONNECTION_ERROR;
  }
  if (readable(message)) return message;
  if (typeof status === 'number' && STATUS_TEXTS[status]) return `${STATUS_TEXTS[status]} (${status})`;
  return FALLBACK_SIGN_IN_ERROR;
}

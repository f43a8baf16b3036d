// The page's side of the native bridge, `__LECTERN_IPC__`: it holds no channel and no token. Each
// call is checked for what cannot reach the native side, handed to the bridge's own script world
// as an event, and settled by the reply that comes back under its id. Large replies come apart,
// through a receiver that the web-process extension offers to this script alone; the extension
// also tells it there when the process's memory passes its limit.

import { CALL_EVENT, MEMORY_PRESSURE_KEY, REPLY_EVENT, splitDetail } from './protocol';

export interface IpcEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface PageBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  addListener(event: string, handler: (event: IpcEvent) => void): number;
  removeListener(id: number): void;
  emit(event: string, payload: unknown): void;
  /**
   * Hands over the one handler told when the web process's memory passes its limit: the first
   * given is kept (true), any later one refused (false).
   */
  claimMemoryPressure(handler: () => void): boolean;
}

export interface PageBridgeOptions {
  /** The deepest arguments the native side takes. */
  maxDepth: number;
  /** How long a delivery of large-reply bytes waits for its reply. */
  earlyMs?: number;
  /** How long a large reply waits for its bytes before its call fails. */
  lateMs?: number;
}

type Settle = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };
type WaitingLarge = Settle & { raw: boolean; timer: ReturnType<typeof setTimeout> };

export const LARGE_REPLY_LOST = 'the reply did not arrive';
export const LARGE_REPLY_UNREADABLE = 'the reply could not be read';
export const MALFORMED_REPLY = 'malformed reply from the native side';

function toBase64(view: ArrayBuffer | ArrayBufferView): string {
  const bytes = view instanceof ArrayBuffer ? new Uint8Array(view) : new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (native) return native.call(bytes);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text: string): Uint8Array {
  const native = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
  if (native) return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Decoded in slices with a pause between them, so that a book-sized reply never holds the page for
// long; JSON strings without escapes (base64 book contents) skip the JSON parser.
async function parseLarge(bytes: Uint8Array): Promise<unknown> {
  const decoder = new TextDecoder();
  const parts: string[] = [];
  const slice = 8 << 20;
  for (let at = 0; at < bytes.length; at += slice) {
    parts.push(decoder.decode(bytes.subarray(at, Math.min(at + slice, bytes.length)), { stream: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  parts.push(decoder.decode());
  const text = parts.join('');
  if (text.length >= 2 && text.charCodeAt(0) === 34 && text.indexOf('\\') < 0) return text.slice(1, -1);
  return JSON.parse(text);
}

const plainPrototypes = new Set<unknown>([Object.prototype, Array.prototype, Date.prototype, null]);

/**
 * Why the arguments cannot reach the native side, or null. A function, a symbol or a BigInt has no
 * JSON form, and values nested too deep are refused there. Walked with a stack of its own, never by
 * recursion; an object met again is walked again only when it was reached deeper, so shared parts
 * and cycles end too.
 */
export function unsendable(value: unknown, maxDepth: number): string | null {
  const deepest = new Map<object, number>();
  const stack: Array<[unknown, number]> = [[value, 1]];
  while (stack.length) {
    const [node, depth] = stack.pop()!;
    const kind = typeof node;
    if (kind === 'function' || kind === 'symbol' || kind === 'bigint') return `the arguments hold a ${kind}, which cannot be sent`;
    if (node === null || kind !== 'object' || node instanceof ArrayBuffer || ArrayBuffer.isView(node)) continue;
    if (depth > maxDepth) return `the arguments are nested more than ${maxDepth} levels deep`;
    const object = node as object;
    if ((deepest.get(object) ?? 0) >= depth) continue;
    deepest.set(object, depth);
    if (typeof structuredClone === 'function' && !plainPrototypes.has(Object.getPrototypeOf(object))) {
      try {
        structuredClone(object);
      } catch (error) {
        return `the arguments hold a value that cannot be sent (${String(error)})`;
      }
    }
    for (const child of Object.values(object)) stack.push([child, depth + 1]);
  }
  return null;
}

/** The bridge object for the page of `doc`, and the receiver of large-reply bytes. */
export function createPageBridge(doc: Document, options: PageBridgeOptions): { ipc: PageBridge; receiveLarge: (key: unknown, bytes: unknown) => void } {
  const { maxDepth, earlyMs = 30_000, lateMs = 120_000 } = options;
  const listeners = new Map<number, { event: string; handler: (event: IpcEvent) => void }>();
  let nextListener = 1;
  const calls = new Map<string, Settle>();
  let nextCall = 1;
  // A reply names a large reply's random key, and its bytes come through `receiveLarge`. A delivery
  // can come before its reply: it waits `earlyMs` and is then dropped. A reply whose bytes never
  // come fails its call after `lateMs`.
  const waitingLarge = new Map<string, WaitingLarge>();
  const earlyLarge = new Map<string, { bytes: Uint8Array | null; timer: ReturnType<typeof setTimeout> }>();

  function finishLarge(call: Settle & { raw: boolean }, bytes: Uint8Array | null) {
    if (!bytes) call.reject(LARGE_REPLY_UNREADABLE);
    else call.resolve(call.raw ? bytes : parseLarge(bytes));
  }

  // Replies arrive as the message text of a rejection on the native side; anything else is the
  // engine's own failure.
  function settle(reply: string | undefined): unknown {
    if (typeof reply !== 'string') throw MALFORMED_REPLY;
    const kind = reply.charAt(0);
    if (kind === '1') return JSON.parse(reply.slice(1));
    if (kind === '0') throw JSON.parse(reply.slice(1));
    // A large reply's JSON text ("L"), or bytes as they are ("B"), arrives apart in a memory file.
    if ((kind === 'L' || kind === 'B') && /^[LB][0-9a-f]{32}$/.test(reply)) {
      const key = reply.slice(1);
      return new Promise((resolve, reject) => {
        const raw = kind === 'B';
        const early = earlyLarge.get(key);
        if (early) {
          earlyLarge.delete(key);
          clearTimeout(early.timer);
          finishLarge({ resolve, reject, raw }, early.bytes);
          return;
        }
        const timer = setTimeout(() => {
          waitingLarge.delete(key);
          reject(LARGE_REPLY_LOST);
        }, lateMs);
        waitingLarge.set(key, { resolve, reject, raw, timer });
      });
    }
    if (kind === 'b') return fromBase64(reply.slice(1));
    throw MALFORMED_REPLY;
  }

  // Only the extension calls the receiver, and only the handler claimed first hears of it.
  let memoryPressure: (() => void) | null = null;

  function receiveLarge(key: unknown, bytes: unknown) {
    if (typeof key !== 'string') return;
    if (key === MEMORY_PRESSURE_KEY) {
      try {
        memoryPressure?.();
      } catch (error) {
        console.error(error);
      }
      return;
    }
    const delivered = bytes instanceof Uint8Array ? bytes : null;
    const call = waitingLarge.get(key);
    if (call) {
      waitingLarge.delete(key);
      clearTimeout(call.timer);
      finishLarge(call, delivered);
      return;
    }
    // A second delivery under a key still waiting for its reply never replaces the first.
    if (earlyLarge.has(key)) return;
    const timer = setTimeout(() => earlyLarge.delete(key), earlyMs);
    earlyLarge.set(key, { bytes: delivered, timer });
  }

  // Each call settles once; a reply under an unknown id (settled, or never made) is dropped.
  doc.addEventListener(REPLY_EVENT, (event) => {
    const reply = splitDetail((event as CustomEvent).detail);
    const call = reply && calls.get(reply.id);
    if (!reply || !call) return;
    calls.delete(reply.id);
    try {
      call.resolve(settle(reply.text));
    } catch (error) {
      call.reject(error);
    }
  });

  const ipc: PageBridge = {
    invoke(command, args) {
      try {
        const message: { cmd: string; args?: unknown; bytes?: string } = { cmd: String(command) };
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = toBase64(args);
        else message.args = args === undefined ? {} : args;
        const refusal = unsendable(message.args, maxDepth);
        if (refusal) return Promise.reject(`invalid args for command \`${message.cmd}\`: ${refusal}`);
        const text = JSON.stringify(message);
        const id = String(nextCall++);
        return new Promise((resolve, reject) => {
          calls.set(id, { resolve, reject });
          doc.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: `${id} ${text}` }));
        });
      } catch (error) {
        return Promise.reject(`invalid args for command \`${String(command)}\`: ${String(error)}`);
      }
    },
    addListener(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return id;
    },
    removeListener(id) {
      listeners.delete(id);
    },
    claimMemoryPressure(handler) {
      if (memoryPressure || typeof handler !== 'function') return false;
      memoryPressure = handler;
      return true;
    },
    emit(event, payload) {
      for (const [id, entry] of Array.from(listeners)) {
        if (entry.event !== event) continue;
        try {
          entry.handler({ event, id, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  return { ipc, receiveLarge };
}

/**
 * Installs `__LECTERN_IPC__` on `scope`, once. The web-process extension offers its registration of
 * the large-reply receiver to the document's first script, which is this one; nothing after it
 * finds the name.
 */
export function installPageBridge(scope: Window, maxDepth: number): void {
  const global = scope as unknown as Record<string, unknown>;
  if (global.__LECTERN_IPC__) return;
  const { ipc, receiveLarge } = createPageBridge(scope.document, { maxDepth });
  const register = global.__LECTERN_RECEIVER__;
  try {
    delete global.__LECTERN_RECEIVER__;
  } catch {
    // not ours to delete
  }
  if (typeof register === 'function') register(receiveLarge);
  Object.defineProperty(scope, '__LECTERN_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });
}

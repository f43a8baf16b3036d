// A PDF's bytes from its opening to its view. pdf.js takes them as they are (moved to its worker,
// not copied); a view shown again for the same opening reads the file anew.

import { invokeCommand } from '../shell/bridge';

interface HeldDocument {
  path: string;
  bytes: Uint8Array<ArrayBuffer> | null;
}

const held = new Map<string, HeldDocument>();

/** Keeps the bytes under a new address of their own, which names this opening only. */
export function holdDocumentBytes(path: string, bytes: Uint8Array<ArrayBuffer>): string {
  const address = `lectern-document:${crypto.randomUUID()}`;
  held.set(address, { path, bytes });
  return address;
}

export function isHeldDocument(address: string): boolean {
  return held.has(address);
}

/** The document's bytes: those held (once), then the file read again; null for an unknown address. */
export async function takeDocumentBytes(address: string): Promise<Uint8Array<ArrayBuffer> | null> {
  const entry = held.get(address);
  if (!entry) return null;
  const { bytes } = entry;
  entry.bytes = null;
  return bytes ?? ownCopy(await invokeCommand<Uint8Array<ArrayBuffer>>('read_book_bytes', { path: entry.path }));
}

export function dropDocumentBytes(address: string): void {
  held.delete(address);
}

/**
 * Bytes from the native side cannot be moved to a worker (the engine refuses to move memory that
 * native code has written): they are copied into an array of the page's own, in slices with a
 * pause between them, so that a large file never holds the page for long.
 */
export async function ownCopy(bytes: Uint8Array, slice = 8 << 20): Promise<Uint8Array<ArrayBuffer>> {
  if (!(bytes instanceof Uint8Array)) throw new TypeError('no bytes');
  const own = new Uint8Array(bytes.length);
  for (let at = 0; at < bytes.length; at += slice) {
    own.set(bytes.subarray(at, Math.min(at + slice, bytes.length)), at);
    if (at + slice < bytes.length) await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return own;
}

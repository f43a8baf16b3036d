// Opening a book: its file is read through the native side and turned into what the reading
// screen shows (an object URL, or the decoded text of a text book).

import { invokeCommand } from '../shell/bridge';
import { BookType, type LibraryBook } from '../shell/bookModel';
import type { Notification } from '../shell/NotificationToast';
import { yieldToEventLoop } from '../services/base64';
import { dropDocumentBytes, holdDocumentBytes, isHeldDocument, ownCopy } from './documentBytes';
import { blobMediaType } from './mediaTypes';
import { markMoment } from '../shell/timing';
import { failureText } from '../shell/failureReason';
import { TEXT_BOOK_MAX_BYTES, WHOLE_TEXT_CHARS } from './textLayout';
import { dropTextSource, heldTextSource, holdTextSource, streamText, type StreamingText } from './textStream';

export interface OpenBookContext {
  setOpenedBook: (book: LibraryBook | null | ((opened: LibraryBook | null) => LibraryBook | null)) => void;
  setNotification: (notification: Notification | null) => void;
  /** Loads what the book's reading screen needs while the file is read; its failure is left to the screen. */
  prepareReader?: (book: LibraryBook) => Promise<unknown>;
}

export const LOAD_FAILURE_MESSAGE = 'Could not load book content. The file might be missing or inaccessible.';

/** The notification for a failed read: the read's own reason when it gave one. */
export function loadFailureMessage(error: unknown): string {
  const reason = failureText(error);
  return reason === '' ? LOAD_FAILURE_MESSAGE : `Could not load book content: ${reason}`;
}

const megabytes = (bytes: number) => `${Math.round(bytes / (1024 * 1024))} MB`;

/**
 * Said of a text book larger than the page can hold, before (or instead of) reading it; `null`
 * for one whose read stopped past the limit, its size unknown.
 */
export function textTooLargeMessage(bytes: number | null): string {
  const limit = megabytes(TEXT_BOOK_MAX_BYTES);
  if (bytes === null) return `This text file is too large to open: it has grown past the limit of ${limit}.`;
  return `This text file is too large to open: ${megabytes(bytes)} (the limit is ${limit}).`;
}

class TextTooLargeError extends Error {
  constructor(readonly bytes: number | null) {
    super(textTooLargeMessage(bytes));
  }
}

const failureMessage = (error: unknown) => (error instanceof TextTooLargeError ? error.message : loadFailureMessage(error));

/** Object URLs and document addresses made here and not yet released. */
const ownedUrls = new Set<string>();

/** Counts openings; only the newest one may open its book. */
let latestOpening = 0;

type LoadedContent =
  | { kind: 'text'; text: string }
  | { kind: 'stream'; source: StreamingText; readWhole?: () => void }
  | { kind: 'blob'; blob: Blob }
  | { kind: 'document'; path: string; bytes: Uint8Array<ArrayBuffer> }
  | null;

// A text of more bytes than this may have more characters than the companions are handed (a
// character is at most 4 bytes): it opens on its first screen and is decoded while it is read.
const STREAM_TEXT_BYTES = 4 * WHOLE_TEXT_CHARS;

// Slices small enough that each step (a Blob part, a piece of decoded text) is a few ms.
const SLICE_BYTES = 4 << 20;

/**
 * A text book's file is read this far first, and its first screen shown from this part while the
 * whole is read; a file that ends within it is read just once.
 */
export const TEXT_FIRST_PART_BYTES = 1 << 20;

async function readBytes(path: string, range?: { offset: number; length: number }): Promise<Uint8Array<ArrayBuffer>> {
  const bytes = await invokeCommand<Uint8Array<ArrayBuffer>>('read_book_bytes', range ? { path, ...range } : { path });
  if (!(bytes instanceof Uint8Array)) throw new TypeError('read_book_bytes returned no bytes');
  return bytes;
}

// A text book longer than its first part: its text opens on the first part, and the whole is read
// (at most one byte past the limit) once `readWhole` is called. A whole past the limit ends it.
function streamTextBook(book: LibraryBook, first: Uint8Array): LoadedContent {
  let readWhole!: () => void;
  const asked = new Promise<void>((resolve) => (readWhole = resolve));
  const whole = asked
    .then(() => readBytes(book.path as string, { offset: 0, length: TEXT_BOOK_MAX_BYTES + 1 }))
    .then((bytes) => {
      if (bytes.length > TEXT_BOOK_MAX_BYTES) throw new TextTooLargeError(null);
      markMoment('open:bytes');
      return bytes;
    });
  return { kind: 'stream', source: streamText(first, { whole, wholeBytes: book.size ?? 0 }), readWhole };
}

// After the next frame has been drawn: the whole of a text book is read once its first screen is
// on the page, so that its arrival (a copy of the file into the page) never lengthens that frame.
const afterNextFrame = (run: () => void) => requestAnimationFrame(() => setTimeout(run, 0));

// The file's bytes arrive as they are (no base64 on either side). A PDF's bytes are kept for its
// view, which hands them to pdf.js without a copy; the other kinds go slice by slice into a Blob
// (or through a streaming text decoder) with a pause between slices, so that a large book never
// holds the page for long. A text book's first part is read ahead of the whole (above); `current`
// says whether this opening is still wanted once it has arrived.
async function readContent(book: LibraryBook, current: () => boolean): Promise<LoadedContent> {
  const isText = book.type === BookType.TEXT;
  const mediaType = blobMediaType(book.type, book.path);
  if (!isText && mediaType === null) return null;
  const path = book.path as string;
  const bytes = await readBytes(path, isText ? { offset: 0, length: TEXT_FIRST_PART_BYTES } : undefined);
  markMoment(isText ? 'open:first-part' : 'open:bytes');
  if (isText && bytes.length >= TEXT_FIRST_PART_BYTES) return current() ? streamTextBook(book, bytes) : null;
  if (isText) markMoment('open:bytes');
  if (book.type === BookType.PDF) return { kind: 'document', path: book.path, bytes: await ownCopy(bytes) };
  if (isText && bytes.length > STREAM_TEXT_BYTES) return { kind: 'stream', source: streamText(bytes) };
  const pieces: (string | Blob)[] = [];
  const decoder = isText ? new TextDecoder('utf-8') : null;
  for (let at = 0; at < bytes.length || at === 0; at += SLICE_BYTES) {
    const slice = bytes.subarray(at, Math.min(at + SLICE_BYTES, bytes.length));
    pieces.push(decoder ? decoder.decode(slice, { stream: true }) : new Blob([slice]));
    if (at + SLICE_BYTES < bytes.length) await yieldToEventLoop();
  }
  if (decoder) return { kind: 'text', text: pieces.join('') + decoder.decode() };
  return { kind: 'blob', blob: new Blob(pieces as Blob[], { type: mediaType as string }) };
}

function makeContent(loaded: LoadedContent): string {
  if (loaded === null) return '';
  if (loaded.kind === 'text') return loaded.text;
  if (loaded.kind === 'stream') {
    const address = holdTextSource(loaded.source);
    ownedUrls.add(address);
    return address;
  }
  if (loaded.kind === 'document') {
    const address = holdDocumentBytes(loaded.path, loaded.bytes);
    ownedUrls.add(address);
    return address;
  }
  const url = URL.createObjectURL(loaded.blob);
  ownedUrls.add(url);
  return url;
}

/**
 * Reads the book's file and opens it. Never rejects: a failure shows the error toast and leaves
 * the library as it is. When another book is opened before this read finishes, this read is
 * dropped, so the book chosen last is the one that opens.
 */
export async function openBook(ctx: OpenBookContext, book: LibraryBook): Promise<void> {
  // A text book larger than the page can hold is refused before anything is read.
  if (!book.content && book.type === BookType.TEXT && (book.size ?? 0) > TEXT_BOOK_MAX_BYTES) {
    ctx.setNotification({ message: textTooLargeMessage(book.size ?? 0), type: 'error' });
    return;
  }
  const opening = ++latestOpening;
  markMoment('open:asked');
  const readerReady = ctx.prepareReader?.(book).catch(() => undefined);
  let content = book.content ?? '';
  let readWhole: (() => void) | undefined;
  if (content === '' && book.path) {
    try {
      const loaded = await readContent(book, () => opening === latestOpening);
      if (opening !== latestOpening) {
        if (loaded?.kind === 'stream') loaded.source.stop();
        return;
      }
      content = makeContent(loaded);
      if (loaded?.kind === 'stream') readWhole = loaded.readWhole;
    } catch (error) {
      console.error('Failed to load book content:', error);
      if (opening !== latestOpening) return;
      ctx.setNotification({ message: failureMessage(error), type: 'error' });
      return;
    }
  }
  await readerReady;
  const source = heldTextSource(content);
  if (opening !== latestOpening) {
    if (source) releaseBookContent({ ...book, content });
    return;
  }
  const opened = { ...book, content };
  ctx.setOpenedBook(opened);
  if (!source) return;
  void closeIfUnread(ctx, opened, source);
  if (readWhole) {
    const read = readWhole;
    afterNextFrame(() => {
      if (heldTextSource(content) === source) read();
    });
  }
}

// A text book shown from its first part whose whole could not be read (or has grown past the
// limit) is closed, with the reason, unless it has been closed already.
async function closeIfUnread(ctx: OpenBookContext, opened: LibraryBook, source: StreamingText): Promise<void> {
  await source.done;
  if (source.complete) markMoment('open:text-whole');
  if (source.failure === null || heldTextSource(opened.content) !== source) return;
  console.error('Failed to load book content:', source.failure);
  ctx.setOpenedBook((current) => (current?.content === opened.content ? null : current));
  releaseBookContent(opened);
  ctx.setNotification({ message: failureMessage(source.failure), type: 'error' });
}

/** How long after a book closes the engine is asked to give its memory back. */
export const RELEASE_MEMORY_DELAY_MS = 2000;
let releaseTimer: ReturnType<typeof setTimeout> | null = null;

// Once the reading screen is gone and pdf.js has ended its worker, nothing reaches the book's
// objects any more: the engine then collects them at once instead of holding them for a while.
function releaseMemorySoon(): void {
  if (releaseTimer !== null) clearTimeout(releaseTimer);
  releaseTimer = setTimeout(() => {
    releaseTimer = null;
    Promise.resolve()
      .then(() => invokeCommand('release_memory'))
      .catch(() => undefined);
  }, RELEASE_MEMORY_DELAY_MS);
}

/** Releases the object URL that opening the book made; safe to call more than once. */
export function releaseBookContent(book: LibraryBook | null | undefined): void {
  if (book) releaseMemorySoon();
  const url = book?.content;
  if (!url || !ownedUrls.has(url)) return;
  ownedUrls.delete(url);
  if (isHeldDocument(url)) dropDocumentBytes(url);
  else if (heldTextSource(url)) dropTextSource(url);
  else URL.revokeObjectURL(url);
}

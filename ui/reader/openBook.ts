// Opening a book: its file is read through the native side and turned into what the reading
// screen shows (an object URL, or the decoded text of a text book).

import { invokeCommand } from '../shell/bridge';
import { BookType, type LibraryBook } from '../shell/bookModel';
import type { Notification } from '../shell/NotificationToast';
import { base64ToParts } from '../services/base64';
import { blobMediaType } from './mediaTypes';

export interface OpenBookContext {
  setOpenedBook: (book: LibraryBook | null) => void;
  setNotification: (notification: Notification | null) => void;
}

export const LOAD_FAILURE_MESSAGE = 'Could not load book content. The file might be missing or inaccessible.';

/** Object URLs made here and not yet released. */
const ownedUrls = new Set<string>();

/** Counts openings; only the newest one may open its book. */
let latestOpening = 0;

type LoadedContent = { kind: 'text'; text: string } | { kind: 'blob'; blob: Blob } | null;

// The content is decoded slice by slice and each slice goes straight into a Blob part (or
// through a streaming text decoder), so a large book neither blocks the page for long nor is
// held as one more whole byte array.
async function readContent(book: LibraryBook): Promise<LoadedContent> {
  const isText = book.type === BookType.TEXT;
  const mediaType = blobMediaType(book.type, book.path);
  if (!isText && mediaType === null) return null;
  const base64 = await invokeCommand<string>('read_book_content', { path: book.path });
  if (typeof base64 !== 'string') throw new TypeError('read_book_content returned no text');
  if (isText) {
    const decoder = new TextDecoder('utf-8');
    const pieces = await base64ToParts(base64, (bytes) => decoder.decode(bytes, { stream: true }));
    return { kind: 'text', text: pieces.join('') + decoder.decode() };
  }
  const parts = await base64ToParts(base64, (bytes) => new Blob([bytes as BlobPart]));
  return { kind: 'blob', blob: new Blob(parts, { type: mediaType as string }) };
}

function makeContent(loaded: LoadedContent): string {
  if (loaded === null) return '';
  if (loaded.kind === 'text') return loaded.text;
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
  const opening = ++latestOpening;
  let content = book.content ?? '';
  if (content === '' && book.path) {
    try {
      const loaded = await readContent(book);
      if (opening !== latestOpening) return;
      content = makeContent(loaded);
    } catch (error) {
      console.error('Failed to load book content:', error);
      if (opening !== latestOpening) return;
      ctx.setNotification({ message: LOAD_FAILURE_MESSAGE, type: 'error' });
      return;
    }
  }
  ctx.setOpenedBook({ ...book, content });
}

/** Releases the object URL that opening the book made; safe to call more than once. */
export function releaseBookContent(book: LibraryBook | null | undefined): void {
  const url = book?.content;
  if (!url || !ownedUrls.has(url)) return;
  ownedUrls.delete(url);
  URL.revokeObjectURL(url);
}

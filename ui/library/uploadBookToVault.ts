// Upload of one book's file to the cloud vault, started from a book card.
import { invokeCommand } from '../shell/bridge';
import type { LibraryBook } from '../shell/bookModel';
import type { AuthSession } from '../shell/authClient';
import type { NotificationType } from '../shell/NotificationToast';
import { base64ToParts } from '../services/base64';
import { uploadVaultFile } from '../services/vaultClient';

export interface UploadContext {
  session: AuthSession | null | undefined;
  onNotification: (message: string, type: NotificationType) => void;
  /** Reads the profile again so that the account menu shows the new usage. */
  fetchProfile: () => Promise<void>;
}

/** The name the file is stored under: the part after the last "/", or "book.bin". */
export function vaultFileName(path: string): string {
  // On this platform "\" is an ordinary character of a file name, not a separator.
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name === '' ? 'book.bin' : name;
}

/** The text shown for a failed upload: its message (or itself as text), less the first "Error: ". */
export function uploadFailureMessage(error: unknown): string {
  const message =
    typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string' ? (error as { message: string }).message : '';
  return (message !== '' ? message : String(error)).replace('Error: ', '');
}

/** Uploads the book's file; reports the outcome through `onNotification`, never rejects. */
export async function uploadBookToVault(book: LibraryBook, ctx: UploadContext): Promise<void> {
  const session = ctx.session;
  if (!book.path || !session) return;
  try {
    console.log('Reading book content for upload...', book.path);
    const base64 = await invokeCommand<string>('read_book_content', { path: book.path });
    if (typeof base64 !== 'string') throw new TypeError('read_book_content did not return text');
    console.log('Received base64 length:', base64.length);
    const parts = await base64ToParts(base64, (bytes) => bytes as BlobPart);
    const blob = new Blob(parts, { type: 'application/octet-stream' });
    console.log('Blob size:', blob.size);
    const fileName = vaultFileName(book.path);
    console.log('Uploading to cloud...');
    const result = await uploadVaultFile(session.access_token, blob, fileName);
    console.log('Upload success:', result);
    ctx.onNotification(`Successfully uploaded ${fileName} to the cloud!`, 'success');
    await ctx.fetchProfile();
  } catch (error) {
    console.error('Cloud upload failed:', error);
    ctx.onNotification(uploadFailureMessage(error), 'error');
  }
}

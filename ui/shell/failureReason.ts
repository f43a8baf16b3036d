// The reason a native command gave for a failure, in the words shown to the reader.

const MAX_REASON_LENGTH = 200;

/** The failure's own text (its message, or itself as text), bounded in length. */
export function failureText(error: unknown): string {
  const message =
    typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string'
      ? (error as { message: string }).message
      : String(error);
  const text = message.replace(/^Error: /, '').trim();
  return text.length > MAX_REASON_LENGTH ? `${text.slice(0, MAX_REASON_LENGTH)}…` : text;
}

/** What a failure says of the disk under the data folder, if anything. */
export function diskTrouble(error: unknown): 'full' | 'readOnly' | null {
  const text = failureText(error);
  if (/database or disk is full|no space left on device|disk quota exceeded/i.test(text)) return 'full';
  if (/readonly database|read-only file system/i.test(text)) return 'readOnly';
  return null;
}

/** The same, with the storage engine's and the system's wording for a full or read-only disk made plain. */
export function plainFailureReason(error: unknown): string {
  const trouble = diskTrouble(error);
  if (trouble === 'full') return 'the disk is full';
  if (trouble === 'readOnly') return 'the disk is read-only';
  return failureText(error);
}

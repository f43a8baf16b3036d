// A companion's cache save that fails (a full or read-only disk) is told to the reader once per
// failing spell: the first failure of a kind is told, then nothing more of that kind until one of
// its saves has succeeded again.
import { diskTrouble, failureText } from './failureReason';
import { getTranslations } from './translations';

/** The Cartographer's maps and the Archivist's index. */
export type CacheKind = 'map' | 'archive';

type Listener = (message: string) => void;
const listeners = new Set<Listener>();
const failing = new Set<CacheKind>();

/** Hears every first failure of a failing spell, in the words to show; returns the unsubscribe. */
export function onCacheSaveFailure(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** What the reader is told, in the interface language, when a save of this kind failed so. */
export function cacheSaveFailureMessage(kind: CacheKind, error: unknown, language: string): string {
  const texts = getTranslations(language).saveFailure;
  const trouble = diskTrouble(error);
  const reason = trouble === 'full' ? texts.diskFull : trouble === 'readOnly' ? texts.diskReadOnly : failureText(error);
  return texts[kind].replace('{reason}', () => reason);
}

export function cacheSaveFailed(kind: CacheKind, error: unknown, language: string): void {
  console.error(`Failed to save the ${kind} cache:`, error);
  if (failing.has(kind)) return;
  failing.add(kind);
  const message = cacheSaveFailureMessage(kind, error, language);
  for (const listener of [...listeners]) listener(message);
}

export function cacheSaved(kind: CacheKind): void {
  failing.delete(kind);
}

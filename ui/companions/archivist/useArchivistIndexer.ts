// The Archivist's background indexer as the panel uses it: one indexer per opened book (a new one
// when the book id changes), fed with the panel's inputs and the settings `aiEnabled` and
// `alchemistLanguage`. The schedule itself lives in ./archivistIndexer.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useSettings } from '../../shell/settings';
import { ArchivistIndexer, INITIAL_INDEXER_STATE, type IndexerInputs, type IndexerServices, type IndexerState } from './archivistIndexer';

export { PageNotReadyError } from './archivistIndexer';

export interface ArchivistIndexerInputs {
  bookId: string;
  bookTitle: string;
  currentPageNumber: number;
  totalPages: number;
  getPageContent: (pageNumber: number) => Promise<string>;
}

export interface ArchivistIndexerState extends IndexerState {
  /** Sends again what a failure left unsent. */
  retry: () => void;
}

const noSubscription = () => () => undefined;
const initialState = () => INITIAL_INDEXER_STATE;

export function useArchivistIndexer(inputs: ArchivistIndexerInputs, services?: IndexerServices): ArchivistIndexerState {
  const { aiEnabled, alchemistLanguage } = useSettings();
  const { bookId, bookTitle, currentPageNumber, totalPages, getPageContent } = inputs;
  const current: IndexerInputs = { bookId, bookTitle, currentPageNumber, totalPages, getPageContent, aiEnabled, language: alchemistLanguage };
  const latest = useRef(current);
  latest.current = current;
  const servicesRef = useRef(services);
  const [indexer, setIndexer] = useState<ArchivistIndexer | null>(null);

  // Made in an effect, not during render, so that each indexer is disposed by the cleanup that
  // belongs to it (React's double effects in development included).
  useEffect(() => {
    const created = new ArchivistIndexer(latest.current, servicesRef.current);
    setIndexer(created);
    created.start();
    return () => created.dispose();
  }, [bookId]);

  useEffect(() => {
    indexer?.update(latest.current);
  }, [indexer, bookTitle, currentPageNumber, totalPages, getPageContent, aiEnabled, alchemistLanguage]);

  const state = useSyncExternalStore(indexer?.subscribe ?? noSubscription, indexer?.getState ?? initialState);
  const retry = useCallback(() => indexer?.retry(), [indexer]);
  // The state of an indexer of an earlier book is not shown while the new one is being made.
  return { ...(indexer?.bookId === bookId ? state : INITIAL_INDEXER_STATE), retry };
}

// The Archivist's background indexer: loads the stored story bible, reads pages ahead of the
// reader in batches and stores the result. (Contract only; the schedule is filled in next.)

import type { Archive } from '../services/archivistService';

export interface ArchivistIndexerInputs {
  bookId: string;
  bookTitle: string;
  currentPageNumber: number;
  totalPages: number;
  getPageContent: (pageNumber: number) => Promise<string>;
}

export interface ArchivistIndexerState {
  archive: Archive | null;
  isLoadingArchive: boolean;
  runInProgress: boolean;
  statusText: string;
  indexedUpTo: number;
}

export function useArchivistIndexer(_inputs: ArchivistIndexerInputs): ArchivistIndexerState {
  return { archive: null, isLoadingArchive: false, runInProgress: false, statusText: '', indexedUpTo: 0 };
}

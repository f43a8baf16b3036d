// Mount points of the story companions on the reading screen. Both stay mounted, hidden or
// shown, for as long as the book is open.

import { ArchivistPanel } from '../companions/ArchivistPanel';
import { CartographerGraph } from '../companions/CartographerGraph';

export interface CartographerMapData {
  nodes: unknown[];
  edges: unknown[];
}

export interface CartographerMountProps {
  isVisible: boolean;
  onClose: () => void;
  textContext: string;
  contextId: string;
  onNodeClick: (quote: string) => void;
  cachedData?: CartographerMapData;
  onCacheUpdate: (nodes: unknown[], edges: unknown[]) => void;
}

export interface ArchivistMountProps {
  isVisible: boolean;
  onClose: () => void;
  bookId: string;
  bookTitle: string;
  currentPageNumber: number;
  totalPages: number;
  getPageContent: (pageNumber: number) => Promise<string>;
  onNavigate: (pageNumber: number) => void;
}

export function CartographerMount(props: CartographerMountProps) {
  return <CartographerGraph {...props} />;
}

export function ArchivistMount(props: ArchivistMountProps) {
  // Always rendered: hidden, the panel draws nothing but keeps its state and its indexer running.
  return <ArchivistPanel {...props} />;
}

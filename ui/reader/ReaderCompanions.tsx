// Mount points of the story companions on the reading screen. Both stay mounted, hidden or
// shown, for as long as the book is open; until the companions themselves are plugged in here
// they show an empty panel.

import { X } from 'lucide-react';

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

function EmptyPanel({ title, side, onClose }: { title: string; side: 'full' | 'right'; onClose: () => void }) {
  const frame =
    side === 'full'
      ? 'fixed inset-8 z-[150] rounded-xl'
      : 'fixed right-0 top-0 bottom-0 w-[420px] z-[150] border-l';
  return (
    <div
      role="dialog"
      aria-label={title}
      className={`${frame} bg-[#FDFBF7] dark:bg-[#1a1818] border-[#E5E0D8] dark:border-[#3D3835] shadow-2xl flex flex-col`}
    >
      <div className="flex items-center justify-between p-4 border-b border-[#E5E0D8] dark:border-[#3D3835]">
        <span className="font-display text-sm tracking-widest uppercase text-[#8B7355] dark:text-[#C5A065]">{title}</span>
        <button type="button" aria-label="Close" onClick={onClose} className="text-[#8B8682] hover:text-[#2A2A2A] dark:hover:text-white">
          <X size={16} />
        </button>
      </div>
      <div className="flex-1" />
    </div>
  );
}

export function CartographerMount(props: CartographerMountProps) {
  if (!props.isVisible) return null;
  return <EmptyPanel title="The Cartographer" side="full" onClose={props.onClose} />;
}

import { ArchivistPanel } from '../companions/ArchivistPanel';

export function ArchivistMount(props: ArchivistMountProps) {
  // Always rendered: hidden, the panel draws nothing but keeps its state and its indexer running.
  return <ArchivistPanel {...props} />;
}

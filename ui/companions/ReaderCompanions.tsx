// Mount points of the story companions on the reading screen. Both join the screen just after
// its first drawing and stay mounted, hidden or shown, for as long as the book is open.

import { ArchivistPanel, type ArchivistPanelProps } from './archivist/ArchivistPanel';
import { CartographerGraph, type CartographerGraphProps } from './cartographer/CartographerGraph';

// The rest the reading screen takes from its companions, all through this door.
export { AlchemistPanel } from './alchemist/AlchemistPanel';
export { SketchViewer } from './alchemist/SketchViewer';
export { useAlchemist } from './alchemist/useAlchemist';
export { ARCHIVIST_PANEL_WIDTH } from './archivist/ArchivistPanel';
export { PageNotReadyError } from './archivist/archivistIndexer';

export interface CartographerMapData {
  nodes: unknown[];
  edges: unknown[];
}

// The mounts take exactly their companions' properties.
export type CartographerMountProps = CartographerGraphProps;
export type ArchivistMountProps = ArchivistPanelProps;

export function CartographerMount(props: CartographerMountProps) {
  return <CartographerGraph {...props} />;
}

export function ArchivistMount(props: ArchivistMountProps) {
  // Always rendered: hidden, the panel draws nothing but keeps its state and its indexer running.
  return <ArchivistPanel {...props} />;
}

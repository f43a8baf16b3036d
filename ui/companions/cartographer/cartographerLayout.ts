// Lays a Cartographer map out as a top-to-bottom tree with dagre, in the layout worker so that
// the page stays responsive. Loaded on first use, so that dagre stays out of the reading screen's
// own script.
import type { CartographerMap, MapNode } from './cartographerMap';
import { linksByIndex, placeGraph } from '../shared/graphPlacement';
import { placeOffThread, type Placer } from '../shared/placeOffThread';

const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

const TREE_OPTIONS = { rankdir: 'TB', nodesep: 80, edgesep: 50, ranksep: 100, marginx: 50, marginy: 50 };

/** Places every node by the centre dagre gives it; edges are left as they are. */
export async function layoutMap(map: CartographerMap, place: Placer = placeOffThread): Promise<CartographerMap> {
  const widths = map.nodes.map((node) => numberOr(node.style.width, 150));
  const heights = map.nodes.map((node) => numberOr(node.style.height, 80));
  const places = await place({
    options: TREE_OPTIONS,
    sizes: map.nodes.map((_, index) => [widths[index] + 40, heights[index] + 40]),
    links: linksByIndex(
      map.nodes.map((node) => node.id),
      map.edges,
    ),
  });
  const nodes = map.nodes.map((node, index): MapNode => {
    const [x, y] = places[index];
    return {
      ...node,
      position: { x: x - widths[index] / 2, y: y - heights[index] / 2 },
      targetPosition: 'top',
      sourcePosition: 'bottom',
    };
  });
  return { ...map, nodes };
}

/** The same layout on the page's thread (for tests and for callers without a worker). */
export const layoutMapHere = (map: CartographerMap) => layoutMap(map, async (request) => placeGraph(request));

// Lays a Cartographer map out as a top-to-bottom tree with dagre, in the layout worker so that
// the page stays responsive. Loaded on first use, so that dagre stays out of the reading screen's
// own script.
import type { CartographerMap, MapNode } from './cartographerMap';
import { linksByIndex, placeGraph, type PlacementRequest } from '../shared/graphPlacement';

const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

const TREE_OPTIONS = { rankdir: 'TB', nodesep: 80, edgesep: 50, ranksep: 100, marginx: 50, marginy: 50 };

type Placer = (request: PlacementRequest) => Promise<[number, number][]>;

let worker: Worker | null | undefined;
let nextRequest = 0;
const waiting = new Map<number, { resolve: (places: [number, number][]) => void; reject: (error: Error) => void }>();

function layoutWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = new Worker(new URL('../shared/graphPlacement.worker.ts', import.meta.url), { type: 'module' });
    worker.onmessage = (event: MessageEvent<{ id: number; places?: [number, number][]; error?: string }>) => {
      const entry = waiting.get(event.data.id);
      waiting.delete(event.data.id);
      if (!entry) return;
      if (event.data.places) entry.resolve(event.data.places);
      else entry.reject(new Error(event.data.error ?? 'the layout failed'));
    };
    // A worker that cannot start fails every request it holds; later ones are placed on the page.
    worker.onerror = (event) => {
      event.preventDefault?.();
      for (const entry of waiting.values()) entry.reject(new Error('the layout worker stopped'));
      waiting.clear();
      worker?.terminate();
      worker = null;
    };
  } catch {
    worker = null;
  }
  return worker;
}

/** Places in the worker; on the page (the map is small by then) when there is no worker. */
const placeOffThread: Placer = (request) => {
  const running = layoutWorker();
  if (!running) return Promise.resolve(placeGraph(request));
  const id = ++nextRequest;
  return new Promise<[number, number][]>((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    running.postMessage({ id, request });
  }).catch(() => placeGraph(request));
};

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

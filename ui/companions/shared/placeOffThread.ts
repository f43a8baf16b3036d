// Places graphs in the layout worker, so that dagre's layout never holds the page. One worker
// serves every caller; a request whose worker cannot start or stops is placed on the page instead.
import { placeGraph, type PlacementRequest } from './graphPlacement';

export type Placer = (request: PlacementRequest) => Promise<[number, number][]>;

let worker: Worker | null | undefined;
let nextRequest = 0;
const waiting = new Map<number, { resolve: (places: [number, number][]) => void; reject: (error: Error) => void }>();

function layoutWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = new Worker(new URL('./graphPlacement.worker.ts', import.meta.url), { type: 'module' });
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

/** Places in the worker; on the page (the graph is bounded by then) when there is no worker. */
export const placeOffThread: Placer = (request) => {
  const running = layoutWorker();
  if (!running) return Promise.resolve(placeGraph(request));
  const id = ++nextRequest;
  return new Promise<[number, number][]>((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    running.postMessage({ id, request });
  }).catch(() => placeGraph(request));
};

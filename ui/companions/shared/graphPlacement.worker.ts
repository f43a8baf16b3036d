// The layout worker: places graphs with dagre off the page's thread, one request per message.
import { placeGraph, type PlacementRequest } from './graphPlacement';

self.onmessage = (event: MessageEvent<{ id: number; request: PlacementRequest }>) => {
  const { id, request } = event.data;
  try {
    self.postMessage({ id, places: placeGraph(request) });
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};

// Places a graph with dagre by node index. dagre keeps its nodes in plain objects keyed by id, so
// ids that came from a model or a book ("__proto__", "constructor") never reach it: the nodes
// are given to it as "n0", "n1", … and the places come back in the nodes' order. The module needs
// no document, so it runs in the layout worker as well as on the page.
import dagre from 'dagre';

export interface PlacementRequest {
  /** dagre's graph options (rankdir, nodesep, ranksep, margins…). */
  options: Record<string, number | string>;
  /** Each node's width and height, in the nodes' order. */
  sizes: [number, number][];
  /** Each edge as the indexes of its source and target node. */
  links: [number, number][];
}

/** The centre dagre gives each node, in the nodes' order. */
export function placeGraph({ options, sizes, links }: PlacementRequest): [number, number][] {
  const graph = new dagre.graphlib.Graph();
  graph.setGraph({ ...options });
  graph.setDefaultEdgeLabel(() => ({}));
  sizes.forEach(([width, height], index) => graph.setNode(`n${index}`, { width, height }));
  for (const [source, target] of links) {
    if (sizes[source] && sizes[target]) graph.setEdge(`n${source}`, `n${target}`);
  }
  dagre.layout(graph);
  return sizes.map((_, index) => {
    const { x, y } = graph.node(`n${index}`);
    return [x, y];
  });
}

/** The indexes of each edge's ends among `ids`; edges with an unknown end are left out. */
export function linksByIndex(ids: readonly string[], edges: readonly { source: string; target: string }[]): [number, number][] {
  const index = new Map<string, number>();
  ids.forEach((id, position) => {
    if (!index.has(id)) index.set(id, position);
  });
  const links: [number, number][] = [];
  for (const edge of edges) {
    const source = index.get(edge.source);
    const target = index.get(edge.target);
    if (source !== undefined && target !== undefined) links.push([source, target]);
  }
  return links;
}

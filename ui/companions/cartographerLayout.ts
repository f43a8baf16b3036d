// Lays a Cartographer map out as a top-to-bottom tree with dagre. Loaded on first use, so that
// dagre stays out of the reading screen's own script.
import dagre from 'dagre';
import type { CartographerMap, MapNode } from './cartographerMap';

const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

/** Places every node by the centre dagre gives it; edges are left as they are. */
export function layoutMap(map: CartographerMap): CartographerMap {
  const graph = new dagre.graphlib.Graph();
  graph.setDefaultEdgeLabel(() => ({}));
  graph.setGraph({ rankdir: 'TB', nodesep: 80, edgesep: 50, ranksep: 100, marginx: 50, marginy: 50 });
  for (const node of map.nodes) {
    graph.setNode(node.id, {
      width: numberOr(node.style.width, 150) + 40,
      height: numberOr(node.style.height, 80) + 40,
    });
  }
  for (const edge of map.edges) graph.setEdge(edge.source, edge.target);
  dagre.layout(graph);

  const nodes = map.nodes.map((node): MapNode => {
    const { x, y } = graph.node(node.id);
    return {
      ...node,
      position: { x: x - numberOr(node.style.width, 150) / 2, y: y - numberOr(node.style.height, 80) / 2 },
      targetPosition: 'top',
      sourcePosition: 'bottom',
    };
  });
  return { nodes, edges: map.edges };
}

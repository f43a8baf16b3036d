// The Cartographer's map of one page: the node and edge objects the graph view draws and the
// native cache keeps, made from a generated knowledge graph or read back from a stored text.
// Everything that came from the model is reduced to plain texts and numbers here, so that the
// view never meets an object where it draws a label or an id.
import type { KnowledgeGraph } from '../../services/knowledgeGraph';

export interface NodeLook {
  background: string;
  color: string;
  borderColor: string;
  borderStyle: string;
  borderWidth: string;
  borderRadius: string;
  padding: string;
  fontFamily: string;
  textAlign: 'center';
  boxShadow: string;
  transition: string;
}

export interface MapNodeStyle extends Partial<NodeLook> {
  width: number;
  height: number;
  fontSize: string;
  fontWeight: string;
  display: 'flex';
  alignItems: 'center';
  justifyContent: 'center';
  [key: string]: unknown;
}

export interface MapNode {
  id: string;
  position: { x: number; y: number };
  data: { label: string; quote?: string };
  style: MapNodeStyle;
  type: 'default';
  targetPosition: 'top';
  sourcePosition: 'bottom';
}

export interface MapEdge {
  id: string;
  source: string;
  target: string;
  label: string;
  type: 'smart';
  animated: boolean;
  style: { stroke: string; [key: string]: unknown };
  markerEnd: { type: 'arrowclosed'; color: string };
}

export interface CartographerMap {
  nodes: MapNode[];
  edges: MapEdge[];
  /** Set when the graph was larger than what is drawn: the node and edge counts it had. */
  cutFrom?: { nodes: number; edges: number };
}

// What one map may hold. The model is asked for about ten nodes; a map many times that size is
// cut to its most important nodes, so that laying out, drawing and storing it stays quick.
export const MAP_NODE_LIMIT = 60;
export const MAP_EDGE_LIMIT = 2 * MAP_NODE_LIMIT;

export const GOLD = '#C5A065';
export const GOLD_DARK = '#D4AF6A';
export const NORMAL_SHADOW = '0 4px 6px -1px rgba(0, 0, 0, 0.1)';

export function baseNodeLook(dark: boolean): NodeLook {
  return {
    background: dark ? '#242120' : '#F7F5F0',
    color: dark ? '#E8E4DC' : '#2A2A2A',
    borderColor: dark ? GOLD_DARK : GOLD,
    borderStyle: 'solid',
    borderWidth: '1px',
    borderRadius: '8px',
    padding: '10px',
    fontFamily: 'serif',
    textAlign: 'center',
    boxShadow: NORMAL_SHADOW,
    transition: 'all 0.3s ease',
  };
}

export interface NodeSize {
  width: number;
  height: number;
  fontSize: string;
  fontWeight: string;
}

/** Size and type of a node by its importance (5 when missing, 0 or not a number) and label length. */
export function nodeSize(importance: unknown, label: string): NodeSize {
  const weight = typeof importance === 'number' && Number.isFinite(importance) && importance !== 0 ? importance : 5;
  const n = label.length;
  if (weight >= 8) return { width: Math.max(220, 11 * n), height: 100, fontSize: '18px', fontWeight: 'bold' };
  if (weight <= 3) return { width: Math.max(100, 8 * n), height: 50, fontSize: '12px', fontWeight: 'normal' };
  return { width: Math.max(150, 9 * n), height: 80, fontSize: '14px', fontWeight: 'normal' };
}

/** A label or quote as plain text: texts as they are, numbers and truth values written out, else empty. */
export function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if ((typeof value === 'number' && Number.isFinite(value)) || typeof value === 'boolean') return String(value);
  return '';
}

const asId = (value: unknown): string | null =>
  (typeof value === 'string' && value !== '') || (typeof value === 'number' && Number.isFinite(value)) ? String(value) : null;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

const finite = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

function mapNode(id: string, label: string, quote: string, size: NodeSize, look: NodeLook, position = { x: 0, y: 0 }): MapNode {
  return {
    id,
    position,
    data: quote ? { label, quote } : { label },
    style: { ...look, ...size, display: 'flex', alignItems: 'center', justifyContent: 'center' },
    type: 'default',
    targetPosition: 'top',
    sourcePosition: 'bottom',
  };
}

function mapEdge(id: string, source: string, target: string, label: string): MapEdge {
  return {
    id,
    source,
    target,
    label,
    type: 'smart',
    animated: false,
    style: { stroke: GOLD },
    markerEnd: { type: 'arrowclosed', color: GOLD },
  };
}

/** Gives ids that are unique within the map: a taken id gets "_" and the smallest free counter. */
function uniqueIds<T extends { id: string }>(edges: T[]): T[] {
  const taken = new Set<string>();
  return edges.map((edge) => {
    let id = edge.id;
    for (let counter = 1; taken.has(id); counter++) id = `${edge.id}_${counter}`;
    taken.add(id);
    return id === edge.id ? edge : { ...edge, id };
  });
}

function edgesBetween(entries: unknown[], nodeIds: Set<string>): MapEdge[] {
  const edges: MapEdge[] = [];
  for (const entry of entries) {
    if (!isRecord(entry)) continue;
    const source = asId(entry.source);
    const target = asId(entry.target);
    if (source === null || target === null || !nodeIds.has(source) || !nodeIds.has(target)) continue;
    const id = asId(entry.id) ?? `e${source}_${target}`;
    edges.push(mapEdge(id, source, target, asText(entry.label)));
  }
  return uniqueIds(edges);
}

/**
 * Keeps a connected part of at most MAP_NODE_LIMIT nodes (see `connectedPart`) and, up to
 * MAP_EDGE_LIMIT, the edges among them, the links that join the part first; nodes and edges stay
 * in their order. Records what was cut.
 */
function cutToLimit(map: CartographerMap, weights: number[]): CartographerMap {
  if (map.nodes.length <= MAP_NODE_LIMIT && map.edges.length <= MAP_EDGE_LIMIT) return map;
  const part = connectedPart(
    map.nodes.map((node) => node.id),
    weights,
    map.edges,
  );
  const nodes = part.nodes.map((index) => map.nodes[index]);
  const edges = part.edges.map((index) => map.edges[index]);
  const cutFrom = map.cutFrom ?? { nodes: map.nodes.length, edges: map.edges.length };
  return { nodes, edges, cutFrom };
}

/**
 * Which nodes and links a cut keeps, by index, each in their order. The nodes form a part that
 * hangs together: the heaviest node (ties: the first), then what links to it either way, breadth
 * first, heavier neighbours first; only when that part has no more nodes before the limit does
 * the next heaviest node not kept start another. A model that weighs leaves above their parents
 * so still gives a tree, not a row of unlinked boxes. The links are those among the kept nodes,
 * the ones that joined the part first, up to MAP_EDGE_LIMIT.
 */
export function connectedPart(ids: string[], weights: number[], links: readonly unknown[]): { nodes: number[]; edges: number[] } {
  const indexOf = new Map<string, number>();
  ids.forEach((id, index) => {
    if (!indexOf.has(id)) indexOf.set(id, index);
  });
  const ends: ([number, number] | null)[] = links.map((link) => {
    if (!isRecord(link)) return null;
    const source = asId(link.source);
    const target = asId(link.target);
    const from = source === null ? undefined : indexOf.get(source);
    const to = target === null ? undefined : indexOf.get(target);
    return from === undefined || to === undefined ? null : [from, to];
  });
  const around: number[][] = ids.map(() => []);
  ends.forEach((pair, link) => {
    if (!pair) return;
    around[pair[0]].push(link);
    if (pair[1] !== pair[0]) around[pair[1]].push(link);
  });
  const byWeight = (a: number, b: number) => weights[b] - weights[a] || a - b;
  const order = ids.map((_, index) => index).sort(byWeight);
  const kept = new Set<number>();
  const joining: number[] = [];
  for (const seed of order) {
    if (kept.size >= MAP_NODE_LIMIT) break;
    if (kept.has(seed)) continue;
    kept.add(seed);
    const queue = [seed];
    for (let head = 0; head < queue.length && kept.size < MAP_NODE_LIMIT; head++) {
      const node = queue[head];
      const next = around[node]
        .map((link) => {
          const [from, to] = ends[link]!;
          return { link, other: from === node ? to : from };
        })
        .sort((a, b) => byWeight(a.other, b.other) || a.link - b.link);
      for (const { link, other } of next) {
        if (kept.size >= MAP_NODE_LIMIT) break;
        if (kept.has(other)) continue;
        kept.add(other);
        joining.push(link);
        queue.push(other);
      }
    }
  }
  const chosen = new Set(joining);
  for (let link = 0; link < ends.length && chosen.size < MAP_EDGE_LIMIT; link++) {
    const pair = ends[link];
    if (pair && kept.has(pair[0]) && kept.has(pair[1])) chosen.add(link);
  }
  return {
    nodes: [...kept].sort((a, b) => a - b),
    edges: [...chosen].sort((a, b) => a - b),
  };
}

const importanceOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : 5);

/** How many entries are edges between known nodes (what a whole map would have drawn). */
function countEdgesBetween(entries: unknown[], nodeIds: Set<string>): number {
  let total = 0;
  for (const entry of entries) {
    if (!isRecord(entry)) continue;
    const source = asId(entry.source);
    const target = asId(entry.target);
    if (source !== null && target !== null && nodeIds.has(source) && nodeIds.has(target)) total += 1;
  }
  return total;
}

/**
 * The unlaid map of a generated graph: nodes at 0, 0 in the theme's look, edges with unique ids.
 * An oversized graph is cut before its nodes are made, so that its size costs little more than
 * reading it.
 */
export function buildMap(graph: KnowledgeGraph, look: NodeLook): CartographerMap {
  const entries: { id: string; node: Record<string, unknown> }[] = [];
  const ids = new Set<string>();
  for (const node of graph.nodes as unknown[]) {
    if (!isRecord(node)) continue;
    const id = asId(node.id);
    if (id === null || ids.has(id)) continue;
    ids.add(id);
    entries.push({ id, node });
  }
  const edgeEntries = graph.edges as unknown[];
  if (entries.length <= MAP_NODE_LIMIT && edgeEntries.length <= MAP_EDGE_LIMIT) {
    return { nodes: entries.map(({ id, node }) => nodeOfGraph(id, node, look)), edges: edgesBetween(edgeEntries, ids) };
  }
  const part = connectedPart(
    entries.map(({ id }) => id),
    entries.map(({ node }) => importanceOf(node.importance)),
    edgeEntries,
  );
  const kept = part.nodes.map((index) => entries[index]);
  const keptIds = new Set(kept.map(({ id }) => id));
  const cut: CartographerMap = {
    nodes: kept.map(({ id, node }) => nodeOfGraph(id, node, look)),
    edges: edgesBetween(
      part.edges.map((index) => edgeEntries[index]),
      keptIds,
    ),
  };
  const cutFrom = { nodes: entries.length, edges: countEdgesBetween(edgeEntries, ids) };
  return cutFrom.nodes > cut.nodes.length || cutFrom.edges > cut.edges.length ? { ...cut, cutFrom } : cut;
}

function nodeOfGraph(id: string, node: Record<string, unknown>, look: NodeLook): MapNode {
  const label = asText(node.label);
  return mapNode(id, label, asText(node.relevant_quote), nodeSize(node.importance, label), look);
}

const count = (value: unknown) => (typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : 0);

/** Reads a stored map text back; throws when it is not a map. */
export const readStoredMap = (text: string, look: NodeLook): CartographerMap => readStoredMapText(text, look).map;

/**
 * Reads a stored map text back; throws when it is not a map. Entries that do not fit are left
 * out, and a map larger than what is drawn is cut; `cutNow` then tells the caller to lay the
 * kept nodes out again, since their stored places belong to the whole map.
 */
export function readStoredMapText(text: string, look: NodeLook): { map: CartographerMap; cutNow: boolean } {
  const parsed: unknown = JSON.parse(text);
  if (!isRecord(parsed) || !Array.isArray(parsed.nodes) || !Array.isArray(parsed.edges)) {
    throw new Error('The stored map has no node and edge lists');
  }
  const nodes: MapNode[] = [];
  const weights: number[] = [];
  const ids = new Set<string>();
  for (const entry of parsed.nodes) {
    if (!isRecord(entry)) continue;
    const id = asId(entry.id);
    if (id === null || ids.has(id)) continue;
    ids.add(id);
    const data = isRecord(entry.data) ? entry.data : {};
    const style = isRecord(entry.style) ? entry.style : {};
    const position = isRecord(entry.position) ? entry.position : {};
    const label = asText(data.label);
    const fallback = nodeSize(undefined, label);
    const size: NodeSize = {
      width: finite(style.width, fallback.width),
      height: finite(style.height, fallback.height),
      fontSize: typeof style.fontSize === 'string' ? style.fontSize : fallback.fontSize,
      fontWeight: typeof style.fontWeight === 'string' ? style.fontWeight : fallback.fontWeight,
    };
    nodes.push(mapNode(id, label, asText(data.quote), size, look, { x: finite(position.x, 0), y: finite(position.y, 0) }));
    // A node's height follows its importance (100, 80 or 50 pixels): the taller, the weightier.
    weights.push(size.height);
  }
  const stored: CartographerMap = { nodes, edges: edgesBetween(parsed.edges, ids) };
  if (isRecord(parsed.cutFrom)) {
    const from = { nodes: count(parsed.cutFrom.nodes), edges: count(parsed.cutFrom.edges) };
    if (from.nodes >= nodes.length && from.edges >= stored.edges.length) stored.cutFrom = from;
  }
  const map = cutToLimit(stored, weights);
  return { map, cutNow: map !== stored };
}

/** The least zoom the first view of a map takes: the 14-pixel labels stay about 9 pixels high. */
export const READABLE_ZOOM = 0.65;

export interface MapFit {
  maxZoom: number;
  minZoom: number;
  /** The nodes the first view frames; all when absent. */
  nodes?: { id: string }[];
}

/**
 * How the first view frames a laid-out map in a view of the given size: the whole map when it
 * fits at a readable zoom; else the top of the tree (its two highest ranks) at no less than that
 * zoom, and the reader moves through the rest.
 */
export function readableFit(nodes: readonly MapNode[], view: { width: number; height: number }): MapFit {
  const fit: MapFit = { maxZoom: 1.25, minZoom: READABLE_ZOOM };
  if (nodes.length === 0) return fit;
  const width = (node: MapNode) => finite(node.style.width, 150);
  const height = (node: MapNode) => finite(node.style.height, 80);
  const left = Math.min(...nodes.map((node) => node.position.x));
  const right = Math.max(...nodes.map((node) => node.position.x + width(node)));
  const top = Math.min(...nodes.map((node) => node.position.y));
  const bottom = Math.max(...nodes.map((node) => node.position.y + height(node)));
  if ((right - left) * READABLE_ZOOM <= view.width && (bottom - top) * READABLE_ZOOM <= view.height) return fit;
  // Nodes of one rank share their centre's height.
  const rank = (node: MapNode) => Math.round(node.position.y + height(node) / 2);
  const ranks = [...new Set(nodes.map(rank))].sort((a, b) => a - b).slice(0, 2);
  return { ...fit, nodes: nodes.filter((node) => ranks.includes(rank(node))).map((node) => ({ id: node.id })) };
}

/** The key a page's map is cached under: its context id, or its text when the id is empty. */
export const contextKeyOf = (contextId: string, textContext: string) => (contextId ? contextId : textContext);

// ---- drawing: the theme's look over each node, and the neighbourhood of the node under the pointer ----

export interface DrawnNode extends Omit<MapNode, 'style'> {
  style: Record<string, unknown>;
}

export interface DrawnEdge extends Omit<MapEdge, 'style'> {
  style: Record<string, unknown>;
}

/** Nodes as drawn: the base look always wins over a node's own colours; hovering dims all but its neighbours. */
export function drawNodes(nodes: MapNode[], edges: MapEdge[], hoveredId: string | null, dark: boolean): DrawnNode[] {
  const look = baseNodeLook(dark);
  const neighbours = new Set<string>();
  if (hoveredId !== null) {
    for (const edge of edges) {
      if (edge.source === hoveredId) neighbours.add(edge.target);
      if (edge.target === hoveredId) neighbours.add(edge.source);
    }
  }
  return nodes.map((node) => {
    const style: Record<string, unknown> = { ...look, ...node.style, ...look };
    if (hoveredId !== null) {
      if (node.id === hoveredId) {
        Object.assign(style, { borderColor: dark ? '#E8E4DC' : '#2A2A2A', opacity: 1, boxShadow: '0 8px 12px -1px rgba(0, 0, 0, 0.2)' });
      } else {
        Object.assign(style, { borderColor: dark ? GOLD_DARK : GOLD, opacity: neighbours.has(node.id) ? 1 : 0.3, boxShadow: NORMAL_SHADOW });
      }
    }
    return { ...node, style };
  });
}

/** Edges as drawn: grey, or gold and moving where they touch the node under the pointer. */
export function drawEdges(edges: MapEdge[], hoveredId: string | null, dark: boolean): DrawnEdge[] {
  const grey = dark ? '#3D3835' : '#E5E0D8';
  return edges.map((edge) => {
    if (hoveredId === null) return { ...edge, animated: false, style: { ...edge.style, stroke: grey } };
    const touches = edge.source === hoveredId || edge.target === hoveredId;
    return touches
      ? { ...edge, animated: true, style: { ...edge.style, stroke: dark ? GOLD_DARK : GOLD, opacity: 1 } }
      : { ...edge, animated: false, style: { ...edge.style, stroke: grey, opacity: 0.3 } };
  });
}

// The Cartographer's request for a knowledge graph of one page: the tree prompt, the request
// through `callIlluminate`, and the cleaning of the model's reply (which is untrusted input of any
// shape) into a small graph whose edges all join known nodes.
import { aiFailureOfText, callIlluminate, isRateLimited, toPromptLanguage, type AiFailureKind } from './aiClient';

export interface GraphNode {
  id: string;
  label: string;
  type?: string;
  importance?: number;
  relevant_quote?: string;
  [key: string]: unknown;
}

export interface GraphEdge {
  id: string;
  source: string;
  target: string;
  label: string;
  [key: string]: unknown;
}

export interface KnowledgeGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

/** A generated graph and whether it stands for a failure (no answer, or one that could not be read). */
export interface KnowledgeGraphOutcome {
  graph: KnowledgeGraph;
  failed: boolean;
  /** For a failed request: what failed it. */
  reason?: AiFailureKind;
}

export const PAGE_TEXT_LIMIT = 4000;

const emptyGraph = (): KnowledgeGraph => ({ nodes: [], edges: [] });

/** The tree prompt for the page text (cut to its first 4,000 UTF-16 units) in the given language. */
export function knowledgeGraphPrompt(text: string, language = 'English'): string {
  const promptLanguage = toPromptLanguage(language);
  const labelRule = promptLanguage === 'Saudi Arabic' ? '7. All labels in Arabic (العربية).' : `7. All labels in ${promptLanguage}.`;
  return [
    '',
    'Create a HIERARCHICAL TREE from this text. The tree must have ONE root and branch downward with NO crossing connections.',
    '',
    'TEXT:',
    '"""',
    text.slice(0, PAGE_TEXT_LIMIT),
    '"""',
    '',
    'STRICT RULES FOR CLEAN TREE:',
    '1. First node is the ROOT (main topic, id: "1")',
    '2. Other nodes are CHILDREN that connect ONLY to ONE parent',
    "3. NO sibling-to-sibling connections (nodes at same level don't connect)",
    '4. Maximum 10 nodes total for comprehensive coverage',
    '5. Each node: 1-4 word label',
    '6. Each edge: 1-2 word label ("has", "uses", "enables", "includes", "creates")',
    labelRule,
    '',
    'TREE STRUCTURE EXAMPLE:',
    '- Root connects to 2-3 children',
    '- Children MAY have their own children',
    '- NEVER connect children to each other',
    '',
    'JSON (return ONLY this, no markdown):',
    '{',
    '  "nodes": [',
    '    {"id": "1", "label": "Root Topic", "type": "concept", "importance": 10},',
    '    {"id": "2", "label": "Child A", "type": "concept", "importance": 7},',
    '    {"id": "3", "label": "Child B", "type": "concept", "importance": 7}',
    '  ],',
    '  "edges": [',
    '    {"id": "e1_2", "source": "1", "target": "2", "label": "has"},',
    '    {"id": "e1_3", "source": "1", "target": "3", "label": "uses"}',
    '  ]',
    '}',
    '',
  ].join('\n');
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

// Node ids that an edge can point at: texts and finite numbers, compared strictly ("1" is not 1).
const isNodeId = (value: unknown): value is string | number =>
  (typeof value === 'string' && value !== '') || (typeof value === 'number' && Number.isFinite(value));

// A reply's own edge id counts when it is a non-empty text or a non-zero number.
function replyEdgeId(value: unknown): string | null {
  if (typeof value === 'string' && value !== '') return value;
  if (typeof value === 'number' && Number.isFinite(value) && value !== 0) return String(value);
  return null;
}

/**
 * Cleans a parsed reply: keeps the edges between known nodes, the nodes those edges touch (each
 * id once, first entry wins), and gives every edge an id. A graph of fewer than three nodes or
 * fewer than two edges (less than the smallest tree with branches) comes back empty.
 */
export function cleanKnowledgeGraph(reply: { nodes: unknown[]; edges: unknown[] }): KnowledgeGraph {
  const replyNodes = reply.nodes.filter(isRecord);
  const nodeIds = new Set<unknown>(replyNodes.map((node) => node.id).filter(isNodeId));
  const keptEdges = reply.edges
    .filter(isRecord)
    .filter((edge) => isNodeId(edge.source) && isNodeId(edge.target) && nodeIds.has(edge.source) && nodeIds.has(edge.target));

  const touched = new Set<unknown>();
  for (const edge of keptEdges) touched.add(edge.source).add(edge.target);
  const seen = new Set<unknown>();
  const keptNodes = replyNodes.filter((node) => {
    if (!touched.has(node.id) || seen.has(node.id)) return false;
    seen.add(node.id);
    return true;
  });

  if (keptNodes.length < 3 || keptEdges.length < 2) {
    console.warn('Generated graph too sparse, returning empty');
    return emptyGraph();
  }

  const given = new Set<string>();
  const edges = keptEdges.map((edge, position) => {
    let id = replyEdgeId(edge.id) ?? `e${String(edge.source)}_${String(edge.target)}`;
    if (given.has(id)) id = `${id}_${position}`;
    given.add(id);
    return { ...edge, id } as GraphEdge;
  });
  return { nodes: keptNodes as GraphNode[], edges };
}

/** Reads the graph out of a reply text; throws when there is none to read. */
export function parseKnowledgeGraphReply(reply: unknown): { nodes: unknown[]; edges: unknown[] } {
  if (typeof reply !== 'string') throw new Error('The reply is not text');
  const unfenced = reply
    .replace(/```json/g, '')
    .replace(/```/g, '')
    .trim();
  const start = unfenced.indexOf('{');
  const end = unfenced.lastIndexOf('}');
  if (start === -1 || end < start) throw new Error('No valid JSON found in response');
  const parsed: unknown = JSON.parse(unfenced.slice(start, end + 1));
  if (!isRecord(parsed) || !Array.isArray(parsed.nodes) || !Array.isArray(parsed.edges)) {
    throw new Error('Invalid graph structure');
  }
  return { nodes: parsed.nodes, edges: parsed.edges };
}

/** Asks for the graph of a page; never rejects. `failed` marks an answer that was never had. */
export async function requestKnowledgeGraph(text: string, language = 'English'): Promise<KnowledgeGraphOutcome> {
  try {
    const reply = await callIlluminate(knowledgeGraphPrompt(text, language));
    const failure = aiFailureOfText(reply);
    if (failure) return { graph: emptyGraph(), failed: true, reason: failure };
    const graph = cleanKnowledgeGraph(parseKnowledgeGraphReply(reply));
    if (graph.nodes.length) console.log(`Cartographer: Generated ${graph.nodes.length} nodes, ${graph.edges.length} edges`);
    return { graph, failed: false };
  } catch (error) {
    if (isRateLimited(error)) return { graph: emptyGraph(), failed: true, reason: 'limit' };
    console.error('Failed to parse knowledge graph JSON', error);
    return { graph: emptyGraph(), failed: true, reason: 'unreadable' };
  }
}

/** The knowledge graph of a page, or the empty graph when none could be had; never rejects. */
export async function generateKnowledgeGraph(text: string, language = 'English'): Promise<KnowledgeGraph> {
  return (await requestKnowledgeGraph(text, language)).graph;
}

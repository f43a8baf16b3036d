import { callIlluminate } from './aiClient';
import { cleanKnowledgeGraph, generateKnowledgeGraph, knowledgeGraphPrompt, requestKnowledgeGraph } from './knowledgeGraph';

vi.mock('./aiClient', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./aiClient')>()),
  callIlluminate: vi.fn(),
}));

const illuminate = vi.mocked(callIlluminate);

beforeEach(() => {
  illuminate.mockReset();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const GOLDEN = `
Create a HIERARCHICAL TREE from this text. The tree must have ONE root and branch downward with NO crossing connections.

TEXT:
"""
The river bends.
Boats wait.
"""

STRICT RULES FOR CLEAN TREE:
1. First node is the ROOT (main topic, id: "1")
2. Other nodes are CHILDREN that connect ONLY to ONE parent
3. NO sibling-to-sibling connections (nodes at same level don't connect)
4. Maximum 10 nodes total for comprehensive coverage
5. Each node: 1-4 word label
6. Each edge: 1-2 word label ("has", "uses", "enables", "includes", "creates")
7. All labels in English.

TREE STRUCTURE EXAMPLE:
- Root connects to 2-3 children
- Children MAY have their own children
- NEVER connect children to each other

JSON (return ONLY this, no markdown):
{
  "nodes": [
    {"id": "1", "label": "Root Topic", "type": "concept", "importance": 10},
    {"id": "2", "label": "Child A", "type": "concept", "importance": 7},
    {"id": "3", "label": "Child B", "type": "concept", "importance": 7}
  ],
  "edges": [
    {"id": "e1_2", "source": "1", "target": "2", "label": "has"},
    {"id": "e1_3", "source": "1", "target": "3", "label": "uses"}
  ]
}
`;

describe('the tree prompt', () => {
  it('is the golden text, sent alone', async () => {
    illuminate.mockResolvedValue('');
    expect(knowledgeGraphPrompt('The river bends.\nBoats wait.')).toBe(GOLDEN);
    await generateKnowledgeGraph('The river bends.\nBoats wait.');
    expect(illuminate).toHaveBeenCalledWith(GOLDEN);
  });

  it.each([
    ['عربي', '7. All labels in Arabic (العربية).'],
    ['Arabic', '7. All labels in Arabic (العربية).'],
    ['Saudi Arabic', '7. All labels in Arabic (العربية).'],
    ['Français', '7. All labels in French.'],
    ['Español', '7. All labels in Spanish.'],
    ['Klingon', '7. All labels in Klingon.'],
  ])('names the labels language for %s', (language, line) => {
    expect(knowledgeGraphPrompt('x', language).split('\n')[15]).toBe(line);
  });

  it('carries only the first 4,000 UTF-16 units of the page', () => {
    // An astral character counts two units; the cut may split it, as the string length does.
    const text = 'a'.repeat(3999) + '😀' + 'b'.repeat(6000);
    const sent = knowledgeGraphPrompt(text).split('\n"""\n')[1];
    expect(sent).toBe(text.slice(0, 4000));
    expect(sent.length).toBe(4000);
    expect(knowledgeGraphPrompt('short').split('\n')[5]).toBe('short');
  });
});

const tree = {
  nodes: [
    { id: '1', label: 'Root', type: 'concept', importance: 10 },
    { id: '2', label: 'Child A', type: 'concept', importance: 7 },
    { id: '3', label: 'Child B', type: 'concept', importance: 7 },
  ],
  edges: [
    { id: 'e1_2', source: '1', target: '2', label: 'has' },
    { id: 'e1_3', source: '1', target: '3', label: 'uses' },
  ],
};
const json = JSON.stringify(tree);
const n = (id: unknown, extra = {}) => ({ id, label: `n${String(id)}`, ...extra });
const e = (source: unknown, target: unknown, id?: unknown) => ({ id, source, target, label: 'x' });

describe('reading the reply', () => {
  it.each([
    ['bare JSON', json],
    ['a fenced block marked json', '```json\n' + json + '\n```'],
    ['prose around the object', 'Here is the tree:\n' + json + '\nHope it helps.'],
  ])('takes the graph out of %s', async (_, reply) => {
    illuminate.mockResolvedValue(reply);
    expect(await requestKnowledgeGraph('page')).toEqual({ graph: tree, failed: false });
  });

  it.each([
    ['signed out', () => illuminate.mockResolvedValue("Please sign in to use The Alchemist's features."), 'signIn'],
    ['the allowance is spent (429)', () => illuminate.mockRejectedValue(new Error('RATE_LIMITED')), 'limit'],
    ['a server error', () => illuminate.mockResolvedValue('The Alchemist is currently unavailable. Please try again later.'), 'unavailable'],
    ['offline', () => illuminate.mockResolvedValue('I cannot reach the Alchemist at this moment.'), 'connection'],
    ['a reply without text', () => illuminate.mockResolvedValue('The Alchemist answered with nothing. Please try again.'), 'empty'],
    [
      'a reply that is not JSON',
      () => illuminate.mockResolvedValue('The Alchemist answered, but the answer could not be read. Please try again.'),
      'unreadable',
    ],
    ['two objects with prose between', () => illuminate.mockResolvedValue(`${json} and also ${json}`), 'unreadable'],
    ['malformed JSON', () => illuminate.mockResolvedValue('{"nodes": ['), 'unreadable'],
    ['a text where the lists belong', () => illuminate.mockResolvedValue('{"nodes": "1,2,3", "edges": []}'), 'unreadable'],
    ['an object where a list belongs', () => illuminate.mockResolvedValue('{"nodes": {"0": {}}, "edges": []}'), 'unreadable'],
    ['no edge list', () => illuminate.mockResolvedValue('{"nodes": []}'), 'unreadable'],
    ['a reply that is not text', () => illuminate.mockResolvedValue({ text: json } as unknown as string), 'unreadable'],
  ])('marks %s as a failure with the empty graph and its reason', async (name, arrange, reason) => {
    arrange();
    expect(await requestKnowledgeGraph('page')).toEqual({ graph: { nodes: [], edges: [] }, failed: true, reason });
    // An answer that could not be read is logged; the service's own failures were logged by the client.
    if (!['signed out', 'the allowance is spent (429)', 'a server error', 'offline', 'a reply without text', 'a reply that is not JSON'].includes(name)) {
      expect(console.error).toHaveBeenCalledWith('Failed to parse knowledge graph JSON', expect.any(Error));
    }
  });

  it('gives a sparse answer as the empty graph, not as a failure', async () => {
    illuminate.mockResolvedValue(JSON.stringify({ nodes: [n('1'), n('2')], edges: [e('1', '2')] }));
    expect(await requestKnowledgeGraph('page')).toEqual({ graph: { nodes: [], edges: [] }, failed: false });
    expect(console.warn).toHaveBeenCalledWith('Generated graph too sparse, returning empty');
  });
});

describe('cleaning the graph', () => {
  const ids = (graph: { nodes: { id: unknown }[]; edges: { id: unknown }[] }) => ({
    nodes: graph.nodes.map((node) => node.id),
    edges: graph.edges.map((edge) => edge.id),
  });

  it.each([
    ['the three-node tree of the prompt', [n('1'), n('2'), n('3')], [e('1', '2', 'e1_2'), e('1', '3', 'e1_3')], ['1', '2', '3'], ['e1_2', 'e1_3']],
    ['three nodes with a parallel edge', [n('1'), n('2'), n('3')], [e('1', '2'), e('1', '3'), e('1', '2')], ['1', '2', '3'], ['e1_2', 'e1_3', 'e1_2_2']],
    [
      'an edge to an unknown node, and the node only it touched',
      [n('1'), n('2'), n('3'), n('4')],
      [e('1', '2'), e('1', '3'), e('3', '9'), e('4', '9')],
      ['1', '2', '3'],
      ['e1_2', 'e1_3'],
    ],
    ['a node without edges, even the root', [n('0'), n('1'), n('2'), n('3')], [e('1', '2'), e('2', '3')], ['1', '2', '3'], ['e1_2', 'e2_3']],
    ['an id given as the empty text or 0', [n('1'), n('2'), n('3')], [e('1', '2', ''), e('1', '3', 0)], ['1', '2', '3'], ['e1_2', 'e1_3']],
    [
      'reply ids that meet the new forms',
      [n('1'), n('2'), n('3')],
      [e('1', '2', 'x'), e('1', '3', 'x_2'), e('2', '3', 'x')],
      ['1', '2', '3'],
      ['x', 'x_2', 'x_2'],
    ],
    ['ids of text and number kept apart', [n('1'), n(2), n('2'), n(3)], [e('1', 2), e(2, 3), e('1', '3')], ['1', 2, 3], ['e1_2', 'e2_3']],
    [
      'a duplicate node id, first entry kept',
      [n('1'), n('2'), n('2', { label: 'again' }), n('3')],
      [e('1', '2'), e('1', '3')],
      ['1', '2', '3'],
      ['e1_2', 'e1_3'],
    ],
    ['an object id, a numeric edge id', [n('1'), n('2'), n('3'), n({ k: 1 })], [e('1', '2', 7), e('1', '3'), e({ k: 1 }, '1')], ['1', '2', '3'], ['7', 'e1_3']],
    ['entries that are not objects', [null, 5, 'x', n('1'), n('2'), n('3')], [null, [], e('1', '2'), e('1', '3')], ['1', '2', '3'], ['e1_2', 'e1_3']],
  ])('keeps %s', (_, nodes, edges, keptNodes, keptEdges) => {
    expect(ids(cleanKnowledgeGraph({ nodes, edges }))).toEqual({ nodes: keptNodes, edges: keptEdges });
  });

  it.each([
    ['two nodes', [n('1'), n('2')], [e('1', '2'), e('2', '1')]],
    ['three nodes of one edge', [n('1'), n('2'), n('2'), n('3')], [e('1', '2')]],
    ['edges to nodes that are not there', [n('1'), n('2'), n('3')], [e('1', '7'), e('8', '9'), e('1', 2)]],
  ])('empties a graph of %s', (_, nodes, edges) => {
    expect(cleanKnowledgeGraph({ nodes, edges })).toEqual({ nodes: [], edges: [] });
  });

  it('passes further fields through', () => {
    const graph = cleanKnowledgeGraph({
      nodes: [n('1', { relevant_quote: 'q', extra: 1 }), n('2'), n('3')],
      edges: [{ ...e('1', '2'), weight: 3 }, e('1', '3')],
    });
    expect(graph.nodes[0]).toMatchObject({ relevant_quote: 'q', extra: 1 });
    expect(graph.edges[0]).toMatchObject({ weight: 3, id: 'e1_2' });
  });
});

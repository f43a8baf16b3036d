import type { Archive } from '../../services/archivistService';
import { buildFactionGraph } from './factionGraph';

const archive = (overrides: Record<string, unknown> = {}) =>
  ({
    bookId: 'b',
    characters: [
      { id: 'c1', name: 'Ada', relationships: [] },
      { id: 'c2', name: 'Bram', relationships: [{ targetId: 'f1', targetName: 'Guild', type: 'sworn_blade_of' }] },
      { id: 'c3', name: 'Cass', relationships: [{ targetId: 'f1', targetName: 'Guild', type: '' }] },
      { id: 'c4', name: 'Outsider', relationships: [{ targetId: 'f1', targetName: 'Guild', type: 'spy' }] },
    ],
    factions: [{ id: 'f1', name: 'The Guild', members: ['c3', 'ghost', 'c1', 'c2'] }],
    locations: [],
    timeline: [],
    continuityNotes: [],
    lastUpdatedPage: 0,
    lastUpdatedAt: '',
    ...overrides,
  }) as unknown as Archive;

describe('buildFactionGraph', () => {
  it('joins the faction to its members in archive order, labelled, and lays them out in two ranks', () => {
    const graph = buildFactionGraph('f1', archive(), false)!;
    expect(graph.nodes.map((node) => [node.id, node.data.label])).toEqual([
      ['f1', 'The Guild'],
      ['c1', 'Ada'],
      ['c2', 'Bram'],
      ['c3', 'Cass'],
    ]);
    expect(graph.edges.map((edge) => [edge.id, edge.source, edge.target, edge.label, edge.type])).toEqual([
      ['f1-c1', 'f1', 'c1', 'Member', 'smart'],
      ['f1-c2', 'f1', 'c2', 'sworn blade_of', 'smart'],
      ['f1-c3', 'f1', 'c3', 'Member', 'smart'],
    ]);
    expect(graph.edges[0]).toMatchObject({
      style: { stroke: '#C5A065', strokeWidth: 1.5 },
      markerEnd: { type: 'arrowclosed', color: '#C5A065' },
    });
    const [faction, ...members] = graph.nodes;
    expect(faction).toMatchObject({ targetPosition: 'left', sourcePosition: 'right', style: { width: 180, height: 180, borderRadius: '50%' } });
    // Members: one column 200 units right of the faction's rank, 50 units apart, top to bottom.
    const xs = new Set(members.map((node) => node.position.x));
    expect(xs.size).toBe(1);
    expect(members[0].position.x - (faction.position.x + 180)).toBe(200);
    const ys = members.map((node) => node.position.y);
    expect(ys).toEqual([...ys].sort((a, b) => a - b));
    expect(ys[1] - ys[0]).toBe(100);
  });

  it.each([
    ['an unknown faction id', 'nope', archive(), null],
    ['a faction without members', 'f1', archive({ factions: [{ id: 'f1', name: 'Alone', members: [] }] }), ['f1']],
    ['members given as one text', 'f1', archive({ factions: [{ id: 'f1', name: 'G', members: 'c2' }] }), ['f1', 'c2']],
    [
      'a repeated character id and a character sharing the faction id',
      'f1',
      archive({
        characters: [{ id: 'c1', name: 'A' }, { id: 'c1', name: 'A twin' }, { id: 'f1', name: 'Namesake' }, 'junk', null],
        factions: [{ id: 'f1', name: 'G', members: ['c1', 'f1'] }],
      }),
      ['f1', 'c1', 'c1#2', 'f1#2'],
    ],
  ])('%s', (_name, id, source, nodeIds) => {
    const graph = buildFactionGraph(id, source, true);
    expect(graph?.nodes.map((node) => node.id) ?? null).toEqual(nodeIds);
    if (graph) expect(new Set(graph.edges.map((edge) => edge.id)).size).toBe(graph.edges.length);
  });

  it('draws the nodes in the theme given', () => {
    const light = buildFactionGraph('f1', archive(), false)!;
    const dark = buildFactionGraph('f1', archive(), true)!;
    expect([light.nodes[0].style?.background, light.nodes[1].style?.background]).toEqual(['#FDFCFB', '#FFF']);
    expect([dark.nodes[0].style?.background, dark.nodes[1].style?.background]).toEqual(['#242120', '#2E2A28']);
  });

  it.each(['__proto__', 'constructor', 'toString', 'hasOwnProperty'])('lays out a member whose id is %s', (id) => {
    const graph = buildFactionGraph(
      'f1',
      archive({
        characters: [
          { id, name: 'Odd', relationships: [] },
          { id: 'c1', name: 'Ada' },
        ],
        factions: [{ id: 'f1', name: 'G', members: [id, 'c1'] }],
      }),
      false,
    )!;
    expect(graph.nodes.map((node) => node.id)).toEqual(['f1', id, 'c1']);
    expect(graph.nodes.every((node) => Number.isFinite(node.position.x) && Number.isFinite(node.position.y))).toBe(true);
    expect(graph.nodes[1].position.x).toBeGreaterThan(graph.nodes[0].position.x);
    expect(Object.getOwnPropertyNames(Object.prototype)).not.toContain('rank');
  });
});

import type { KnowledgeGraph } from '../../services/knowledgeGraph';
import { edgeLabelText } from './CartographerEdge';
import { layoutMap, layoutMapHere } from './cartographerLayout';
import {
  baseNodeLook,
  buildMap,
  drawEdges,
  drawNodes,
  MAP_EDGE_LIMIT,
  MAP_NODE_LIMIT,
  nodeSize,
  READABLE_ZOOM,
  readableFit,
  readStoredMap,
  readStoredMapText,
  type MapEdge,
  type MapNode,
} from './cartographerMap';

const light = baseNodeLook(false);
const graph = (nodes: unknown[], edges: unknown[]) => ({ nodes, edges }) as unknown as KnowledgeGraph;

describe('node sizes', () => {
  it.each([
    [10, 'Root', { width: 220, height: 100, fontSize: '18px', fontWeight: 'bold' }],
    [8, 'x'.repeat(30), { width: 330, height: 100, fontSize: '18px', fontWeight: 'bold' }],
    [7, 'Child', { width: 150, height: 80, fontSize: '14px', fontWeight: 'normal' }],
    [4, 'y'.repeat(20), { width: 180, height: 80, fontSize: '14px', fontWeight: 'normal' }],
    [3, 'Leaf', { width: 100, height: 50, fontSize: '12px', fontWeight: 'normal' }],
    [-2, 'z'.repeat(13), { width: 104, height: 50, fontSize: '12px', fontWeight: 'normal' }],
    [0, 'Zero', { width: 150, height: 80, fontSize: '14px', fontWeight: 'normal' }],
    [undefined, 'None', { width: 150, height: 80, fontSize: '14px', fontWeight: 'normal' }],
    [false, 'False', { width: 150, height: 80, fontSize: '14px', fontWeight: 'normal' }],
    ['9', 'Text', { width: 150, height: 80, fontSize: '14px', fontWeight: 'normal' }],
  ])('importance %s with label %s', (importance, label, size) => {
    expect(nodeSize(importance, label)).toEqual(size);
  });
});

describe('building a map from a generated graph', () => {
  it('gives the nodes their look and size, and the edges the fixed edge look', () => {
    const map = buildMap(
      graph(
        [
          { id: '1', label: 'Root', importance: 10, relevant_quote: 'The river bends.' },
          { id: '2', label: 'Boat', importance: 7 },
        ],
        [{ id: 'e1_2', source: '1', target: '2', label: 'has' }],
      ),
      light,
    );
    expect(map.nodes[0]).toEqual({
      id: '1',
      position: { x: 0, y: 0 },
      data: { label: 'Root', quote: 'The river bends.' },
      style: { ...light, width: 220, height: 100, fontSize: '18px', fontWeight: 'bold', display: 'flex', alignItems: 'center', justifyContent: 'center' },
      type: 'default',
      targetPosition: 'top',
      sourcePosition: 'bottom',
    });
    expect('quote' in map.nodes[1].data).toBe(false);
    expect(map.edges).toEqual([
      {
        id: 'e1_2',
        source: '1',
        target: '2',
        label: 'has',
        type: 'smart',
        animated: false,
        style: { stroke: '#C5A065' },
        markerEnd: { type: 'arrowclosed', color: '#C5A065' },
      },
    ]);
  });

  it.each([
    ['colliding reply ids', ['x', 'x_2', 'x_2'], ['x', 'x_2', 'x_2_1']],
    ['three equal ids', ['a', 'a', 'a'], ['a', 'a_1', 'a_2']],
    ['a free counter skipped to', ['a', 'a_1', 'a'], ['a', 'a_1', 'a_2']],
  ])('makes edge ids unique: %s', (_, given, made) => {
    const nodes = [
      { id: '1', label: 'a' },
      { id: '2', label: 'b' },
    ];
    const edges = given.map((id) => ({ id, source: '1', target: '2', label: 'x' }));
    expect(buildMap(graph(nodes, edges), light).edges.map((edge) => edge.id)).toEqual(made);
  });

  it('reduces values of the wrong type to plain text', () => {
    const map = buildMap(
      graph(
        [
          { id: 1, label: 42, importance: 9 },
          { id: '1', label: 'the same id again' },
          { id: 'q', label: { html: '<b>x</b>' }, relevant_quote: ['not', 'text'] },
          { id: 'r', label: ['a'], relevant_quote: { text: 'x' } },
          { id: null, label: 'no id' },
        ],
        [
          { id: { o: 1 }, source: 1, target: 'q', label: { verb: 'has' } },
          { id: 5, source: 'q', target: 'r', label: 5 },
          { id: 'gone', source: 'q', target: 'nowhere', label: 'x' },
        ],
      ),
      light,
    );
    expect(map.nodes.map((node) => [node.id, node.data])).toEqual([
      ['1', { label: '42' }],
      ['q', { label: '' }],
      ['r', { label: '' }],
    ]);
    expect(map.edges.map((edge) => [edge.id, edge.source, edge.target, edge.label])).toEqual([
      ['e1_q', '1', 'q', ''],
      ['5', 'q', 'r', '5'],
    ]);
  });

  it('lays the tree out from the top down, each node placed by its centre', async () => {
    const map = await layoutMap(
      buildMap(
        graph(
          [
            { id: '1', label: 'Root', importance: 10 },
            { id: '2', label: 'A', importance: 7 },
            { id: '3', label: 'B', importance: 2 },
          ],
          [
            { source: '1', target: '2', id: 'a' },
            { source: '1', target: '3', id: 'b' },
            { source: '1', target: '2', id: 'c' },
          ],
        ),
        light,
      ),
    );
    const [root, a, b] = map.nodes;
    expect(root.position.y).toBe(50 + 20); // margin, then the 40 pixels of room around the node
    expect(a.position.y).toBeGreaterThan(root.position.y + 100);
    // children share a rank: their centres line up
    expect(a.position.y + a.style.height / 2).toBeCloseTo(b.position.y + b.style.height / 2);
    expect(Math.abs(a.position.x - b.position.x)).toBeGreaterThan(100);
    expect(map.edges.map((edge) => edge.id)).toEqual(['a', 'b', 'c']);
  });
});

describe('reading a stored map back', () => {
  const stored = (value: unknown) => JSON.stringify(value);

  it('gives back what was saved, in the current theme', async () => {
    const map = await layoutMap(
      buildMap(
        graph(
          [
            { id: '1', label: 'Root', importance: 10, relevant_quote: 'q' },
            { id: '2', label: 'B' },
          ],
          [{ source: '1', target: '2', label: 'has' }],
        ),
        light,
      ),
    );
    const dark = baseNodeLook(true);
    const back = readStoredMap(stored(map), dark);
    expect(back.edges).toEqual(map.edges);
    expect(back.nodes.map((node) => [node.position, node.data, node.style.width, node.style.background])).toEqual(
      map.nodes.map((node) => [node.position, node.data, node.style.width, dark.background]),
    );
  });

  it.each([
    ['not JSON', '{nodes'],
    ['a list', '[]'],
    ['a text for the nodes', stored({ nodes: 'abc', edges: [] })],
    ['no edges', stored({ nodes: [] })],
  ])('refuses %s', (_, text) => {
    expect(() => readStoredMap(text, light)).toThrow();
  });

  it('leaves out entries that do not fit and repairs the rest', () => {
    const back = readStoredMap(
      stored({
        nodes: [
          { id: 'a', position: { x: 'left', y: 3 }, data: { label: { x: 1 }, quote: 7 }, style: { width: 'wide', height: 60 } },
          { id: 'a', data: { label: 'twice' } },
          null,
          { id: 'b', position: null, data: null, style: null, hidden: true, className: 'x' },
        ],
        edges: [{ id: 'e', source: 'a', target: 'b', label: 'to', animated: true, style: { stroke: 'red' } }, { id: 'f', source: 'a', target: 'z' }, 3],
      }),
      light,
    );
    expect(back.nodes.map((node) => [node.id, node.position, node.data, node.style.width, node.style.height])).toEqual([
      ['a', { x: 0, y: 3 }, { label: '', quote: '7' }, 150, 60],
      ['b', { x: 0, y: 0 }, { label: '' }, 150, 80],
    ]);
    expect(back.nodes[1]).not.toHaveProperty('hidden');
    expect(back.edges).toEqual([expect.objectContaining({ id: 'e', animated: false, style: { stroke: '#C5A065' } })]);
  });
});

describe('drawing', () => {
  // 1 → 2 → 3, and 1 → 4
  const nodes = buildMap(
    graph(
      [
        { id: '1', label: 'a' },
        { id: '2', label: 'b' },
        { id: '3', label: 'c' },
        { id: '4', label: 'd' },
      ],
      [],
    ),
    light,
  ).nodes.map((node): MapNode => ({ ...node, style: { ...node.style, background: 'red', color: 'lime' } }));
  const edges: MapEdge[] = [
    ['1', '2'],
    ['2', '3'],
    ['1', '4'],
  ].map(([source, target]) => ({
    id: `${source}${target}`,
    source,
    target,
    label: '',
    type: 'smart',
    animated: false,
    style: { stroke: '#C5A065' },
    markerEnd: { type: 'arrowclosed', color: '#C5A065' },
  }));

  const look = (hovered: string | null, dark = false) =>
    drawNodes(nodes, edges, hovered, dark).map((node) => [node.id, node.style.opacity, node.style.borderColor, node.style.background]);

  it.each([
    [
      'nothing',
      null,
      false,
      [
        ['1', undefined, '#C5A065', '#F7F5F0'],
        ['2', undefined, '#C5A065', '#F7F5F0'],
        ['3', undefined, '#C5A065', '#F7F5F0'],
        ['4', undefined, '#C5A065', '#F7F5F0'],
      ],
    ],
    [
      'a leaf',
      '3',
      false,
      [
        ['1', 0.3, '#C5A065', '#F7F5F0'],
        ['2', 1, '#C5A065', '#F7F5F0'],
        ['3', 1, '#2A2A2A', '#F7F5F0'],
        ['4', 0.3, '#C5A065', '#F7F5F0'],
      ],
    ],
    [
      'the root, dark',
      '1',
      true,
      [
        ['1', 1, '#E8E4DC', '#242120'],
        ['2', 1, '#D4AF6A', '#242120'],
        ['3', 0.3, '#D4AF6A', '#242120'],
        ['4', 1, '#D4AF6A', '#242120'],
      ],
    ],
  ])('nodes with %s under the pointer', (_, hovered, dark, expected) => {
    expect(look(hovered, dark)).toEqual(expected);
  });

  it('keeps a node its size while the theme sets its colours', () => {
    const [drawn] = drawNodes(nodes, edges, '1', false);
    expect(drawn.style).toMatchObject({ width: 150, height: 80, color: '#2A2A2A', boxShadow: '0 8px 12px -1px rgba(0, 0, 0, 0.2)' });
  });

  it.each([
    [
      'nothing',
      null,
      false,
      [
        ['12', false, '#E5E0D8', undefined],
        ['23', false, '#E5E0D8', undefined],
        ['14', false, '#E5E0D8', undefined],
      ],
    ],
    [
      'a leaf',
      '3',
      false,
      [
        ['12', false, '#E5E0D8', 0.3],
        ['23', true, '#C5A065', 1],
        ['14', false, '#E5E0D8', 0.3],
      ],
    ],
    [
      'the root, dark',
      '1',
      true,
      [
        ['12', true, '#D4AF6A', 1],
        ['23', false, '#3D3835', 0.3],
        ['14', true, '#D4AF6A', 1],
      ],
    ],
  ])('edges with %s under the pointer', (_, hovered, dark, expected) => {
    expect(drawEdges(edges, hovered, dark).map((edge) => [edge.id, edge.animated, edge.style.stroke, edge.style.opacity])).toEqual(expected);
    expect(drawEdges(edges, hovered, dark).every((edge) => edge.markerEnd.color === '#C5A065')).toBe(true);
  });

  it.each([
    ['Includes', 'includes'],
    ['y'.repeat(25), 'y'.repeat(25)],
    ['y'.repeat(26), null],
    ['', null],
    [5, null],
    [{ a: 1 }, null],
  ])('edge label %s draws as %s', (label, drawn) => {
    expect(edgeLabelText(label)).toBe(drawn);
  });
});

// A balanced tree of `count` nodes whose importance falls with depth, as an oversized answer gives it.
function bigTree(count: number) {
  const nodes = Array.from({ length: count }, (_, i) => ({
    id: String(i + 1),
    label: `N${i + 1}`,
    importance: Math.max(1, 10 - Math.floor(Math.log2(i + 1))),
  }));
  const edges = nodes.slice(1).map((node, i) => ({ source: String(Math.floor(i / 2) + 1), target: node.id, label: 'has' }));
  return graph(nodes, edges);
}

describe('a graph larger than what is drawn', () => {
  /** Whether the map's edges join all its nodes into one part. */
  const joined = (map: { nodes: { id: string }[]; edges: { source: string; target: string }[] }) => {
    const reached = new Set([map.nodes[0].id]);
    for (let grew = true; grew;) {
      grew = false;
      for (const { source, target } of map.edges) {
        if (reached.has(source) !== reached.has(target)) {
          reached.add(source).add(target);
          grew = true;
        }
      }
    }
    return reached.size === map.nodes.length;
  };

  it('keeps the heaviest node and what hangs on it breadth first, the edges among them, and says what it was cut from', () => {
    // Importance in reverse order of the reply: the last nodes are the heaviest.
    const reversed = bigTree(200);
    reversed.nodes.reverse();
    const map = buildMap(reversed, light);
    expect(map.nodes).toHaveLength(MAP_NODE_LIMIT);
    expect(map.cutFrom).toEqual({ nodes: 200, edges: 199 });
    // Importance 10 to 6 is ids 1 to 31; of the 32 nodes of importance 5 (ids 32 to 63) the 29
    // reached first stay, and the kept nodes keep the reply's order.
    const expected = [...Array.from({ length: 29 }, (_, i) => 63 - i), ...Array.from({ length: 31 }, (_, i) => 31 - i)];
    expect(map.nodes.map((node) => Number(node.id))).toEqual(expected);
    const kept = new Set(map.nodes.map((node) => node.id));
    expect(map.edges.every((edge) => kept.has(edge.source) && kept.has(edge.target))).toBe(true);
    expect(map.edges).toHaveLength(59);
    expect(joined(map)).toBe(true);
  });

  it.each([
    ['leaves weighed above their parents', (depth: number) => 1 + depth],
    ['every node of one weight', () => 5],
  ])('a cut of a tree with %s is still one tree', (_, weight) => {
    const tree = bigTree(500);
    for (const node of tree.nodes) node.importance = weight(Math.floor(Math.log2(Number(node.id))));
    const map = buildMap(tree, light);
    expect([map.nodes.length, map.edges.length]).toEqual([MAP_NODE_LIMIT, MAP_NODE_LIMIT - 1]);
    expect(joined(map)).toBe(true);
  });

  it('the first view of a laid-out cut frames the top of the tree at a readable zoom; a small tree is framed whole', async () => {
    const view = { width: 1440, height: 900 };
    const cut = await layoutMapHere(buildMap(bigTree(1000), light));
    const fit = readableFit(cut.nodes, view);
    expect(fit.minZoom).toBe(READABLE_ZOOM);
    // The root's rank and the next: node 1, then 2 and 3.
    expect(fit.nodes?.map((node) => node.id).sort()).toEqual(['1', '2', '3']);
    const small = await layoutMapHere(buildMap(bigTree(7), light));
    expect(readableFit(small.nodes, view)).toEqual({ maxZoom: 1.25, minZoom: READABLE_ZOOM });
    expect(readableFit([], view).nodes).toBeUndefined();
  });

  it('a part smaller than the bound is followed by the part of the heaviest node left; links either way count', () => {
    const nodes = [
      { id: 'lone', label: 'L', importance: 10 },
      { id: 'pair', label: 'P', importance: 1 },
      ...Array.from({ length: 100 }, (_, i) => ({ id: `n${i}`, label: `N${i}`, importance: i === 50 ? 9 : 5 })),
    ];
    // The pair points at the lone node; the others form a chain, each linked from the next.
    const edges = [{ source: 'pair', target: 'lone' }, ...Array.from({ length: 99 }, (_, i) => ({ source: `n${i + 1}`, target: `n${i}` }))];
    const map = buildMap(graph(nodes, edges), light);
    const ids = map.nodes.map((node) => node.id);
    expect(ids).toHaveLength(MAP_NODE_LIMIT);
    expect(ids.slice(0, 2)).toEqual(['lone', 'pair']);
    // From n50, breadth first along the chain both ways: n21 to n78.
    expect(ids.slice(2)).toEqual(Array.from({ length: 58 }, (_, i) => `n${i + 21}`));
    expect(map.edges).toHaveLength(MAP_NODE_LIMIT - 2);
  });

  it('cuts the edges of a dense graph to their bound, and leaves a small graph whole', () => {
    const ids = Array.from({ length: 20 }, (_, i) => String(i));
    const dense = buildMap(
      graph(
        ids.map((id) => ({ id, label: id })),
        ids.flatMap((a) => ids.map((b) => ({ source: a, target: b }))),
      ),
      light,
    );
    expect([dense.nodes.length, dense.edges.length, dense.cutFrom]).toEqual([20, MAP_EDGE_LIMIT, { nodes: 20, edges: 400 }]);
    expect(buildMap(bigTree(MAP_NODE_LIMIT), light).cutFrom).toBeUndefined();
  });

  it('cuts a stored map larger than the bound on reading and asks for a new layout; a stored cut map keeps its note', async () => {
    const whole = buildMap(bigTree(MAP_NODE_LIMIT), light);
    // As a map stored before maps were bounded: 440 more small nodes beside the 60 of the tree.
    const small = { ...whole.nodes[0], style: { ...whole.nodes[0].style, height: 50 } };
    const extra = Array.from({ length: 440 }, (_, i) => ({ ...small, id: `x${i}`, data: { label: `X${i}` } }));
    const oversized = { nodes: [...extra.slice(0, 200), ...whole.nodes, ...extra.slice(200)], edges: whole.edges };
    const read = readStoredMapText(JSON.stringify(oversized), light);
    expect([read.cutNow, read.map.nodes.length, read.map.cutFrom]).toEqual([true, MAP_NODE_LIMIT, { nodes: 500, edges: MAP_NODE_LIMIT - 1 }]);
    expect(read.map.nodes.map((node) => node.id)).toEqual(whole.nodes.map((node) => node.id));
    const cut = await layoutMapHere(buildMap(bigTree(1000), light));
    const again = readStoredMapText(JSON.stringify(cut), light);
    expect([again.cutNow, again.map.cutFrom]).toEqual([false, { nodes: 1000, edges: 999 }]);
    expect(again.map.nodes.map((node) => node.position)).toEqual(cut.nodes.map((node) => node.position));
  });
});

describe('node ids that name members of every object', () => {
  it.each(['__proto__', 'constructor', 'toString', 'hasOwnProperty', 'valueOf'])('lays out a graph with the id %s', async (id) => {
    const map = await layoutMapHere(
      buildMap(
        graph(
          [
            { id: 'root', label: 'Root', importance: 10 },
            { id, label: `Node ${id}` },
            { id: 'leaf', label: 'Leaf' },
          ],
          [
            { source: 'root', target: id },
            { source: id, target: 'leaf', id },
            { source: 'root', target: 'leaf' },
          ],
        ),
        light,
      ),
    );
    expect(map.nodes.map((node) => node.id)).toEqual(['root', id, 'leaf']);
    for (const node of map.nodes) expect(Number.isFinite(node.position.x) && Number.isFinite(node.position.y)).toBe(true);
    const [root, middle, leaf] = map.nodes;
    expect(root.position.y).toBeLessThan(middle.position.y);
    expect(middle.position.y).toBeLessThan(leaf.position.y);
    expect(Object.prototype).not.toHaveProperty('rank');
    expect(Object.getOwnPropertyNames(Object.prototype)).not.toContain('rank');
    expect(readStoredMap(JSON.stringify(map), light).nodes.map((node) => node.id)).toEqual(['root', id, 'leaf']);
  });
});

import { describe, expect, test } from 'vitest';
import { parseSketch } from './sketchParse';

/** The sketch as "source>target" pairs of ids, with the kind of each link when it is not a plain arrow. */
function shape(code: string) {
  const { direction, nodes, links } = parseSketch(code);
  return {
    direction,
    nodes: nodes.map((node) => `${node.id}${node.text === null ? '' : `=${node.text}`}${node.shape === 'box' ? '' : `:${node.shape}`}`),
    links: links.map((link) => {
      const kind = [link.dotted ? 'dotted' : '', link.thick ? 'thick' : '', link.heads === 'end' ? '' : link.heads, link.text ? `"${link.text}"` : '']
        .filter(Boolean)
        .join(' ');
      return `${nodes[link.source].id}>${nodes[link.target].id}${kind ? ` ${kind}` : ''}`;
    }),
  };
}

describe('reading a flowchart', () => {
  test.each([
    [
      'the prompt example',
      'graph TD\n    A[Start Here] --> B[First Step]\n    B --> C[Then This]',
      'TB',
      ['A=Start Here', 'B=First Step', 'C=Then This'],
      ['A>B', 'B>C'],
    ],
    ['statements after the header and semicolons', 'flowchart LR; A-->B; B-->C', 'LR', ['A', 'B', 'C'], ['A>B', 'B>C']],
    ['a chain and a group', 'graph TD\nA --> B & C --> D', 'TB', ['A', 'B', 'C', 'D'], ['A>B', 'A>C', 'B>D', 'C>D']],
    [
      'shapes',
      'graph TD\nA(Round) --> B{Choice}\nB --> C((Circle))\nC --> D([Stadium]) --> E{{Hex}} --> F>Flag] --> G[(Base)]',
      'TB',
      ['A=Round:round', 'B=Choice:diamond', 'C=Circle:circle', 'D=Stadium:stadium', 'E=Hex:hexagon', 'F=Flag', 'G=Base'],
      ['A>B', 'B>C', 'C>D', 'D>E', 'E>F', 'F>G'],
    ],
    [
      'link kinds and texts',
      'graph TD\nA -->|yes| B\nA -- maybe not --> C\nA -.-> D\nA == strong ==> E\nA --- F\nA <--> G\nA -. soft .-> H',
      'TB',
      ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'],
      ['A>B "yes"', 'A>C "maybe not"', 'A>D dotted', 'A>E thick "strong"', 'A>F none', 'A>G both', 'A>H dotted "soft"'],
    ],
    [
      'quoted labels with brackets, and statements that are not drawn',
      'graph BT\nsubgraph one\nA["a [b] (c); d"] --> B\nend\nclassDef hot fill:#f00\nstyle A fill:#0f0\nclass B hot\nB:::hot --> C\n%% a comment',
      'BT',
      ['A=a [b] (c); d', 'B', 'C'],
      ['A>B', 'B>C'],
    ],
    ['a later label for a node named before', 'graph TD\nA --> B\nB[Named] --> C', 'TB', ['A', 'B=Named', 'C'], ['A>B', 'B>C']],
    ['a statement it cannot read is passed over', 'graph TD\nA --> B\n--> ???\nB --> C', 'TB', ['A', 'B', 'C'], ['A>B', 'B>C']],
    ['no direction', 'graph\nA --> B', 'TB', ['A', 'B'], ['A>B']],
  ])('%s', (_, code, direction, nodes, links) => {
    expect(shape(code)).toEqual({ direction, nodes, links });
  });

  test('names of every object’s members are ids like any other', () => {
    expect(shape('graph TD\n__proto__ --> constructor\nconstructor --> toString').nodes).toEqual(['__proto__', 'constructor', 'toString']);
  });

  test('a text that is not a flowchart is refused', () => {
    expect(() => parseSketch('sequenceDiagram\nA->>B: hi')).toThrow('not a flowchart');
  });

  test('reads a sketch at the bounds whole', () => {
    const lines = ['graph TD', ...Array.from({ length: 149 }, (_, i) => `N${i % 60}[Step ${i} of the way] -->|goes on| N${(i * 7 + 1) % 60}[Step ${i + 1}]`)];
    const read = parseSketch(lines.join('\n'));
    expect(read.nodes).toHaveLength(60);
    expect(read.links).toHaveLength(149);
  });
});

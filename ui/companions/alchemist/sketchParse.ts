// Reads a flowchart sketch (the diagram language's flowchart form, as the model is asked to write
// it) into nodes and links: node statements with their shapes and labels, links of every stroke
// and head with their texts, chains and "&" groups. Statements of other kinds (subgraphs, styles,
// classes) are passed over; the drawing keeps only nodes and links. Runs in well under a
// millisecond for a sketch at the bounds, so it never holds the page.
import type { SketchLink, SketchShape } from './sketchDrawing';

export interface ReadNode {
  id: string;
  /** The label as written (markup and character codes still in it), or null for the id. */
  text: string | null;
  shape: SketchShape;
}

export interface ReadSketch {
  direction: string;
  nodes: ReadNode[];
  links: (Omit<SketchLink, 'label'> & { text: string })[];
}

const DIRECTIONS: Record<string, string> = { TB: 'TB', TD: 'TB', BT: 'BT', LR: 'LR', RL: 'RL' };
const SKIPPED = /^(subgraph|end|classDef|class|style|linkStyle|click|direction|accTitle|accDescr)\b/;

// Shape openers, longest first, with their closers and the shape drawn.
const OPENERS: [string, string, SketchShape][] = [
  ['(((', ')))', 'circle'],
  ['((', '))', 'circle'],
  ['([', '])', 'stadium'],
  ['[(', ')]', 'box'],
  ['[[', ']]', 'box'],
  ['[/', '/]', 'box'],
  ['[\\', '\\]', 'box'],
  ['{{', '}}', 'hexagon'],
  ['(', ')', 'round'],
  ['[', ']', 'box'],
  ['{', '}', 'diamond'],
  ['>', ']', 'box'],
];

const ID = /^[\p{L}\p{N}_$]+/u;
// A link with its text inside: "-- text -->", "-. text .->", "== text ==>".
const TEXT_LINK = /^\s*(<)?(--|==|-\.)\s+(.+?)\s+(-{2,}>|-{3,}|={2,}>|={3,}|\.+->|\.+-|-{2,}[ox])/;
// A link without text inside, maybe with "|text|" after it.
const LINK = /^\s*(<)?(-{2,}|={2,}|-?\.+-?)(>|o|x)?(?:\s*\|([^|]*)\|)?/;

/** The statements of the text: split at line ends and at semicolons outside labels. */
function statements(text: string): string[] {
  const out: string[] = [];
  let current = '';
  let quoted = false;
  let depth = 0;
  for (const char of text) {
    if (char === '"') quoted = !quoted;
    else if (!quoted && '[({'.includes(char)) depth += 1;
    else if (!quoted && '])}'.includes(char)) depth = Math.max(0, depth - 1);
    if ((char === '\n' || (char === ';' && !quoted && depth === 0)) && !(char === '\n' && quoted)) {
      out.push(current);
      current = '';
      quoted = false;
      depth = 0;
    } else {
      current += char;
    }
  }
  out.push(current);
  return out.map((line) => line.trim()).filter((line) => line !== '' && !line.startsWith('%%'));
}

class Reader {
  at = 0;
  constructor(readonly text: string) {}
  get rest() {
    return this.text.slice(this.at);
  }
  spaces() {
    while (this.at < this.text.length && /\s/.test(this.text[this.at])) this.at += 1;
  }
}

/** One node at the reader's place: its id and, when written, its shape and label. */
function readNode(reader: Reader): ReadNode | null {
  reader.spaces();
  const id = ID.exec(reader.rest)?.[0];
  if (!id) return null;
  reader.at += id.length;
  let node: ReadNode = { id, text: null, shape: 'box' };
  const opener = OPENERS.find(([open]) => reader.rest.startsWith(open));
  if (opener) {
    const [open, close, shape] = opener;
    reader.at += open.length;
    let text: string;
    if (reader.rest.startsWith('"')) {
      const end = reader.text.indexOf('"', reader.at + 1);
      if (end < 0) return null;
      text = reader.text.slice(reader.at + 1, end);
      reader.at = end + 1;
      if (!reader.rest.startsWith(close)) return null;
    } else {
      const end = reader.text.indexOf(close, reader.at);
      if (end < 0) return null;
      text = reader.text.slice(reader.at, end);
      reader.at = end;
    }
    reader.at += close.length;
    node = { id, text, shape };
  }
  // A class given to the node (":::name") is not drawn.
  const classes = /^:::[\w-]+/.exec(reader.rest);
  if (classes) reader.at += classes[0].length;
  return node;
}

/** Nodes joined by "&". */
function readGroup(reader: Reader): ReadNode[] | null {
  const group: ReadNode[] = [];
  for (;;) {
    const node = readNode(reader);
    if (!node) return null;
    group.push(node);
    reader.spaces();
    if (!reader.rest.startsWith('&')) return group;
    reader.at += 1;
  }
}

type LinkKind = Omit<ReadSketch['links'][number], 'source' | 'target'>;

function readLink(reader: Reader): LinkKind | null {
  const withText = TEXT_LINK.exec(reader.rest);
  if (withText) {
    reader.at += withText[0].length;
    const [, back, open, text, close] = withText;
    return kindOf(back, open + close, /[>ox]$/.test(close) ? '>' : '', text);
  }
  const plain = LINK.exec(reader.rest);
  if (!plain) return null;
  reader.at += plain[0].length;
  const [, back, stroke, head, text] = plain;
  return kindOf(back, stroke, head ?? '', text ?? '');
}

function kindOf(back: string | undefined, stroke: string, head: string, text: string): LinkKind {
  const pointed = head !== '';
  return {
    text: text.trim(),
    dotted: stroke.includes('.'),
    thick: stroke.includes('='),
    heads: pointed ? (back ? 'both' : 'end') : 'none',
  };
}

/** Reads the flowchart; throws when its first line is not a flowchart's. */
export function parseSketch(code: string): ReadSketch {
  const header = /^\s*(?:graph|flowchart)(?:[ \t]+([A-Za-z]{2}))?[ \t]*;?/.exec(code);
  if (!header) throw new Error('the sketch is not a flowchart');
  const direction = DIRECTIONS[(header[1] ?? 'TB').toUpperCase()] ?? 'TB';
  const nodes: ReadNode[] = [];
  const index = new Map<string, number>();
  const links: ReadSketch['links'] = [];
  const note = (node: ReadNode): number => {
    const known = index.get(node.id);
    if (known === undefined) {
      index.set(node.id, nodes.length);
      nodes.push(node);
      return nodes.length - 1;
    }
    // A later statement that writes the node's label gives it that label and shape.
    if (node.text !== null) nodes[known] = node;
    return known;
  };
  for (const statement of statements(code.slice(header[0].length))) {
    if (SKIPPED.test(statement)) continue;
    const reader = new Reader(statement);
    const group = readGroup(reader);
    if (!group) continue;
    const found: ReadNode[][] = [group];
    const between: LinkKind[] = [];
    for (;;) {
      reader.spaces();
      if (reader.at >= statement.length) break;
      const link = readLink(reader);
      const next = link ? readGroup(reader) : null;
      if (!link || !next) break;
      between.push(link);
      found.push(next);
    }
    const numbered = found.map((nodesOf) => nodesOf.map(note));
    between.forEach((link, step) => {
      for (const source of numbered[step]) for (const target of numbered[step + 1]) links.push({ ...link, source, target });
    });
  }
  return { direction, nodes, links };
}

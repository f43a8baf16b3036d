// What of a model's sketch text is handed to the diagram renderer: the flowchart from its first
// "graph" or "flowchart" line on (words the model put before it are dropped), without the
// renderer's configuration directives, interaction lines and code-fence lines. A text with no
// flowchart in it is refused.

const FLOWCHART_START = /^(graph|flowchart)\b/;
// Configuration directives ("%%{init: ...}%%") may change the renderer's options, theme and styles.
const DIRECTIVE = /%%\{[\s\S]*?\}%%/g;
// Interaction statements bind clicks on nodes to links or page functions.
const INTERACTION = /^click\b/;
const FENCE = /^```/;

export class SketchRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SketchRefused';
  }
}

// What is drawn at most: a sketch beyond these bounds is refused, with its own message, before it
// is read or laid out; within them it is read in a few milliseconds and laid out off the page.
export const SKETCH_NODE_LIMIT = 60;
export const SKETCH_LINE_LIMIT = 150;
export const SKETCH_TEXT_LIMIT = 20000;

/** A sketch larger than what is drawn; `nodes` is its node count where it was counted. */
export class SketchTooLarge extends Error {
  constructor(readonly nodes: number | null) {
    super(nodes === null ? 'the sketch is too long to draw' : `the sketch has ${nodes} nodes, more than ${SKETCH_NODE_LIMIT}`);
    this.name = 'SketchTooLarge';
  }
}

// Names of every object's members. The renderer keeps nodes and classes in plain objects keyed by
// id, so a node named "__proto__" or "constructor" breaks its layout and writes onto
// Object.prototype; such names are renamed wherever they stand outside a label.
const MEMBER_NAMES = new Set([...Object.getOwnPropertyNames(Object.prototype), '__proto__']);
const CLOSERS: Record<string, string> = { '[': ']', '(': ')', '{': '}', '"': '"', '|': '|' };

/** The line with every member name outside labels, quotes and edge texts given a prefix. */
function renameMemberNames(line: string): string {
  let out = '';
  const open: string[] = [];
  for (let i = 0; i < line.length;) {
    const char = line[i];
    const closer = open[open.length - 1];
    if (closer !== undefined) {
      if (char === closer) open.pop();
      else if (closer !== '"' && closer !== '|' && CLOSERS[char] && char !== '|') open.push(CLOSERS[char]);
      out += char;
      i += 1;
    } else if (CLOSERS[char]) {
      open.push(CLOSERS[char]);
      out += char;
      i += 1;
    } else if (/[A-Za-z_$]/.test(char)) {
      const word = /^[\w$]+/.exec(line.slice(i))![0];
      out += MEMBER_NAMES.has(word) ? `id_${word}` : word;
      i += word.length;
    } else {
      out += char;
      i += 1;
    }
  }
  return out;
}

export function prepareSketch(sketch: string): string {
  if (sketch.length > SKETCH_TEXT_LIMIT) throw new SketchTooLarge(null);
  const lines = sketch.replace(DIRECTIVE, '').split(/\r?\n/);
  const start = lines.findIndex((line) => FLOWCHART_START.test(line.trim()));
  if (start < 0) throw new SketchRefused('the sketch holds no flowchart');
  const kept = lines.slice(start).filter((line) => !line.includes('%%{') && !INTERACTION.test(line.trim()) && !FENCE.test(line.trim()));
  if (kept.filter((line) => line.trim() !== '').length > SKETCH_LINE_LIMIT) throw new SketchTooLarge(null);
  return [kept[0], ...kept.slice(1).map(renameMemberNames)].join('\n');
}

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

export function prepareSketch(sketch: string): string {
  const lines = sketch.replace(DIRECTIVE, '').split(/\r?\n/);
  const start = lines.findIndex((line) => FLOWCHART_START.test(line.trim()));
  if (start < 0) throw new SketchRefused('the sketch holds no flowchart');
  return lines
    .slice(start)
    .filter((line) => !line.includes('%%{') && !INTERACTION.test(line.trim()) && !FENCE.test(line.trim()))
    .join('\n');
}

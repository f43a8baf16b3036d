// Draws the Alchemist's flowchart sketches with the diagram renderer. This module (and the
// renderer with it) is loaded on first use, so none of it weighs on the start-up script; loading
// it configures the renderer once in the light colours.

import mermaid from 'mermaid';
import { diagramOptions } from './diagramTheme';
import { cleanDrawing } from './sketchClean';
import { prepareSketch, SKETCH_NODE_LIMIT, SketchTooLarge } from './sketchText';

mermaid.initialize(diagramOptions(false));

export { cleanDrawing };

/** Refuses a flowchart of more nodes than are drawn, from the renderer's own parse of it. */
async function checkSize(code: string): Promise<void> {
  const diagram = await mermaid.mermaidAPI.getDiagramFromText(code);
  const db = diagram.db as { getVertices?: () => Map<string, unknown> | Record<string, unknown> };
  const vertices = db.getVertices?.();
  const nodes = vertices instanceof Map ? vertices.size : vertices ? Object.keys(vertices).length : 0;
  if (nodes > SKETCH_NODE_LIMIT) throw new SketchTooLarge(nodes);
}

let lastStamp = 0;
function renderId(): string {
  // Two renders in one millisecond must not share an identifier: the renderer removes any
  // element that already carries the one it is given.
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return `sketch-${lastStamp}`;
}

// The renderer's options are global: each configure-and-render runs after the previous one.
let queue: Promise<unknown> = Promise.resolve();

/** Renders a sketch in the colours of the dark-mode setting; rejects when it cannot be drawn. */
export function renderSketch(sketch: string, dark: boolean): Promise<SVGSVGElement> {
  const run = queue.then(async () => {
    const code = prepareSketch(sketch);
    mermaid.initialize(diagramOptions(dark));
    await checkSize(code);
    const { svg } = await mermaid.render(renderId(), code);
    return cleanDrawing(svg);
  });
  queue = run.catch(() => undefined);
  return run;
}

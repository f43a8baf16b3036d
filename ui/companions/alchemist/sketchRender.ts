// Draws the Alchemist's flowchart sketches without holding the page: the sketch is read by our own
// parser (./sketchParse, quick at any size within the bounds), laid out by dagre in the layout
// worker and drawn as an SVG of our own (./sketchDrawing) whose labels are only ever text, then
// cleaned by the drawings' allow-list (./sketchClean) before it is shown. A general diagram
// library did the first three on the page's thread, measuring every label in the page, and held
// the window for a second and more even for a few nodes on a busy machine. Loaded on first use,
// so that none of it weighs on the start-up script.

import { FONT_FAMILY, sketchColours } from './diagramTheme';
import { cleanDrawing } from './sketchClean';
import { drawSketch, FONT_SIZE, nodeBox, type SketchGraph } from './sketchDrawing';
import { parseSketch } from './sketchParse';
import { prepareSketch, SKETCH_NODE_LIMIT, SketchTooLarge } from './sketchText';
import { placeOffThread, type Placer } from '../shared/placeOffThread';

export { cleanDrawing };

const NAMED_CODES: Record<string, string> = { quot: '"', amp: '&', lt: '<', gt: '>', nbsp: ' ', apos: "'" };

/**
 * A label's lines as plain text: the diagram language's character codes ("#40;", "#quot;") read,
 * line breaks kept, and any markup the model wrote read in an inert document, which never loads
 * or runs anything, for its text alone.
 */
export function labelLines(text: string): string[] {
  const decoded = text
    .replace(/#(\d{1,6});/g, (code, digits: string) => {
      const value = Number(digits);
      return value > 0 && value <= 0x10ffff ? String.fromCodePoint(value) : code;
    })
    .replace(/#([a-z]+);/gi, (code, name: string) => NAMED_CODES[name.toLowerCase()] ?? code)
    .replace(/<br\s*\/?>/gi, '\n');
  let plain = decoded;
  if (/[<&]/.test(decoded)) {
    const body = new DOMParser().parseFromString(decoded, 'text/html').body;
    for (const hidden of body.querySelectorAll('script, style, template, noscript')) hidden.remove();
    plain = body.textContent ?? '';
  }
  const lines = plain
    .split(/\r?\n|\\n/)
    .map((line) => line.replace(/\s+/g, ' ').trim())
    .filter((line) => line !== '');
  return lines.length > 0 ? lines : [''];
}

let measure: CanvasRenderingContext2D | null | undefined;
/** A line's width in the sketch's font; an estimate where the engine gives no canvas. */
function lineWidth(line: string): number {
  if (measure === undefined) {
    try {
      measure = document.createElement('canvas').getContext('2d');
      if (measure) measure.font = `${FONT_SIZE}px ${FONT_FAMILY}`;
    } catch {
      measure = null;
    }
  }
  return measure ? measure.measureText(line).width : line.length * FONT_SIZE * 0.55;
}

let lastStamp = 0;
function renderId(): string {
  // Two drawings in one millisecond must not share their arrowheads' ids.
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return `sketch-${lastStamp}`;
}

/** Draws a sketch in the colours of the dark-mode setting; rejects when it cannot be drawn. */
export async function renderSketch(sketch: string, dark: boolean, place: Placer = placeOffThread): Promise<SVGSVGElement> {
  const read = parseSketch(prepareSketch(sketch));
  if (read.nodes.length > SKETCH_NODE_LIMIT) throw new SketchTooLarge(read.nodes.length);
  if (read.nodes.length === 0) throw new Error('the flowchart has no node');
  const lines = read.nodes.map((node) => labelLines(node.text ?? node.id));
  const graph: SketchGraph = {
    direction: read.direction,
    nodes: read.nodes.map((node, index) => ({ label: lines[index].join(' '), shape: node.shape })),
    links: read.links.map(({ text, ...link }) => ({ ...link, label: text ? labelLines(text).join(' ') : '' })),
  };
  const boxes = graph.nodes.map((node, index) => nodeBox(node.shape, lines[index].map(lineWidth)));
  const places = await place({
    options: { rankdir: graph.direction, nodesep: 50, ranksep: 70, marginx: 16, marginy: 16 },
    sizes: boxes,
    links: graph.links.map((link): [number, number] => [link.source, link.target]),
  });
  return cleanDrawing(drawSketch(graph, lines, boxes, places, sketchColours(dark), renderId()));
}

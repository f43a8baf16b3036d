// Draws a read flowchart as an SVG of our own: boxes, lines and arrowheads made element by
// element, labels only ever as text nodes. The layout (dagre, in the layout worker) is done
// before; nothing here measures the page, so drawing costs little more than creating the
// elements, whatever the sketch holds.
import { FONT_FAMILY, type SketchColours } from './diagramTheme';

export type SketchShape = 'box' | 'round' | 'stadium' | 'diamond' | 'circle' | 'hexagon';

export interface SketchNode {
  label: string;
  shape: SketchShape;
}

export interface SketchLink {
  source: number;
  target: number;
  label: string;
  dotted: boolean;
  thick: boolean;
  /** Arrowheads at the end, and at the start too for a two-way link. */
  heads: 'none' | 'end' | 'both';
}

export interface SketchGraph {
  /** dagre's rank direction: TB, BT, LR or RL. */
  direction: string;
  nodes: SketchNode[];
  links: SketchLink[];
}

export const FONT_SIZE = 16;
export const LINE_HEIGHT = 22;
const PADDING_X = 20;
const PADDING_Y = 12;
const SVG = 'http://www.w3.org/2000/svg';

/** A node's box: its label lines' widths and the padding, grown for the shapes that need room. */
export function nodeBox(shape: SketchShape, lineWidths: number[]): [number, number] {
  const width = Math.max(40, ...lineWidths) + 2 * PADDING_X;
  const height = Math.max(1, lineWidths.length) * LINE_HEIGHT + 2 * PADDING_Y;
  if (shape === 'diamond') return [width * 1.5, height * 1.6];
  if (shape === 'circle') {
    const side = Math.max(width, height);
    return [side, side];
  }
  if (shape === 'hexagon') return [width + height / 2, height];
  return [width, height];
}

function element<K extends keyof SVGElementTagNameMap>(name: K, attributes: Record<string, string | number>): SVGElementTagNameMap[K] {
  const made = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) made.setAttribute(key, String(value));
  return made;
}

function label(lines: string[], x: number, y: number, colour: string): SVGTextElement {
  const text = element('text', { x, y, 'text-anchor': 'middle', 'font-family': FONT_FAMILY, 'font-size': FONT_SIZE, fill: colour });
  const first = y - ((lines.length - 1) * LINE_HEIGHT) / 2;
  lines.forEach((line, index) => {
    const span = element('tspan', { x, y: first + index * LINE_HEIGHT, 'dominant-baseline': 'central' });
    span.textContent = line;
    text.append(span);
  });
  return text;
}

function shapeOf(shape: SketchShape, width: number, height: number, colours: SketchColours): SVGElement {
  const paint = { fill: colours.mainBkg, stroke: colours.nodeBorder, 'stroke-width': 1.5 };
  const [w, h] = [width / 2, height / 2];
  switch (shape) {
    case 'diamond':
      return element('polygon', { points: `0,${-h} ${w},0 0,${h} ${-w},0`, ...paint });
    case 'hexagon': {
      const cut = height / 4;
      return element('polygon', { points: `${-w + cut},${-h} ${w - cut},${-h} ${w},0 ${w - cut},${h} ${-w + cut},${h} ${-w},0`, ...paint });
    }
    case 'circle':
      return element('ellipse', { cx: 0, cy: 0, rx: w, ry: h, ...paint });
    default:
      return element('rect', { x: -w, y: -h, width, height, rx: shape === 'stadium' ? h : shape === 'round' ? 10 : 3, ...paint });
  }
}

/** Where the line from a node's centre towards a point leaves the node's box. */
function border([cx, cy]: [number, number], [w, h]: [number, number], [tx, ty]: [number, number]): [number, number] {
  const dx = tx - cx;
  const dy = ty - cy;
  if (dx === 0 && dy === 0) return [cx, cy];
  const scale = Math.min(dx === 0 ? Infinity : w / 2 / Math.abs(dx), dy === 0 ? Infinity : h / 2 / Math.abs(dy));
  return [cx + dx * scale, cy + dy * scale];
}

/**
 * The drawing of a graph whose node `i` has the box `boxes[i]` centred at `places[i]`, with the
 * label lines `lines[i]`; `id` makes the arrowheads' ids unique in the page.
 */
export function drawSketch(
  graph: SketchGraph,
  lines: string[][],
  boxes: [number, number][],
  places: [number, number][],
  colours: SketchColours,
  id: string,
): SVGSVGElement {
  const margin = 16;
  let right = 0;
  let bottom = 0;
  places.forEach(([x, y], index) => {
    right = Math.max(right, x + boxes[index][0] / 2);
    bottom = Math.max(bottom, y + boxes[index][1] / 2);
  });
  const width = Math.ceil(right + margin);
  const height = Math.ceil(bottom + margin);
  const svg = element('svg', { xmlns: SVG, id, class: 'sketch-drawing', viewBox: `0 0 ${width} ${height}`, width, height, role: 'img' });
  svg.style.maxWidth = `${width}px`;
  const defs = element('defs', {});
  const arrow = element('marker', { id: `${id}-arrow`, viewBox: '0 0 10 10', refX: 9, refY: 5, markerWidth: 8, markerHeight: 8, orient: 'auto-start-reverse' });
  arrow.append(element('path', { d: 'M0,0 L10,5 L0,10 z', fill: colours.arrowheadColor }));
  defs.append(arrow);
  svg.append(defs);

  const edges = element('g', { class: 'edges' });
  for (const link of graph.links) {
    const from = places[link.source];
    const to = places[link.target];
    const start = border(from, boxes[link.source], to);
    const end = border(to, boxes[link.target], from);
    const line = element('line', {
      class: 'edge',
      x1: start[0],
      y1: start[1],
      x2: end[0],
      y2: end[1],
      stroke: colours.lineColor,
      'stroke-width': link.thick ? 3.5 : 2,
      fill: 'none',
    });
    if (link.dotted) line.setAttribute('stroke-dasharray', '4 4');
    if (link.heads !== 'none') line.setAttribute('marker-end', `url(#${id}-arrow)`);
    if (link.heads === 'both') line.setAttribute('marker-start', `url(#${id}-arrow)`);
    edges.append(line);
    if (link.label) {
      const x = (start[0] + end[0]) / 2;
      const y = (start[1] + end[1]) / 2;
      const group = element('g', { class: 'edgeLabel' });
      const size = link.label.length * FONT_SIZE * 0.5 + 12;
      group.append(element('rect', { x: x - size / 2, y: y - LINE_HEIGHT / 2, width: size, height: LINE_HEIGHT, rx: 4, fill: colours.edgeLabelBackground }));
      group.append(label([link.label], x, y, colours.nodeTextColor));
      edges.append(group);
    }
  }
  svg.append(edges);

  const nodes = element('g', { class: 'nodes' });
  graph.nodes.forEach((node, index) => {
    const [x, y] = places[index];
    const group = element('g', { class: 'node', transform: `translate(${x}, ${y})` });
    group.append(shapeOf(node.shape, boxes[index][0], boxes[index][1], colours));
    group.append(label(lines[index], 0, 0, colours.nodeTextColor));
    nodes.append(group);
  });
  svg.append(nodes);
  return svg;
}

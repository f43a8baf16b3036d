// Draws the Alchemist's flowchart sketches with the diagram renderer. This module (and the
// renderer with it) is loaded on first use, so none of it weighs on the start-up script; loading
// it configures the renderer once in the light colours.

import mermaid from 'mermaid';
import { diagramOptions } from './diagramTheme';
import { prepareSketch } from './sketchText';

mermaid.initialize(diagramOptions(false));

// Elements that can run script, load documents or rewrite attributes after the drawing is shown.
const FORBIDDEN = new Set([
  'script', 'iframe', 'frame', 'object', 'embed', 'link', 'meta', 'base', 'form',
  'set', 'animate', 'animatemotion', 'animatetransform', 'handler', 'listener',
]);
const ADDRESS_ATTRIBUTES = ['href', 'xlink:href', 'src', 'action', 'formaction'];

/**
 * Parses the renderer's markup without running or loading anything and keeps only the drawing:
 * no script elements, no event-handler attributes, no links (a followed link would take the
 * page away), and no addresses except references inside the drawing and inline pictures.
 */
export function cleanDrawing(markup: string): SVGSVGElement {
  const template = document.createElement('template');
  template.innerHTML = markup;
  const svg = template.content.querySelector('svg');
  if (!svg) throw new Error('the renderer gave no drawing');
  for (const element of Array.from(svg.querySelectorAll('*'))) {
    const name = element.localName.toLowerCase();
    if (FORBIDDEN.has(name)) {
      element.remove();
      continue;
    }
    for (const attribute of Array.from(element.attributes)) {
      const attr = attribute.name.toLowerCase();
      if (attr.startsWith('on')) element.removeAttribute(attribute.name);
      else if (ADDRESS_ATTRIBUTES.includes(attr)) {
        const value = attribute.value.trim();
        const inside = attr.endsWith('href') && value.startsWith('#');
        const picture = attr === 'src' && value.startsWith('data:image/');
        if (!inside && !picture) element.removeAttribute(attribute.name);
      }
    }
    if (name === 'a') element.replaceWith(...Array.from(element.childNodes));
  }
  for (const attribute of Array.from(svg.attributes)) {
    if (attribute.name.toLowerCase().startsWith('on')) svg.removeAttribute(attribute.name);
  }
  return svg as SVGSVGElement;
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
    const { svg } = await mermaid.render(renderId(), code);
    return cleanDrawing(svg);
  });
  queue = run.catch(() => undefined);
  return run;
}

// Cleans the diagram renderer's markup before it is shown. The drawing is made from a model's
// text, so everything in it is kept only by name: the elements and attributes a flowchart is
// drawn with. Whatever could run script, take the page away or make the engine fetch something
// (srcset, poster, a picture, a style's url()) is not among them.

// SVG elements of a flowchart drawing, lower case.
const SVG_ELEMENTS = new Set([
  'svg',
  'g',
  'defs',
  'style',
  'title',
  'desc',
  'path',
  'rect',
  'circle',
  'ellipse',
  'line',
  'polyline',
  'polygon',
  'text',
  'tspan',
  'marker',
  'clippath',
  'lineargradient',
  'radialgradient',
  'stop',
  'use',
  'foreignobject',
  'filter',
  'fegaussianblur',
  'feoffset',
  'feblend',
  'feflood',
  'fecomposite',
  'femerge',
  'femergenode',
  'fedropshadow',
  'fecolormatrix',
]);
// HTML elements of the labels inside foreignObject.
const LABEL_ELEMENTS = new Set(['div', 'span', 'p', 'br', 'b', 'strong', 'i', 'em', 'u', 's', 'sub', 'sup', 'small', 'code', 'ul', 'ol', 'li']);
// Links are unwrapped: their text stays, the link goes.
const UNWRAPPED = new Set(['a']);

const ATTRIBUTES = new Set([
  'id',
  'class',
  'style',
  'role',
  'xmlns',
  'xmlns:xlink',
  'version',
  'xml:space',
  'aria-roledescription',
  'aria-labelledby',
  'aria-describedby',
  'aria-label',
  'aria-hidden',
  'viewbox',
  'width',
  'height',
  'preserveaspectratio',
  'transform',
  'x',
  'y',
  'x1',
  'y1',
  'x2',
  'y2',
  'cx',
  'cy',
  'r',
  'rx',
  'ry',
  'dx',
  'dy',
  'd',
  'points',
  'pathlength',
  'fill',
  'fill-opacity',
  'fill-rule',
  'clip-rule',
  'stroke',
  'stroke-width',
  'stroke-opacity',
  'stroke-dasharray',
  'stroke-dashoffset',
  'stroke-linecap',
  'stroke-linejoin',
  'stroke-miterlimit',
  'opacity',
  'visibility',
  'display',
  'color',
  'clip-path',
  'clippathunits',
  'filter',
  'vector-effect',
  'marker-start',
  'marker-mid',
  'marker-end',
  'markerwidth',
  'markerheight',
  'markerunits',
  'refx',
  'refy',
  'orient',
  'text-anchor',
  'dominant-baseline',
  'alignment-baseline',
  'baseline-shift',
  'font-family',
  'font-size',
  'font-weight',
  'font-style',
  'letter-spacing',
  'text-decoration',
  'lengthadjust',
  'textlength',
  'writing-mode',
  'offset',
  'stop-color',
  'stop-opacity',
  'gradientunits',
  'gradienttransform',
  'spreadmethod',
  'fx',
  'fy',
  'in',
  'in2',
  'result',
  'mode',
  'operator',
  'stddeviation',
  'flood-color',
  'flood-opacity',
  'values',
  'type',
  'k1',
  'k2',
  'k3',
  'k4',
  'filterunits',
  'primitiveunits',
  // references inside the drawing ("#id" only, checked below)
  'href',
  'xlink:href',
]);
const REFERENCES = new Set(['href', 'xlink:href']);

// CSS functions that take an address as a string.
const ADDRESS_FUNCTIONS = /(?:-webkit-)?(?:image-set|image|cross-fade)\s*\(/gi;
const ADDRESS_FUNCTION = /(?:-webkit-)?(?:image-set|image|cross-fade)\s*\(/i;
const URL_FUNCTION = /url\s*\(\s*("[^"]*"|'[^']*'|[^)]*)\)/gi;
// An opening of url( that is not a reference inside the drawing (an unclosed one, say).
const OUTSIDE_URL = /url\s*\((?!\s*['"]?\s*#)/gi;

const inside = (reference: string) => /^['"]?\s*#/.test(reference.trim());

/**
 * CSS that fetches nothing: escapes and comments go (so that no escape spells a function name),
 * as do @import rules, url() other than url(#…), and the image functions that take addresses.
 */
export function cleanCss(css: string): string {
  return css
    .replace(/\\/g, '')
    .replace(/\/\*[\s\S]*?(\*\/|$)/g, '')
    .replace(/@import[^;]*;?/gi, '')
    .replace(URL_FUNCTION, (whole: string, reference: string) => (inside(reference) ? whole : 'none'))
    .replace(OUTSIDE_URL, 'none(')
    .replace(ADDRESS_FUNCTIONS, 'none(');
}

/** An attribute value that fetches nothing: any url() in it points inside the drawing. */
function fetchesNothing(value: string): boolean {
  const cleaned = value.replace(/\\/g, '');
  if (ADDRESS_FUNCTION.test(cleaned)) return false;
  if (!/url\s*\(/i.test(cleaned)) return true;
  const urls = [...cleaned.matchAll(URL_FUNCTION)];
  const calls = cleaned.match(/url\s*\(/gi)?.length ?? 0;
  return urls.length === calls && urls.every(([, reference]) => inside(reference));
}

function cleanElement(element: Element): void {
  for (const attribute of Array.from(element.attributes)) {
    const name = attribute.name.toLowerCase();
    const value = attribute.value;
    let keep = ATTRIBUTES.has(name) || (name.startsWith('data-') && /^data-[a-z0-9-]+$/.test(name));
    if (keep && REFERENCES.has(name)) keep = value.trim().startsWith('#');
    else if (keep && name === 'style') {
      const cleaned = cleanCss(value);
      if (cleaned !== value) element.setAttribute(attribute.name, cleaned);
    } else if (keep) keep = fetchesNothing(value);
    if (!keep) element.removeAttribute(attribute.name);
  }
  if (element.localName.toLowerCase() === 'style') {
    // A style sheet keeps its text only; any element inside it would be a parsing trick.
    element.textContent = cleanCss(element.textContent ?? '');
  }
}

function cleanChildren(parent: Element, inLabel: boolean): void {
  for (const child of Array.from(parent.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) continue;
    if (child.nodeType !== Node.ELEMENT_NODE) {
      child.remove();
      continue;
    }
    const element = child as Element;
    const name = element.localName.toLowerCase();
    if (UNWRAPPED.has(name)) {
      cleanChildren(element, inLabel);
      element.replaceWith(...Array.from(element.childNodes));
      continue;
    }
    const allowed = inLabel ? LABEL_ELEMENTS.has(name) : SVG_ELEMENTS.has(name);
    if (!allowed) {
      element.remove();
      continue;
    }
    cleanElement(element);
    if (name !== 'style') cleanChildren(element, inLabel || name === 'foreignobject');
  }
}

/**
 * Parses the renderer's markup without running or loading anything (a template's content is
 * inert) and keeps only the drawing, by the lists above.
 */
export function cleanDrawing(markup: string): SVGSVGElement {
  const template = document.createElement('template');
  template.innerHTML = markup;
  const svg = template.content.querySelector('svg');
  if (!svg) throw new Error('the renderer gave no drawing');
  cleanElement(svg);
  cleanChildren(svg, false);
  return svg as SVGSVGElement;
}

// Cleans a sketch's drawing before it is shown, with DOMPurify. The drawing holds a model's text,
// so everything in it is kept only by name: the elements and attributes a flowchart is drawn with
// (the lists below, DOMPurify's allow-list here). DOMPurify parses markup in an inert document and
// refuses what a parser trick could make of it (namespace confusion, markup in style text); the
// hooks below refuse what its address check lets through in SVG: references other than "#id", and
// url() and the image functions in presentation attributes and style text. So nothing kept can
// run script, take the page away or make the engine fetch anything.

import DOMPurify, { type Config } from 'dompurify';

// SVG elements of a flowchart drawing, lower case: a part of DOMPurify's SVG profile. Not among
// them: use and foreignObject, which that profile leaves out too (a use can show what another
// document holds; a foreignObject's HTML is where namespace tricks live). Labels are text.
export const DRAWING_ELEMENTS = [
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
];
const ATTRIBUTES = [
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
];
const REFERENCES = new Set(['href', 'xlink:href']);

// CSS functions that take an address as a string, and expression(), which older engines ran as
// script.
const ADDRESS_FUNCTIONS = /(?:-webkit-)?(?:image-set|image|cross-fade)\s*\(|expression\s*\(/gi;
const ADDRESS_FUNCTION = /(?:-webkit-)?(?:image-set|image|cross-fade)\s*\(|expression\s*\(/i;
const URL_FUNCTION = /url\s*\(\s*("[^"]*"|'[^']*'|[^)]*)\)/gi;
// An opening of url( that is not a reference inside the drawing (an unclosed one, say).
const OUTSIDE_URL = /url\s*\((?!\s*['"]?\s*#)/gi;

const inside = (reference: string) => /^['"]?\s*#/.test(reference.trim());

/**
 * CSS that fetches nothing: escapes and comments go (so that no escape spells a function name),
 * as do @import rules, url() other than url(#…), the image functions that take addresses and
 * expression(); and every "<", which no drawing's CSS needs, so that no way of writing the style
 * sheet out again can read as markup.
 */
export function cleanCss(css: string): string {
  return css
    .replace(/[\\<]/g, '')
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

// Data attributes by the names the drawing gives them.
const DATA_ATTRIBUTE = /^data-[a-z0-9-]+$/;

// An instance of its own, so that these hooks apply to drawings only.
const purifier = DOMPurify(window);

purifier.addHook('uponSanitizeElement', (node, { tagName }) => {
  // A style sheet keeps its text only; any element inside it would be a parsing trick.
  if (tagName === 'style') node.textContent = cleanCss(node.textContent ?? '');
});

purifier.addHook('uponSanitizeAttribute', (_node, data) => {
  const name = data.attrName;
  if (name.startsWith('data-')) data.keepAttr = DATA_ATTRIBUTE.test(name) && fetchesNothing(data.attrValue);
  else if (REFERENCES.has(name)) data.keepAttr = data.attrValue.startsWith('#');
  else if (name === 'style') data.attrValue = cleanCss(data.attrValue);
  else data.keepAttr = fetchesNothing(data.attrValue);
});

const CONFIG: Config = {
  ALLOWED_TAGS: ['#text', ...DRAWING_ELEMENTS],
  ALLOWED_ATTR: ATTRIBUTES,
  ALLOW_ARIA_ATTR: false,
  // Elements not kept leave their content, cleaned in turn (a link's text stays, the link goes);
  // DOMPurify drops scripts, style sheets and the like whole.
  KEEP_CONTENT: true,
};

/**
 * Keeps only the drawing, by the lists above: of markup (parsed where nothing runs or loads) or
 * of a drawing made in the page, which is left as it was.
 */
export function cleanDrawing(drawing: string | SVGSVGElement): SVGSVGElement {
  const cleaned = purifier.sanitize(drawing, { ...CONFIG, RETURN_DOM_FRAGMENT: true });
  const svg = cleaned?.querySelector('svg');
  if (!svg) throw new Error('the drawing holds no SVG');
  return svg;
}

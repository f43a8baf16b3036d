import DOMPurify from 'dompurify';
import { describe, expect, test } from 'vitest';
import { sketchColours } from './diagramTheme';
import { cleanCss, cleanDrawing, DRAWING_ELEMENTS } from './sketchClean';
import { drawSketch, nodeBox, type SketchShape } from './sketchDrawing';

const PROBE = 'http://probe.example/x.png';
const wrap = (inner: string) => `<svg id="s" viewBox="0 0 10 10">${inner}</svg>`;
const label = (html: string) =>
  wrap(`<g class="node"><foreignObject width="9" height="9"><div><span class="nodeLabel">${html}</span></div></foreignObject></g>`);
// Every address the cleaned drawing could still fetch: attribute values that name one, and style
// text with a url() or an image function that does.
const addresses = (svg: SVGSVGElement) =>
  [svg, ...svg.querySelectorAll('*')].flatMap((element) => [
    ...[...element.attributes].map((attribute) => attribute.value).filter((value) => value.includes('probe.example')),
    ...(element.localName === 'style' && /(url|image-set)\(\s*['"]?http/i.test(element.textContent ?? '') ? [element.textContent] : []),
  ]);

// What could run script or make an element of text: elements that script or load, handlers,
// addresses of script or data, markup in attribute values, style text or comments, and ids that
// shadow the document's own properties.
const SCRIPTING = 'script, iframe, img, image, object, embed, animate, set, a, use, foreignObject, math, textarea, noscript';
function threats(root: Node): string[] {
  const found: string[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_COMMENT);
  for (let node: Node | null = walker.currentNode; node; node = walker.nextNode()) {
    if (node.nodeType === Node.COMMENT_NODE) {
      if ((node as Comment).data.includes('<')) found.push(`<!--${(node as Comment).data}-->`);
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const element = node as Element;
    if (element.matches(SCRIPTING)) found.push(`<${element.localName}>`);
    for (const { name, value } of element.attributes) {
      if (/^on/i.test(name) || /javascript:|data:|expression\(|<|probe\.example/i.test(value) || (name === 'id' && value in document)) {
        found.push(`${element.localName} ${name}="${value}"`);
      }
    }
    if (element.localName === 'style' && /url\((?!#)|expression\(|</i.test(element.textContent ?? '')) found.push(`<style>${element.textContent}`);
  }
  return found;
}
// Markup as the page would read it (inert: a template's content loads and runs nothing).
function parsed(markup: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = markup;
  return template.content;
}

describe('cleaning a drawing', () => {
  test.each([
    ['a picture with srcset', label(`<img srcset="${PROBE} 1x">Start`)],
    ['a video poster', label(`<video poster="${PROBE}"></video>Poster`)],
    ['a picture source', label(`<picture><source srcset="${PROBE}"><img src="${PROBE}"></picture>Picture`)],
    ['a style url in a label', label(`<span style="background-image: url(${PROBE})">Styled</span>`)],
    ['a fill url', wrap(`<rect fill="url(${PROBE}#p)" width="5" height="5"/>`)],
    ['a marker url to another document', wrap(`<path d="M0 0L1 1" marker-end="url('${PROBE}#arrow')"/>`)],
    ['a picture element of the drawing', wrap(`<image href="${PROBE}" width="5" height="5"/>`)],
    ['a use of another document', wrap(`<use href="${PROBE}#shape"/>`)],
    ['a filter image', wrap(`<filter id="f"><feImage href="${PROBE}"/></filter>`)],
    ['a gradient of another document', wrap(`<linearGradient id="g" href="${PROBE}#g"/><radialGradient xlink:href="${PROBE}#r"/>`)],
    ['an import in the style sheet', wrap(`<style>@import "${PROBE}"; .node { fill: red }</style>`)],
    ['a url written with escapes', wrap(`<style>.node { background: \\75 rl(${PROBE}) }</style>`)],
    ['an image set', wrap(`<style>.node { background: image-set("${PROBE}" 1x) }</style>`)],
    ['a font face', wrap(`<style>@font-face { font-family: x; src: url(${PROBE}) }</style>`)],
    ['an animation setting an address', wrap(`<rect><set attributeName="href" to="${PROBE}"/></rect>`)],
    ['a pattern', wrap(`<pattern id="p"><image href="${PROBE}"/></pattern>`)],
  ])('leaves nothing to fetch: %s', (_name, markup) => {
    const svg = cleanDrawing(markup);
    expect(addresses(svg)).toEqual([]);
    expect(svg.querySelector('img, video, picture, source, image, feImage, set, pattern')).toBeNull();
  });

  // Cases of the kinds DOMPurify's own test corpus holds for SVG: script through handlers, links,
  // animations of addresses, references to other documents, and markup that a parser (or writing
  // the drawing out and reading it again) would take for elements.
  test.each([
    ['event handlers', '<svg onload="alert(1)"><rect onclick="alert(1)" width="5" height="5"/></svg>'],
    ['script elements', wrap(`<script>alert(1)</script><script href="${PROBE}"></script><rect/>`)],
    ['links to script', wrap('<a xlink:href="javascript:alert(1)"><text>go</text></a><a href="javascript:alert(1)"><rect/></a>')],
    ['a use of a data document', wrap('<use href="data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+"/>')],
    ['a use of another document through xlink', wrap(`<use xlink:href="${PROBE}#x"/>`)],
    ['an animation of an address', wrap('<a><animate attributeName="href" values="javascript:alert(1)"/><text>go</text></a>')],
    ['a set of an xlink address', wrap('<a><set attributeName="xlink:href" to="javascript:alert(1)"/><text>go</text></a>')],
    ['gradients referring to script and data', wrap('<linearGradient id="g" xlink:href=" javascript:alert(1)"/><radialGradient href="data:x"/>')],
    [
      'a foreignObject of HTML',
      wrap('<foreignObject><iframe srcdoc="<script>alert(1)</script>"></iframe><img src=x onerror=alert(1)><div onclick="alert(1)">x</div></foreignObject>'),
    ],
    ['a style attribute with script', wrap('<rect style="fill: url(javascript:alert(1)); width: expression(alert(1))"/>')],
    ['markup inside a style sheet', '<svg><style><img src=x onerror=alert(1)></style></svg>'],
    ['a style sheet closed inside an attribute', '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">'],
    ['a style sheet in an HTML label', '<svg><foreignobject><p><style><p title="</style><iframe onload&#x3d;alert(1)<!--"></style>'],
    ['CDATA closing a style sheet', '<svg><style><![CDATA[</style><img src=x onerror=alert(1)>]]></style></svg>'],
    ['a MathML text point', '<svg><math><mi><mglyph><svg><mtext><textarea><path id="</textarea><img onerror=alert(1) src=1>">'],
    ['a title holding HTML', '<svg><title><img src=x onerror=alert(1)></title></svg>'],
    ['a description holding noscript', '<svg><desc><noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript></desc></svg>'],
    ['a comment hiding markup', '<svg><!--</svg><img src=x onerror=alert(1)>--></svg>'],
    ['ids that clobber the document', wrap('<g id="cookie"></g><rect id="getElementById"/>')],
  ])('keeps nothing that runs, even written out and read again: %s', (_name, markup) => {
    expect(threats(parsed(markup))).not.toEqual([]);
    const svg = cleanDrawing(markup);
    expect(threats(svg)).toEqual([]);
    expect(threats(parsed(svg.outerHTML))).toEqual([]);
  });

  test('keeps what a flowchart is drawn with: shapes, labels, markers and references inside the drawing', () => {
    const svg = cleanDrawing(
      wrap(
        '<style>#s .node rect { fill: #FBF9F4; stroke: url(#grad); }</style>' +
          '<defs><marker id="arrow" refX="5" refY="5" markerWidth="8" markerHeight="8" orient="auto"><path d="M0,0L10,5L0,10z"/></marker>' +
          '<linearGradient id="grad"><stop offset="0" stop-color="#C5A065"/></linearGradient></defs>' +
          '<g class="edgePaths"><path d="M0 0L5 5" class="flowchart-link" marker-end="url(#arrow)" style="stroke-width: 2px; fill: none;"/></g>' +
          '<g class="node" id="flowchart-A-0" transform="translate(5,5)" data-id="A"><rect x="-2" y="-2" width="4" height="4" rx="1"/>' +
          '<text class="nodeLabel" text-anchor="middle" style="font-weight: bold;"><tspan x="0" dy="1">Start here</tspan><tspan x="0" dy="1">now</tspan></text></g>' +
          '<text x="1" y="1"><tspan dy="1">Edge</tspan></text>',
      ),
    );
    expect(svg.querySelector('style')!.textContent).toBe('#s .node rect { fill: #FBF9F4; stroke: url(#grad); }');
    expect(svg.querySelector('marker path')!.getAttribute('d')).toBe('M0,0L10,5L0,10z');
    expect(svg.querySelector('stop')!.getAttribute('stop-color')).toBe('#C5A065');
    expect(svg.querySelector('.flowchart-link')!.getAttribute('marker-end')).toBe('url(#arrow)');
    expect(svg.querySelector('.node')!.getAttribute('transform')).toBe('translate(5,5)');
    expect(svg.querySelector('.node')!.getAttribute('data-id')).toBe('A');
    expect(svg.querySelector('.nodeLabel')!.outerHTML).toBe(
      '<text class="nodeLabel" text-anchor="middle" style="font-weight: bold;"><tspan x="0" dy="1">Start here</tspan><tspan x="0" dy="1">now</tspan></text>',
    );
    expect(svg.querySelector('text[x] tspan')!.textContent).toBe('Edge');
  });

  test('a drawing of our own comes through whole, every shape and kind of link with it, and is left as it was', () => {
    const shapes: SketchShape[] = ['box', 'round', 'stadium', 'diamond', 'circle', 'hexagon'];
    const lines = shapes.map((shape) => [shape, 'a <b>second</b> line & url(x)']);
    const boxes = shapes.map((shape) => nodeBox(shape, [40, 80]));
    const places = shapes.map((_shape, index): [number, number] => [100 + 150 * (index % 3), 80 + 120 * Math.floor(index / 3)]);
    const links = [
      { source: 0, target: 1, label: 'plain', dotted: false, thick: false, heads: 'end' as const },
      { source: 1, target: 2, label: '', dotted: true, thick: false, heads: 'both' as const },
      { source: 3, target: 4, label: 'thick', dotted: false, thick: true, heads: 'none' as const },
    ];
    const graph = { direction: 'TB', nodes: shapes.map((shape, index) => ({ shape, label: lines[index].join(' ') })), links };
    const drawn = drawSketch(graph, lines, boxes, places, sketchColours(true), 'sketch-1');
    const before = drawn.outerHTML;
    const cleaned = cleanDrawing(drawn);
    expect(cleaned).not.toBe(drawn);
    expect(cleaned.outerHTML).toBe(before);
    expect(drawn.outerHTML).toBe(before);
  });

  test("the drawing's elements are all ones DOMPurify's SVG profile keeps", () => {
    const kept = (name: string) => {
      const markup = `<svg><${name}></${name}></svg>`;
      const cleaned = DOMPurify.sanitize(markup, { USE_PROFILES: { svg: true, svgFilters: true }, RETURN_DOM_FRAGMENT: true });
      const svg = cleaned?.querySelector('svg');
      return name === 'svg' ? svg !== null : svg?.firstElementChild?.localName.toLowerCase() === name;
    };
    expect(DRAWING_ELEMENTS.filter((name) => !kept(name))).toEqual([]);
    expect(['use', 'foreignobject', 'animate', 'set'].filter(kept)).toEqual([]);
  });

  test.each([
    ['a url to elsewhere', `fill: url(${PROBE})`, 'fill: none'],
    ['a quoted url to elsewhere', `fill: url("${PROBE}")`, 'fill: none'],
    ['a reference inside the drawing', 'fill: url(#g)', 'fill: url(#g)'],
    ['an unclosed url', `fill: url(${PROBE}`, `fill: none(${PROBE}`],
    ['an escaped function name', `fill: u\\rl(${PROBE})`, 'fill: none'],
    ['a comment inside the name', `fill: ur/**/l(${PROBE})`, 'fill: none'],
    ['an import', `@import url(${PROBE}); a { color: red }`, ' a { color: red }'],
    ['a script address', 'fill: url("javascript:alert(1)")', 'fill: none'],
    ['markup', 'a { fill: red } </style><img src=x>', 'a { fill: red } /style>img src=x>'],
    ['an expression', 'width: expression(alert(1))', 'width: none(alert(1))'],
  ])('style text: %s', (_name, css, expected) => {
    expect(cleanCss(css)).toBe(expected);
  });
});

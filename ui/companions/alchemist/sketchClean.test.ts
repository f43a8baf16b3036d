import { describe, expect, test } from 'vitest';
import { cleanCss, cleanDrawing } from './sketchClean';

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

  test('keeps what a flowchart is drawn with: shapes, labels, markers and references inside the drawing', () => {
    const svg = cleanDrawing(
      wrap(
        '<style>#s .node rect { fill: #FBF9F4; stroke: url(#grad); }</style>' +
          '<defs><marker id="arrow" refX="5" refY="5" markerWidth="8" markerHeight="8" orient="auto"><path d="M0,0L10,5L0,10z"/></marker>' +
          '<linearGradient id="grad"><stop offset="0" stop-color="#C5A065"/></linearGradient></defs>' +
          '<g class="edgePaths"><path d="M0 0L5 5" class="flowchart-link" marker-end="url(#arrow)" style="stroke-width: 2px; fill: none;"/></g>' +
          '<g class="node" id="flowchart-A-0" transform="translate(5,5)" data-id="A"><rect x="-2" y="-2" width="4" height="4" rx="1"/>' +
          '<foreignObject width="4" height="4"><div style="display: table-cell; white-space: nowrap;"><span class="nodeLabel"><p>Start <b>here</b><br>now</p></span></div></foreignObject></g>' +
          '<text x="1" y="1"><tspan dy="1">Edge</tspan></text>',
      ),
    );
    expect(svg.querySelector('style')!.textContent).toBe('#s .node rect { fill: #FBF9F4; stroke: url(#grad); }');
    expect(svg.querySelector('marker path')!.getAttribute('d')).toBe('M0,0L10,5L0,10z');
    expect(svg.querySelector('.flowchart-link')!.getAttribute('marker-end')).toBe('url(#arrow)');
    expect(svg.querySelector('.node')!.getAttribute('transform')).toBe('translate(5,5)');
    expect(svg.querySelector('.node')!.getAttribute('data-id')).toBe('A');
    expect(svg.querySelector('.nodeLabel')!.innerHTML).toBe('<p>Start <b>here</b><br>now</p>');
    expect(svg.querySelector('foreignObject div')!.getAttribute('style')).toBe('display: table-cell; white-space: nowrap;');
    expect(svg.querySelector('tspan')!.textContent).toBe('Edge');
  });

  test.each([
    ['a url to elsewhere', `fill: url(${PROBE})`, 'fill: none'],
    ['a quoted url to elsewhere', `fill: url("${PROBE}")`, 'fill: none'],
    ['a reference inside the drawing', 'fill: url(#g)', 'fill: url(#g)'],
    ['an unclosed url', `fill: url(${PROBE}`, `fill: none(${PROBE}`],
    ['an escaped function name', `fill: u\\rl(${PROBE})`, 'fill: none'],
    ['a comment inside the name', `fill: ur/**/l(${PROBE})`, 'fill: none'],
    ['an import', `@import url(${PROBE}); a { color: red }`, ' a { color: red }'],
  ])('style text: %s', (_name, css, expected) => {
    expect(cleanCss(css)).toBe(expected);
  });
});

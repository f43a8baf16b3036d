import { SECTION_CONTENT_POLICY, guardSectionDocument, safeSectionMarkup } from './sectionGuard';

const parse = (text: string, type: DOMParserSupportedType = 'application/xhtml+xml') => new DOMParser().parseFromString(text, type);

const XHTML_OPEN = '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink">';
const page = (body: string, head = '<title>t</title>') => `${XHTML_OPEN}<head>${head}</head><body>${body}</body></html>`;

/** The section as the frame will hold it: the markup parsed as HTML. */
const asFrame = (markup: string) => parse(safeSectionMarkup(markup), 'text/html');

/** Anything in a parsed page that could run or navigate by itself. */
function liveParts(doc: Document): string[] {
  const found: string[] = [];
  for (const element of Array.from(doc.getElementsByTagName('*'))) {
    const name = element.localName.toLowerCase();
    if (
      ['script', 'iframe', 'frame', 'object', 'embed', 'noscript', 'base'].includes(name) &&
      !(name === 'base' && element.getAttribute('href')?.startsWith(location.origin))
    )
      found.push(name);
    if (name === 'meta' && element.getAttribute('http-equiv') && element.getAttribute('content') !== SECTION_CONTENT_POLICY) found.push('meta');
    for (const attribute of Array.from(element.attributes)) {
      if (/^on/i.test(attribute.localName)) found.push(`${name}@${attribute.name}`);
      // eslint-disable-next-line no-control-regex -- as a browser reads a scheme, without its control characters
      if (/^\s*(java|vb)script:/i.test(attribute.value.replace(/[\u0000-\u0020]/g, ''))) found.push(`${name}@${attribute.name}=script`);
      if (/^(form)?action$/i.test(attribute.localName)) found.push(`${name}@${attribute.name}`);
    }
  }
  return found;
}

describe('guardSectionDocument', () => {
  test('removes scripts, handlers and script URLs and puts the policy first in the head', () => {
    const doc = parse(`<?xml version="1.0"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink"><head><title>t</title><script>evil()</script></head>
<body onload="evil()"><p onclick="evil()">text</p><a href=" JaVa&#x09;script:evil()">link</a><a href="ch2.xhtml">ok</a>
<img src="pic.png" onerror="evil()"/><iframe src="x.html"/><svg xmlns="http://www.w3.org/2000/svg"><script>evil()</script><a xlink:href="javascript:evil()"><text>s</text></a></svg>
<meta http-equiv="refresh" content="0;url=javascript:evil()"/></body></html>`);
    guardSectionDocument(doc);
    const text = new XMLSerializer().serializeToString(doc);
    expect(text).not.toMatch(/evil|<script|<iframe|onload|onclick|onerror|refresh/i);
    expect(text).toContain('href="ch2.xhtml"');
    expect(text).toContain('src="pic.png"');
    const first = doc.getElementsByTagName('head')[0].firstElementChild!;
    expect(first.getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(first.getAttribute('content')).toBe(SECTION_CONTENT_POLICY);
  });

  test('a section without a head gets one', () => {
    const doc = parse('<html xmlns="http://www.w3.org/1999/xhtml"><body><p>x</p></body></html>');
    guardSectionDocument(doc);
    const head = doc.documentElement.firstElementChild!;
    expect(head.localName).toBe('head');
    expect(head.firstElementChild!.getAttribute('content')).toBe(SECTION_CONTENT_POLICY);
  });
});

describe('safeSectionMarkup: what the frame parses holds nothing of the book that runs', () => {
  // Each section is well-formed XML (as epub.js writes it) unless marked, and keeps the word "kept".
  test.each([
    ['CDATA before the head', `${XHTML_OPEN}<![CDATA[><script>top.x=1</script>]]><head><title>t</title></head><body><p>kept</p></body></html>`],
    ['CDATA holding a picture with a handler', page('<p>kept</p><![CDATA[><img src="x" onerror="top.x=1">]]>')],
    ['a comment that HTML ends early', page('<p>kept</p><!---><img src="x" onerror="top.x=1"> -->')],
    ['a processing instruction', page('<p>kept</p><?x y><img src="x" onerror="top.x=1">?>')],
    ['a doctype whose system id holds markup', `<!DOCTYPE html SYSTEM "x><img src=x onerror=top.x=1>">${page('<p>kept</p>')}`],
    ['a style whose text ends it early', page('<p>kept</p><style>&lt;/style&gt;&lt;img src=x onerror=top.x=1&gt;</style>')],
    [
      'an HTML style inside SVG',
      page(
        '<p>kept</p><svg xmlns="http://www.w3.org/2000/svg"><h:style xmlns:h="http://www.w3.org/1999/xhtml">&lt;img src=x onerror=top.x=1&gt;</h:style></svg>',
      ),
    ],
    ['noscript, raw text in a scripting frame', page('<p>kept</p><noscript><p title="&lt;/noscript&gt;&lt;img src=x onerror=top.x=1&gt;">n</p></noscript>')],
    ['a title attribute ending a textarea', page('<p>kept</p><textarea><b title="&lt;/textarea&gt;&lt;img src=x onerror=top.x=1&gt;">b</b></textarea>')],
    [
      'SVG and MathML scripts and links',
      page(
        '<p>kept</p><svg xmlns="http://www.w3.org/2000/svg"><script>top.x=1</script><a xlink:href="javascript:top.x=1"><text>s</text></a><a><animate attributeName="href" values="javascript:top.x=1"/><set attributeName="onmouseover" to="top.x=1"/><text>t</text></a></svg><math xmlns="http://www.w3.org/1998/Math/MathML" href="javascript:top.x=1"><mi xlink:href="javascript:top.x=1">m</mi></math>',
      ),
    ],
    [
      'frames, plugins, refresh, base and forms',
      page(
        '<p>kept</p><iframe srcdoc="&lt;script&gt;top.x=1&lt;/script&gt;"/><object data="x.svg"/><embed src="x.svg"/><form action="javascript:top.x=1"><button formaction="javascript:top.x=1">go</button></form><a href=" java\tscript:top.x=1">a</a>',
        '<meta http-equiv="refresh" content="0;url=javascript:top.x=1"/><base href="http://127.0.0.1:9/"/><link rel="preconnect" href="http://127.0.0.1:9/"/>',
      ),
    ],
    ['handlers under any name', page('<p>kept</p><img xmlns:e="urn:e" e:onerror="top.x=1" src="x"/><SCRIPT>top.x=1</SCRIPT><div ONCLICK="top.x=1">d</div>')],
    ['a section that is not well-formed', '<html><head></head><body><p>kept<img src=x onerror=top.x=1><script>top.x=1</script></body></html>'],
  ])('%s', (_name, markup) => {
    const doc = asFrame(markup);
    expect(liveParts(doc)).toEqual([]);
    expect(doc.body.textContent).toContain('kept');
    const first = doc.head.firstElementChild!;
    expect([first.getAttribute('http-equiv'), first.getAttribute('content')]).toEqual(['Content-Security-Policy', SECTION_CONTENT_POLICY]);
  });

  test("the book's own layout, styles, pictures and epub.js's base survive", () => {
    const doc = asFrame(
      page(
        '<a id="p1"/><p class="first">kept</p><img src="blob:x/1" alt="plate"/><br/><svg xmlns="http://www.w3.org/2000/svg"><image xlink:href="blob:x/2" width="10" height="10"/></svg>',
        `<base href="${location.origin}/OEBPS/ch1.xhtml"/><link rel="stylesheet" href="blob:x/3"/><style>p &gt; b { color: red } q::before { content: "&lt;" }</style>`,
      ),
    );
    // An empty anchor stays empty instead of swallowing the text after it.
    expect(doc.getElementById('p1')!.childNodes).toHaveLength(0);
    expect(doc.querySelector('p.first')!.textContent).toBe('kept');
    expect(doc.querySelector('img')!.getAttribute('src')).toBe('blob:x/1');
    expect(doc.querySelector('image')!.getAttributeNS('http://www.w3.org/1999/xlink', 'href')).toBe('blob:x/2');
    expect(doc.querySelector('link')!.getAttribute('href')).toBe('blob:x/3');
    expect(doc.querySelector('style')!.textContent).toBe('p > b { color: red } q::before { content: "\\3C " }');
    expect(doc.querySelector('base')!.getAttribute('href')).toBe(`${location.origin}/OEBPS/ch1.xhtml`);
  });

  test("an XHTML language (xml:lang) is the frame's language too; a lang of its own wins", () => {
    const doc = asFrame(
      `<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="de"><head><title>t</title></head><body><p id="fr" xml:lang="fr">kept</p><p id="both" xml:lang="it" lang="es">b</p></body></html>`,
    );
    expect([doc.documentElement.lang, doc.getElementById('fr')!.lang, doc.getElementById('both')!.lang]).toEqual(['de', 'fr', 'es']);
  });

  test('a section whose root is not a page is shown inside one, with the policy', () => {
    const doc = asFrame('<svg xmlns="http://www.w3.org/2000/svg"><script>top.x=1</script><text>kept</text></svg>');
    expect(liveParts(doc)).toEqual([]);
    expect(doc.head.firstElementChild!.getAttribute('content')).toBe(SECTION_CONTENT_POLICY);
    expect(doc.body.querySelector('svg')!.textContent).toBe('kept');
  });
});

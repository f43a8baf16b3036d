import { SECTION_CONTENT_POLICY, guardSectionDocument } from './sectionGuard';

const parse = (text: string, type: DOMParserSupportedType = 'application/xhtml+xml') =>
  new DOMParser().parseFromString(text, type);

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

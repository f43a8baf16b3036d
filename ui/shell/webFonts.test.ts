import { injectWebFonts, webFontStylesheetHref } from './webFonts';

describe('web fonts', () => {
  test.each([
    ['', null],
    ['   ', null],
    ['not a url', null],
    ['javascript:alert(1)', null],
    [
      'https://fonts.example.org',
      'https://fonts.example.org/css2?family=Cinzel:wght@400;500;600&family=Crimson+Text:ital,wght@0,400;0,600;1,400&family=Inter:wght@300;400;500;600&display=swap',
    ],
    ['https://fonts.example.org/sheet.css?v=2', 'https://fonts.example.org/sheet.css?v=2'],
  ])('setting %j gives %j', (setting, expected) => {
    expect(webFontStylesheetHref(setting)).toBe(expected);
  });

  const links = (doc: Document) => [...doc.head.querySelectorAll('link')].map((l) => [l.rel, l.getAttribute('href'), l.getAttribute('crossorigin')]);

  test('adds nothing without a configured sheet', () => {
    const doc = document.implementation.createHTMLDocument('t');
    injectWebFonts('', 'https://files.example.net', doc);
    expect(doc.head.querySelectorAll('link')).toHaveLength(0);
  });

  test.each([
    ['a files origin of its own', 'https://files.example.net/some/path', 'https://files.example.net'],
    ['no files setting: the sheet origin', '', 'https://fonts.example.org'],
    ['an unusable files setting: the sheet origin', 'javascript:alert(1)', 'https://fonts.example.org'],
  ])('preconnects to the sheet origin, then with crossorigin to the files origin (%s)', (_name, files, filesOrigin) => {
    const doc = document.implementation.createHTMLDocument('t');
    doc.head.appendChild(doc.createElement('script'));
    injectWebFonts('https://fonts.example.org', files, doc);
    expect(links(doc)).toEqual([
      ['preconnect', 'https://fonts.example.org', null],
      ['preconnect', filesOrigin, ''],
      ['stylesheet', webFontStylesheetHref('https://fonts.example.org'), null],
    ]);
    // Before the page's scripts, so the sheet is requested first.
    expect(doc.head.lastElementChild?.tagName).toBe('SCRIPT');
  });
});

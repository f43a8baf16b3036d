import { injectWebFonts, webFontStylesheetHref } from './webFonts';

describe('web fonts', () => {
  test.each([
    ['', null],
    ['   ', null],
    ['not a url', null],
    ['javascript:alert(1)', null],
    ['https://fonts.example.org', 'https://fonts.example.org/css2?family=Cinzel:wght@400;500;600&family=Crimson+Text:ital,wght@0,400;0,600;1,400&family=Inter:wght@300;400;500;600&display=swap'],
    ['https://fonts.example.org/sheet.css?v=2', 'https://fonts.example.org/sheet.css?v=2'],
  ])('setting %j gives %j', (setting, expected) => {
    expect(webFontStylesheetHref(setting)).toBe(expected);
  });

  test('adds preconnects and the sheet only when configured', () => {
    const doc = document.implementation.createHTMLDocument('t');
    injectWebFonts('', doc);
    expect(doc.head.querySelectorAll('link')).toHaveLength(0);
    injectWebFonts('https://fonts.example.org', doc);
    const links = [...doc.head.querySelectorAll('link')].map((l) => l.rel);
    expect(links).toEqual(['preconnect', 'preconnect', 'stylesheet']);
  });
});

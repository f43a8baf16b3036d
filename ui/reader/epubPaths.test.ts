import { resolveInContainer } from './epubPaths';

describe('resolveInContainer', () => {
  it.each([
    ['pic.jpg', 'OEBPS/Text/ch.xhtml', 'OEBPS/Text/pic.jpg', ''],
    ['../Images/pic.jpg#top', 'OEBPS/Text/ch.xhtml', 'OEBPS/Images/pic.jpg', 'top'],
    ['/media/imgs/x.jpg', 'OEBPS/Text/ch.xhtml', 'media/imgs/x.jpg', ''],
    ['../../../../media/x.jpg', 'OEBPS/Text/ch.xhtml', 'media/x.jpg', ''],
    ['./a%20b.png?v=2', 'OEBPS/ch.xhtml', 'OEBPS/a b.png', ''],
    ['#note', 'OEBPS/ch.xhtml', 'OEBPS/ch.xhtml', 'note'],
  ])('%s from %s is %s', (reference, from, path, fragment) => {
    expect(resolveInContainer(reference, from)).toEqual({ path, fragment });
  });

  it.each([
    'http://example.org/x.jpg',
    'file:///etc/passwd',
    '//example.org/x.jpg',
    'javascript:alert(1)',
    ' java\tscript:alert(1)',
    '\u0001javascript:alert(1)',
    '..',
    '/',
  ])('%s names nothing in the book', (reference) => {
    expect(resolveInContainer(reference, 'OEBPS/ch.xhtml')).toBeNull();
  });
});

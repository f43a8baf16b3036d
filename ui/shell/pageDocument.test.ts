import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
// @ts-expect-error -- the build's config is plain JavaScript without declarations
import tailwindConfig from '../../tailwind.config.js';

const read = (relative: string) => readFileSync(fileURLToPath(new URL(relative, import.meta.url)), 'utf8');

// The inline (classic) script of the page's head that picks the theme before the first paint.
function prePaintScript(): string {
  const html = read('../index.html');
  const match = html.match(/<script>([\s\S]*?)<\/script>/);
  if (!match) throw new Error('index.html has no inline script');
  return match[1];
}

describe('page document', () => {
  const root = document.documentElement;

  afterEach(() => {
    localStorage.clear();
    root.classList.remove('dark');
    root.style.backgroundColor = '';
    root.removeAttribute('dir');
    root.setAttribute('lang', 'en');
  });

  test.each([
    ['true', true],
    [null, false],
    ['false', false],
    ['TRUE', false],
    [' true', false],
    ['1', false],
  ])('pre-paint script with stored darkMode %j: dark %s', (stored, dark) => {
    if (stored !== null) localStorage.setItem('darkMode', stored);
    new Function(prePaintScript())();
    expect(root.classList.contains('dark')).toBe(dark);
    expect(root.style.backgroundColor).toBe(dark ? 'rgb(26, 24, 22)' : 'rgb(247, 245, 240)');
    // The stored text is never rewritten.
    expect(localStorage.getItem('darkMode')).toBe(stored);
  });

  test.each([
    ['عربي', 'rtl', 'ar'],
    ['Arabic', 'rtl', 'ar'],
    ['English', null, 'en'],
    [null, null, 'en'],
  ])('pre-paint script with stored language %j: direction %j, language %j', (stored, dir, lang) => {
    if (stored !== null) localStorage.setItem('alchemistLanguage', stored);
    new Function(prePaintScript())();
    expect(root.getAttribute('dir')).toBe(dir);
    expect(root.getAttribute('lang')).toBe(lang);
  });

  test('the static loading screen has a dark look as well as the light one', () => {
    const html = read('../index.html');
    const loading = html.match(/<div id="root"><div class="([^"]*)">Loading\.\.\.</);
    expect(loading).not.toBeNull();
    expect(loading![1].split(' ')).toEqual(expect.arrayContaining(['bg-[#F7F5F0]', 'dark:bg-[#141212]']));
  });

  test('each family names its web font first and ends in local fonts and its generic family', () => {
    const families = tailwindConfig.theme.extend.fontFamily as Record<string, string[]>;
    const expected: [string, string, string][] = [
      ['display', 'Cinzel', 'serif'],
      ['serif', '"Crimson Text"', 'serif'],
      ['sans', 'Inter', 'sans-serif'],
    ];
    for (const [name, first, generic] of expected) {
      expect(families[name][0]).toBe(first);
      expect(families[name].at(-1)).toBe(generic);
      expect(families[name].length).toBeGreaterThan(2);
    }
    const rootRule = read('../index.css').match(/:root\s*\{([^}]*)\}/)![1];
    expect(rootRule).toMatch(/font-family:\s*Inter, [^;]*sans-serif;/);
  });
});

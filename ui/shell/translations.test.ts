import { getTranslations, translations, type TranslationTable } from './translations';
import { isRightToLeft } from './isRightToLeft';

function keyPaths(table: TranslationTable): string[] {
  const paths: string[] = [];
  for (const [key, value] of Object.entries(table)) {
    if (typeof value === 'string') paths.push(key);
    else for (const inner of Object.keys(value as object)) paths.push(`${key}.${inner}`);
  }
  return paths;
}

function text(table: TranslationTable, path: string): string {
  const [group, key] = path.split('.');
  const value = (table as unknown as Record<string, unknown>)[group];
  return key ? (value as Record<string, string>)[key] : (value as string);
}

describe('translation tables', () => {
  test('hold the four languages in order, each with the same 105 keys in the same order (the 84 of the tables, the 7 of the PDF password prompt, the 2 of a PDF page being drawn or not drawn, the 8 of the AI failures and the search without a match, and the 4 of a cache save that failed)', () => {
    expect(Object.keys(translations)).toEqual(['English', 'Español', 'Français', 'عربي']);
    const english = keyPaths(translations.English);
    expect(english).toHaveLength(105);
    expect(english.slice(0, 3)).toEqual(['backToLibrary', 'loading', 'library.title']);
    for (const table of Object.values(translations)) {
      expect(keyPaths(table)).toEqual(english);
      for (const path of english) expect(text(table, path).trim()).not.toBe('');
    }
  });

  test('keep the product name and the placeholders in every language', () => {
    for (const table of Object.values(translations)) {
      expect(table.library.title).toBe('Lectern');
      expect(table.archivist.indexedUpTo.split('{page}')).toHaveLength(2);
      expect(table.archivist.indexing.split('{range}')).toHaveLength(2);
      expect(table.alchemist.sketchTooLarge.split('{limit}')).toHaveLength(2);
      for (const text of [table.saveFailure.map, table.saveFailure.archive]) expect(text.split('{reason}')).toHaveLength(2);
      for (const figure of ['{nodes}', '{totalNodes}', '{edges}', '{totalEdges}']) expect(table.cartographer.cut.split(figure)).toHaveLength(2);
    }
    expect(translations.عربي.inquisitor.title).toBe(translations.عربي.inquisitor.button);
    expect(translations.English.alchemist.signature).toBe('\u2014 The Alchemist');
  });

  test.each([
    ['English', 'English'],
    ['Arabic', 'عربي'],
    ['Saudi Arabic', 'عربي'],
    ['عربي', 'عربي'],
    ['Spanish', 'Español'],
    ['Español', 'Español'],
    ['French', 'Français'],
    ['Français', 'Français'],
    ['', 'English'],
    ['german', 'English'],
    ['spanish', 'English'],
    [' French', 'English'],
    ['toString', 'English'],
    ['__proto__', 'English'],
  ])('getTranslations(%j) gives the %s table', (language, table) => {
    expect(getTranslations(language)).toBe(translations[table as keyof typeof translations]);
  });

  test.each([
    ['عربي', true],
    ['Arabic', true],
    ['Saudi Arabic', false],
    ['arabic', false],
    ['English', false],
  ])('isRightToLeft(%j) is %s', (language, expected) => {
    expect(isRightToLeft(language)).toBe(expected);
  });
});

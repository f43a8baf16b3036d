import { cacheSaved, cacheSaveFailed, cacheSaveFailureMessage, onCacheSaveFailure } from './cacheSaveFailure';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  cacheSaved('map');
  cacheSaved('archive');
});
afterEach(() => vi.restoreAllMocks());

describe('the words of a failed cache save', () => {
  test.each([
    ['map', new Error('database or disk is full'), 'English', 'The map could not be saved: the disk is full. It is kept while the book is open.'],
    [
      'archive',
      'attempt to write a readonly database',
      'English',
      "The Archivist's index could not be saved: the disk is read-only. It is kept while the book is open.",
    ],
    [
      'map',
      new Error('No space left on device'),
      'Français',
      'La carte n’a pas pu être enregistrée : le disque est plein. Elle est conservée tant que le livre est ouvert.',
    ],
    ['archive', new Error('database or disk is full'), 'عربي', 'تعذّر حفظ فهرس أمين الأرشيف: القرص ممتلئ. يبقى محفوظًا ما دام الكتاب مفتوحًا.'],
    // Any other reason is the host's own, bounded; a "$&" in it is kept as written.
    [
      'map',
      new Error('Error: the store said $& no'),
      'Español',
      'No se pudo guardar el mapa: the store said $& no. Se conserva mientras el libro esté abierto.',
    ],
  ] as const)('%s, %j, in %s', (kind, error, language, expected) => {
    expect(cacheSaveFailureMessage(kind, error, language)).toBe(expected);
  });

  test('a very long reason is cut', () => {
    const message = cacheSaveFailureMessage('map', new Error('x'.repeat(5000)), 'English');
    expect(message.length).toBeLessThan(300);
  });
});

describe('telling a failing spell', () => {
  test('once per kind until a save of that kind succeeds; listeners that left hear nothing', () => {
    const heard: string[] = [];
    const stop = onCacheSaveFailure((message) => heard.push(message));
    const full = new Error('database or disk is full');
    cacheSaveFailed('map', full, 'English');
    cacheSaveFailed('map', full, 'English');
    cacheSaveFailed('archive', full, 'English');
    cacheSaveFailed('archive', full, 'English');
    expect(heard).toEqual([cacheSaveFailureMessage('map', full, 'English'), cacheSaveFailureMessage('archive', full, 'English')]);

    cacheSaved('map');
    cacheSaveFailed('archive', full, 'English');
    cacheSaveFailed('map', full, 'English');
    expect(heard).toHaveLength(3);
    expect(heard[2]).toMatch(/^The map could not be saved/);

    stop();
    cacheSaved('map');
    cacheSaveFailed('map', full, 'English');
    expect(heard).toHaveLength(3);
  });
});

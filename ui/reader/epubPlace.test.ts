import { describe, expect, it } from 'vitest';
import {
  KEPT_LAYOUTS,
  KEPT_POSITION_BOOKS,
  bytesFingerprint,
  loadPlace,
  loadPositions,
  loadScreenCounts,
  pageInCount,
  savePlace,
  savePositions,
  saveScreenCounts,
} from './epubPlace';

// A storage with a size limit, as the page's local storage has.
function memoryStore(limitChars = Infinity) {
  const items = new Map<string, string>();
  const used = () => [...items].reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => {
      const before = items.get(key);
      items.set(key, value);
      if (used() > limitChars) {
        if (before === undefined) items.delete(key);
        else items.set(key, before);
        throw new DOMException('full', 'QuotaExceededError');
      }
    },
    removeItem: (key: string) => void items.delete(key),
  };
}

const cfi = (n: number) => `epubcfi(/6/${2 * n + 2}!/4/2/1:0)`;

describe('the kept place of an EPUB', () => {
  it('comes back as saved, per book', () => {
    const store = memoryStore();
    savePlace('book-a', { cfi: cfi(3), page: 9 }, store);
    savePlace('book-b', { cfi: cfi(1), page: 0 }, store);
    expect(loadPlace('book-a', store)).toEqual({ cfi: cfi(3), page: 9 });
    expect(loadPlace('book-b', store)).toEqual({ cfi: cfi(1), page: 0 });
    expect(loadPlace('book-c', store)).toBeNull();
  });

  it('keeps the section, its page and the layout it was counted at when they are sound, and drops only them when not', () => {
    const store = memoryStore();
    const section = { href: 'ch3.xhtml', sectionPage: 4, layout: '896x820' };
    savePlace('book', { cfi: cfi(3), page: 9, ...section }, store);
    expect(loadPlace('book', store)).toEqual({ cfi: cfi(3), page: 9, ...section });
    for (const damaged of [{ sectionPage: 1e9 }, { layout: undefined }, { layout: 'x'.repeat(41) }]) {
      store.items.set('lectern.epub.place.book', JSON.stringify({ cfi: cfi(3), page: 9, ...section, ...damaged }));
      expect(loadPlace('book', store)).toEqual({ cfi: cfi(3), page: 9 });
    }
  });

  it.each([
    ['not JSON', '{'],
    ['not a CFI', JSON.stringify({ cfi: 'javascript:alert(1)', page: 1 })],
    ['a huge CFI', JSON.stringify({ cfi: `epubcfi(/6/2!/4${'/2'.repeat(5000)})`, page: 1 })],
    ['a negative page', JSON.stringify({ cfi: cfi(1), page: -1 })],
    ['a fractional page', JSON.stringify({ cfi: cfi(1), page: 1.5 })],
    ['an array', '[1,2]'],
  ])('is ignored when the stored entry is %s', (_, text) => {
    const store = memoryStore();
    store.items.set('lectern.epub.place.book', text);
    expect(loadPlace('book', store)).toBeNull();
  });
});

describe('the kept positions of an EPUB', () => {
  const positions = Array.from({ length: 50 }, (_, i) => cfi(i));

  it('come back only for the same bytes', () => {
    const store = memoryStore();
    const bytes = new TextEncoder().encode('the book').buffer;
    const changed = new TextEncoder().encode('the boom').buffer;
    savePositions('book', bytesFingerprint(bytes), positions, store);
    expect(loadPositions('book', bytesFingerprint(bytes), store)).toEqual(positions);
    expect(bytesFingerprint(changed)).not.toBe(bytesFingerprint(bytes));
    expect(loadPositions('book', bytesFingerprint(changed), store)).toBeNull();
  });

  it('are ignored when an entry holds anything but CFIs', () => {
    const store = memoryStore();
    store.items.set('lectern.epub.positions.book', JSON.stringify({ fingerprint: 'f', positions: [cfi(1), 42] }));
    expect(loadPositions('book', 'f', store)).toBeNull();
  });

  it('are kept for a bounded number of books, the least recently opened dropped first', () => {
    const store = memoryStore();
    for (let i = 0; i < KEPT_POSITION_BOOKS; i++) savePositions(`book-${i}`, 'f', positions, store);
    expect(loadPositions('book-0', 'f', store)).not.toBeNull(); // opened again: now the newest
    savePositions('book-new', 'f', positions, store);
    expect(loadPositions('book-1', 'f', store)).toBeNull();
    expect(loadPositions('book-0', 'f', store)).not.toBeNull();
    expect(loadPositions('book-new', 'f', store)).not.toBeNull();
  });

  it('make room in a full storage by dropping older books, and a place is still saved', () => {
    const entry = JSON.stringify({ fingerprint: 'f', positions }).length;
    const store = memoryStore(entry * 2.5);
    savePositions('old', 'f', positions, store);
    savePositions('newer', 'f', positions, store);
    savePositions('newest', 'f', positions, store);
    expect(loadPositions('old', 'f', store)).toBeNull();
    expect(loadPositions('newest', 'f', store)).toEqual(positions);
    savePlace('newest', { cfi: cfi(2), page: 4 }, store);
    expect(loadPlace('newest', store)).toEqual({ cfi: cfi(2), page: 4 });
  });

  it('are not stored when too large, and a storage that throws breaks nothing', () => {
    const store = memoryStore();
    savePositions(
      'big',
      'f',
      Array.from({ length: 60000 }, (_, i) => cfi(i)),
      store,
    );
    expect(loadPositions('big', 'f', store)).toBeNull();
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    expect(() => savePlace('book', { cfi: cfi(1), page: 1 }, broken)).not.toThrow();
    expect(loadPlace('book', broken)).toBeNull();
    expect(() => savePositions('book', 'f', positions, broken)).not.toThrow();
    expect(loadPositions('book', 'f', broken)).toBeNull();
  });
});

describe('a stored page in another count of positions', () => {
  it.each([
    // page, stored total, present count, page in the present count
    [10, 114, 114, 10], // same count: as stored
    [10, 114, 437, 38], // counted in larger steps before: the same share of the book
    [113, 114, 437, 433], // the start of the last stored page
    [0, 114, 437, 0],
    [10, 0, 437, 10], // no stored count: as stored
    [500, 114, 437, 436], // out of range is kept inside
  ])('page %i of %i in a count of %i is page %i', (page, storedTotal, count, expected) => {
    expect(pageInCount(page, storedTotal, count)).toBe(expected);
  });
});

describe('the kept screen counts of an EPUB', () => {
  it('come back, counted or not yet, only for the same bytes at the same size', () => {
    const store = memoryStore();
    saveScreenCounts('book', 'f1', '896x820', [1, 12, null, 40], store);
    expect(loadScreenCounts('book', 'f1', '896x820', store)).toEqual([1, 12, null, 40]);
    expect(loadScreenCounts('book', 'f2', '896x820', store)).toBeNull();
    expect(loadScreenCounts('book', 'f1', '896x600', store)).toBeNull();
    // Other bytes (the book's file replaced) start the kept counts afresh.
    saveScreenCounts('book', 'f2', '896x600', [1, 15, 2, 51], store);
    expect(loadScreenCounts('book', 'f1', '896x820', store)).toBeNull();
    expect(loadScreenCounts('book', 'f2', '896x600', store)).toEqual([1, 15, 2, 51]);
  });

  it('are kept for a few sizes (a panel opened and closed keeps both), the least recently counted dropped first', () => {
    const store = memoryStore();
    const sizes = Array.from({ length: KEPT_LAYOUTS + 1 }, (_, i) => `${900 - 100 * i}x820`);
    sizes.forEach((size, i) => saveScreenCounts('book', 'f', size, [1, 10 + i], store));
    expect(loadScreenCounts('book', 'f', sizes[0], store)).toBeNull();
    sizes.slice(1).forEach((size, i) => expect(loadScreenCounts('book', 'f', size, store)).toEqual([1, 11 + i]));
    // A size counted again is the most recent: the next new one drops another.
    saveScreenCounts('book', 'f', sizes[1], [1, 21, 3], store);
    saveScreenCounts('book', 'f', '500x820', [2, 30], store);
    expect(loadScreenCounts('book', 'f', sizes[1], store)).toEqual([1, 21, 3]);
    expect(loadScreenCounts('book', 'f', sizes[2], store)).toBeNull();
    expect(loadScreenCounts('book', 'f', '500x820', store)).toEqual([2, 30]);
  });

  it.each([
    ['not JSON', '{'],
    ['a count of zero', JSON.stringify({ fingerprint: 'f', layout: 'l', screens: [1, 0] })],
    ['a fractional count', JSON.stringify({ fingerprint: 'f', layout: 'l', screens: [1.5] })],
    ['a text count', JSON.stringify({ fingerprint: 'f', layout: 'l', screens: ['3'] })],
    ['no counts', JSON.stringify({ fingerprint: 'f', layout: 'l', screens: [] })],
    ['no section counted', JSON.stringify({ fingerprint: 'f', layout: 'l', screens: [null, null] })],
    ['too many sections', JSON.stringify({ fingerprint: 'f', layout: 'l', screens: Array(20001).fill(1) })],
    ['a list with a damaged count', JSON.stringify({ fingerprint: 'f', layouts: [{ layout: 'l', screens: [1, -2] }] })],
    ['a list of anything but counts', JSON.stringify({ fingerprint: 'f', layouts: ['l', null, 3] })],
  ])('are ignored when the stored entry is %s', (_, text) => {
    const store = memoryStore();
    store.items.set('lectern.epub.screens.book', text);
    expect(loadScreenCounts('book', 'f', 'l', store)).toBeNull();
  });
});

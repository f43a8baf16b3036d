import { act, renderHook } from '@testing-library/react';
import { StrictMode, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../shell/authClient', () => ({ authClient: { auth: { getSession: vi.fn() } } }));

import type { Archive } from '../../services/archivistService';
import { SettingsProvider } from '../../shell/settings';
import type { IndexerServices } from './archivistIndexer';
import { useArchivistIndexer, type ArchivistIndexerInputs } from './useArchivistIndexer';

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function services(db: Map<string, string>) {
  const invoke = vi.fn<IndexerServices['invoke']>(async (command, args) => {
    if (command === 'get_archivist_cache') return db.get(args.bookId as string) ?? null;
    db.set(args.bookId as string, args.archiveJson as string);
    return null;
  });
  const extract = vi.fn<IndexerServices['extract']>(async (_text, page, archive: Archive) => ({
    archive: {
      ...archive,
      characters: [...archive.characters, { id: `c${page}`, name: `C${page}`, aliases: [], description: '', firstAppearance: page, relationships: [] }],
    },
    answered: true,
  }));
  return { invoke, extract };
}

const getPageContent = async (page: number) => `Page ${page} holds a long enough text.`;
const inputs = (bookId: string, totalPages = 5): ArchivistIndexerInputs => ({ bookId, bookTitle: 'T', currentPageNumber: 1, totalPages, getPageContent });

function render(initial: ArchivistIndexerInputs, fake: ReturnType<typeof services>, strict = false) {
  const wrapper = ({ children }: { children?: ReactNode }) =>
    strict ? (
      <StrictMode>
        <SettingsProvider>{children}</SettingsProvider>
      </StrictMode>
    ) : (
      <SettingsProvider>{children}</SettingsProvider>
    );
  return renderHook((props: ArchivistIndexerInputs) => useArchivistIndexer(props, fake), { initialProps: initial, wrapper });
}

describe('useArchivistIndexer', () => {
  it('under StrictMode one indexer loads, runs once and shows its archive', async () => {
    const db = new Map([['strict-book', JSON.stringify({ characters: [{ id: 'a', name: 'Arya' }], processedPages: [] })]]);
    const fake = services(db);
    const { result } = render(inputs('strict-book'), fake, true);
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(result.current).toMatchObject({ isLoadingArchive: false, runInProgress: false, indexedUpTo: 0 });
    expect(result.current.archive?.characters.map((c) => c.name)).toEqual(['Arya']);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(fake.extract).toHaveBeenCalledTimes(1);
    expect(fake.invoke.mock.calls.filter(([command]) => command === 'save_archivist_cache')).toHaveLength(2);
    expect(result.current.archive?.characters.map((c) => c.name)).toEqual(['Arya', 'C5']);
    expect(result.current.indexedUpTo).toBe(5);
  });

  it('shows the run while it goes, with the status in the language of the settings', async () => {
    window.localStorage.setItem('alchemistLanguage', 'Français');
    const fake = services(new Map());
    let answer!: () => void;
    fake.extract.mockImplementation((_t, _p, archive) => new Promise((resolve) => (answer = () => resolve({ archive, answered: true }))));
    const { result } = render(inputs('fr-book'), fake);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(result.current.runInProgress).toBe(true);
    expect(result.current.statusText).toMatch(/1-5/);
    expect(result.current.statusText).not.toBe('Indexing 1-5...');
    expect(fake.extract.mock.calls[0][4]).toBe('Français');
    await act(async () => answer());
    expect(result.current.runInProgress).toBe(false);
  });

  it('the setting aiEnabled off starts nothing', async () => {
    window.localStorage.setItem('aiEnabled', 'false');
    const fake = services(new Map());
    render(inputs('off-book'), fake);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(fake.extract).not.toHaveBeenCalled();
  });

  it('a new book id gets an indexer of its own: nothing of the first book is shown or stored for it', async () => {
    const db = new Map([['book-a', JSON.stringify({ characters: [{ id: 'a', name: 'Arya' }], processedPages: [1, 2, 3, 4, 5] })]]);
    const fake = services(db);
    const { result, rerender } = render(inputs('book-a'), fake);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.indexedUpTo).toBe(5);
    rerender(inputs('book-b'));
    expect(result.current).toMatchObject({ archive: null, indexedUpTo: 0 });
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(fake.extract).toHaveBeenCalledTimes(1);
    const storedB = JSON.parse(db.get('book-b')!);
    expect(storedB).toMatchObject({ bookId: 'book-b', processedPages: [1, 2, 3, 4, 5] });
    expect(storedB.characters.map((c: { name: string }) => c.name)).toEqual(['C5']);
  });
});

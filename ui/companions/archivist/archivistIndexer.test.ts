import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';

vi.mock('../../shell/authClient', () => ({ authClient: { auth: { getSession: vi.fn() } } }));

import type { Archive, ExtractionResult } from '../../services/archivistService';
import { cacheSaved, onCacheSaveFailure } from '../../shell/cacheSaveFailure';
import { ArchivistIndexer, PAGE_TEXT_FORMAT, PageNotReadyError, type IndexerInputs, type IndexerServices } from './archivistIndexer';

let bookSerial = 0;
let log: MockInstance<typeof console.log>;

beforeEach(() => {
  vi.useFakeTimers();
  log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const longText = (page: number) => `Page ${page}: the wolves ran through the snow.`;

/** A merge that adds one location per batch, named after the batch's last page. */
function addLocation(_text: string, page: number, archive: Archive): Promise<ExtractionResult> {
  return Promise.resolve({
    archive: {
      ...archive,
      locations: [...archive.locations, { id: `loc${page}`, name: `L${page}`, description: '', significance: '', firstMention: page }],
      lastUpdatedPage: page,
    },
    answered: true,
  });
}

interface Setup {
  totalPages?: number;
  page?: number;
  aiEnabled?: boolean;
  stored?: unknown;
  getPageContent?: (page: number) => Promise<string>;
  bookId?: string;
  db?: Map<string, string>;
}

function setup(options: Setup = {}) {
  const bookId = options.bookId ?? `book-${++bookSerial}`;
  const db = options.db ?? new Map<string, string>();
  if (options.stored !== undefined) db.set(bookId, typeof options.stored === 'string' ? options.stored : JSON.stringify(options.stored));
  const saves: Record<string, unknown>[] = [];
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    if (command === 'get_archivist_cache') return db.get(args.bookId as string) ?? null;
    db.set(args.bookId as string, args.archiveJson as string);
    saves.push(JSON.parse(args.archiveJson as string));
    return null;
  });
  const extract = vi.fn<IndexerServices['extract']>(addLocation);
  const inputs: IndexerInputs = {
    bookId,
    bookTitle: 'The Book',
    currentPageNumber: options.page ?? 1,
    totalPages: options.totalPages ?? 30,
    getPageContent: options.getPageContent ?? (async (page) => longText(page)),
    aiEnabled: options.aiEnabled ?? true,
    language: 'English',
  };
  const indexer = new ArchivistIndexer(inputs, { invoke, extract });
  const statuses: string[] = [];
  const archives: (Archive | null)[] = [];
  indexer.subscribe(() => {
    const { statusText, archive } = indexer.getState();
    if (statusText && statuses.at(-1) !== statusText) statuses.push(statusText);
    if (archives.at(-1) !== archive) archives.push(archive);
  });
  const goTo = (change: Partial<IndexerInputs>) => {
    Object.assign(inputs, change);
    indexer.update({ ...inputs });
  };
  /** The last page of each batch sent, in order. */
  const sent = () => extract.mock.calls.map((call) => call[1]);
  const stored = () => JSON.parse(db.get(bookId) ?? 'null');
  return { bookId, db, invoke, extract, indexer, inputs, saves, statuses, archives, goTo, sent, stored };
}

const pages = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
const logged = (text: string) => log.mock.calls.some((call) => call.join(' ') === text);

describe('the schedule', () => {
  it('a 30-page book: after 2 s six batches with 1.5 s pauses, a save after each and at the end', async () => {
    const t = setup({ totalPages: 30 });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(1999);
    expect(t.extract).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sent()).toEqual([5]);
    expect(t.extract.mock.calls[0][0]).toBe(
      pages(1, 5)
        .map((p) => `[PAGE ${p}]\n${longText(p)}`)
        .join('\n\n---\n\n'),
    );
    expect(t.extract.mock.calls[0].slice(3)).toEqual(['The Book', 'English']);
    await vi.advanceTimersByTimeAsync(1499);
    expect(t.sent()).toEqual([5]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sent()).toEqual([5, 10]);
    await vi.advanceTimersByTimeAsync(4 * 1500);
    expect(t.sent()).toEqual([5, 10, 15, 20, 25, 30]);
    expect(t.indexer.getState()).toMatchObject({ runInProgress: false, indexedUpTo: 30 });
    expect(t.saves).toHaveLength(7);
    expect(t.saves.map((s) => (s.processedPages as number[]).length)).toEqual([5, 10, 15, 20, 25, 30, 30]);
    expect(Object.keys(t.stored())).toEqual([
      'bookId',
      'characters',
      'factions',
      'locations',
      'timeline',
      'continuityNotes',
      'lastUpdatedPage',
      'lastUpdatedAt',
      'processedPages',
      'indexedUpTo',
      'pageTextFormat',
    ]);
    expect(t.stored()).toMatchObject({ bookId: t.bookId, processedPages: pages(1, 30), indexedUpTo: 30 });
    expect(t.statuses).toEqual(['Indexing 1-5...', 'Indexing 6-10...', 'Indexing 11-15...', 'Indexing 16-20...', 'Indexing 21-25...', 'Indexing 26-30...']);
    expect(logged('Archivist: Chunk complete. Indexed up to page 30')).toBe(true);
  });

  it.each([
    [300, [39], []],
    [300, [40], [[51, 100]]],
    [300, [40, 45, 50, 60], [[51, 100]]],
    [300, [90], [[101, 150]]],
    [120, [90], [[101, 120]]],
    [150, [140], []],
    [51, [40], [[51, 51]]],
    [
      300,
      [40, 89, 90, 140],
      [
        [51, 100],
        [101, 150],
        [151, 200],
      ],
    ],
  ])('in a %d-page book, pages %j request the chunks %j', (totalPages, visited, expected) => {
    const t = setup({ totalPages });
    const requested = vi.spyOn(t.indexer, 'indexPageRange').mockResolvedValue();
    t.indexer.start();
    for (const page of visited) t.goTo({ currentPageNumber: page });
    expect(requested.mock.calls).toEqual(expected);
  });

  it('a book opened at page 45 of 300 indexes 51-100 once the load has settled; the first chunk is then dropped', async () => {
    const t = setup({ totalPages: 300, page: 45 });
    const get = t.invoke.getMockImplementation()!;
    t.invoke.mockImplementation(async (command, args) => {
      if (command === 'get_archivist_cache') await new Promise((resolve) => setTimeout(resolve, 3000));
      return get(command, args);
    });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2999);
    expect(t.extract).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sent()).toEqual([55]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.sent()).toEqual([55, 60, 65, 70, 75, 80, 85, 90, 95, 100]);
    expect(logged('Archivist: Already running, skip')).toBe(true);
  });

  it('a reader who passes page 50 during the first chunk does not get 51-100 in this opening; page 90 asks for 101-150', async () => {
    const t = setup({ totalPages: 300 });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2000);
    for (const page of [40, 45, 50]) t.goTo({ currentPageNumber: page });
    await vi.advanceTimersByTimeAsync(20_000);
    t.goTo({ currentPageNumber: 90 });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.sent()).toEqual([...pages(1, 10).map((i) => i * 5), ...pages(21, 30).map((i) => i * 5)]);
  });

  it('a page count that arrives within the 2 s gives the first chunk its full length; a later one does not', async () => {
    const early = setup({ totalPages: 1 });
    early.indexer.start();
    await vi.advanceTimersByTimeAsync(1000);
    early.goTo({ totalPages: 300 });
    await vi.advanceTimersByTimeAsync(1999);
    expect(early.sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(early.sent()).toEqual(pages(1, 10).map((i) => i * 5));

    const late = setup({ totalPages: 1 });
    late.indexer.start();
    await vi.advanceTimersByTimeAsync(2500);
    late.goTo({ totalPages: 300 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(late.sent()).toEqual([1]);
  });

  it.each([
    ['no page count', { totalPages: 0 }],
    ['the AI switched off', { aiEnabled: false }],
    ['no book id', { bookId: '' }],
  ])('%s: no indexing at all', async (_case, options) => {
    const t = setup(options);
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(10_000);
    t.goTo({ currentPageNumber: 45 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.extract).not.toHaveBeenCalled();
    expect(t.saves).toEqual([]);
  });

  it('reopening a book with pages 1-55 stored: the first chunk is already indexed, page 40 sends only 56-100', async () => {
    const t = setup({ totalPages: 300, stored: { bookId: 'x', characters: [{ id: 'c', name: 'Arya' }], processedPages: pages(1, 55), indexedUpTo: 55 } });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(logged('Archivist: Pages 1-50 already indexed')).toBe(true);
    expect(t.indexer.getState()).toMatchObject({ indexedUpTo: 55 });
    expect(t.indexer.getState().archive?.characters.map((c) => c.name)).toEqual(['Arya']);
    t.goTo({ currentPageNumber: 40 });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.sent()).toEqual(pages(12, 20).map((i) => i * 5));
    expect(t.statuses[0]).toBe('Indexing 56-60...');
    expect(t.stored().processedPages).toEqual(pages(1, 100));
    expect(t.stored().characters.map((c: { name: string }) => c.name)).toEqual(['Arya']);
  });

  it('pages 3 and 7 already processed: the first batch is pages 1, 2, 4, 5, 6, labelled 1-6', async () => {
    const t = setup({ totalPages: 50, stored: { processedPages: [3, 7], pageTextFormat: PAGE_TEXT_FORMAT } });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.statuses[0]).toBe('Indexing 1-6...');
    expect(t.extract.mock.calls[0][0].match(/\[PAGE \d+\]/g)).toEqual(['[PAGE 1]', '[PAGE 2]', '[PAGE 4]', '[PAGE 5]', '[PAGE 6]']);
    expect(t.sent()[0]).toBe(6);
  });

  it('RATE_LIMITED on the third batch: two batches stored, no pause, nothing more sent, no final save; a later run resends it', async () => {
    const t = setup({ totalPages: 30 });
    t.extract.mockImplementation((text, page, archive) => (page === 15 ? Promise.reject(new Error('RATE_LIMITED')) : addLocation(text, page, archive)));
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2000 + 2 * 1500);
    expect(t.sent()).toEqual([5, 10, 15]);
    expect(t.indexer.getState()).toMatchObject({ runInProgress: false, statusText: 'Daily limit reached', indexedUpTo: 10 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.sent()).toEqual([5, 10, 15]);
    expect(t.saves.map((s) => s.processedPages)).toEqual([pages(1, 5), pages(1, 10)]);
    expect(logged('Archivist: Rate limited! Pausing indexing.')).toBe(true);

    t.extract.mockImplementation(addLocation);
    void t.indexer.indexPageRange(1, 30);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.sent()).toEqual([5, 10, 15, 15, 20, 25, 30]);
  });

  it.each([
    ['RATE_LIMITED', 'limit'],
    ['SERVER_ERROR', 'unavailable'],
    ['CONNECTION_ERROR', 'connection'],
    ['NOT_AUTHENTICATED', 'signIn'],
    ['EMPTY_ANSWER', 'empty'],
    ['UNREADABLE_ANSWER', 'unreadable'],
  ])("%s is kept as the run's failure; a retry once the service is back sends only what was left", async (code, failure) => {
    const t = setup({ totalPages: 12 });
    let down = true;
    t.extract.mockImplementation((text, page, archive) => (down && page === 10 ? Promise.reject(new Error(code)) : addLocation(text, page, archive)));
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.indexer.getState()).toMatchObject({ runInProgress: false, failure });
    const before = t.sent().length;
    down = false;
    t.indexer.retry();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.sent().slice(before)).toEqual([10, 12]);
    expect(t.stored().processedPages.sort((a: number, b: number) => a - b)).toEqual(pages(1, 12));
    expect(t.indexer.getState().failure).toBeNull();
    // Nothing left: a further retry sends nothing.
    t.indexer.retry();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.sent().length).toBe(before + 2);
  });

  it.each<[string, IndexerServices['extract']]>([
    ['a server error', () => Promise.reject(new Error('SERVER_ERROR'))],
    ['a request that timed out', () => Promise.reject(new Error('CONNECTION_ERROR'))],
    ['an answer that cannot be read', async (_text, _page, archive) => ({ archive, answered: false })],
  ])('%s on the second batch ends the run at once: no pause, nothing more sent, the failure shown', async (_, failing) => {
    const t = setup({ totalPages: 50 });
    t.extract.mockImplementation((text, page, archive) =>
      page === 10 ? failing(text, page, archive, 'The Book', 'English') : addLocation(text, page, archive),
    );
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2000 + 1500);
    expect(t.sent()).toEqual([5, 10]);
    expect(t.indexer.getState()).toMatchObject({ runInProgress: false, indexedUpTo: 5 });
    expect(t.indexer.getState().failure).not.toBeNull();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(t.sent()).toEqual([5, 10]);
    expect(t.stored().processedPages).toEqual(pages(1, 5));
  });
});

describe('saves that fail', () => {
  it('on a full disk the reader is told once, indexing goes on, and the next save that lands stores every page; a new spell is told again', async () => {
    cacheSaved('archive');
    const heard: string[] = [];
    const stop = onCacheSaveFailure((message) => heard.push(message));
    try {
      const t = setup({ totalPages: 30 });
      Object.assign(t.inputs, { language: 'Español' });
      t.indexer.update({ ...t.inputs });
      const store = t.invoke.getMockImplementation()!;
      // Saves 1-3 and 5 find the disk full; the others land.
      let save = 0;
      t.invoke.mockImplementation(async (command, args) => {
        if (command === 'save_archivist_cache' && [1, 2, 3, 5].includes(++save)) throw new Error('database or disk is full');
        return store(command, args);
      });
      t.indexer.start();
      await vi.advanceTimersByTimeAsync(2000 + 5 * 1500);
      expect(t.sent()).toEqual([5, 10, 15, 20, 25, 30]);
      expect(heard).toEqual([
        'No se pudo guardar el índice del Archivista: el disco está lleno. Se conserva mientras el libro esté abierto.',
        'No se pudo guardar el índice del Archivista: el disco está lleno. Se conserva mientras el libro esté abierto.',
      ]);
      expect(t.saves.map((s) => (s.processedPages as number[]).length)).toEqual([20, 30, 30]);
      expect(t.stored()).toMatchObject({ processedPages: pages(1, 30), indexedUpTo: 30 });
      expect(t.stored().locations).toHaveLength(6);
    } finally {
      stop();
      cacheSaved('archive');
    }
  });
});

describe('what counts as processed', () => {
  const notReady = (page: number) => Promise.reject(new PageNotReadyError(page));
  type Read = (page: number) => Promise<string>;
  const text: Read = async (page) => longText(page);
  const blank: Read = async () => '   twenty characters.   '.slice(0, 23);
  const failing: Read = () => Promise.reject(new Error('text layer failed'));
  const notText = (async () => undefined) as unknown as Read;

  it.each<[string, Read[], boolean, number[], number[]]>([
    ['read pages with text and blank pages count once the batch is answered', [text, blank, text, blank, blank], true, [1, 2, 3, 4, 5], [1, 3]],
    ['a page not ready, a failed read and a value that is not text stay pending', [text, notReady, failing, notText, blank], true, [1, 5], [1]],
    ['a batch of blank pages sends nothing and counts them', [blank, blank, blank, blank, blank], true, [1, 2, 3, 4, 5], []],
    ['blank pages beside pages not ready: only the blank ones count', [notReady, blank, notReady, blank, notReady], true, [2, 4], []],
    ['an answer that cannot be read leaves the whole batch pending', [text, blank, text, text, text], false, [], [1, 3, 4, 5]],
  ])('%s', async (_case, reads, answered, processed, sentPages) => {
    const t = setup({ totalPages: 5, aiEnabled: false, getPageContent: (page) => reads[page - 1](page) });
    t.extract.mockImplementation(async (_text, _page, archive) => (answered ? addLocation(_text, _page, archive) : { archive, answered: false }));
    t.indexer.start();
    await t.indexer.indexPageRange(1, 5);
    const sentText = t.extract.mock.calls[0]?.[0] ?? '';
    expect([...sentText.matchAll(/\[PAGE (\d+)\]/g)].map((m) => Number(m[1]))).toEqual(sentPages);
    expect(t.stored()?.processedPages ?? []).toEqual(processed);
    expect(t.indexer.getState().indexedUpTo).toBe(Math.max(0, ...processed));
  });

  it('pages not ready when the first chunk falls due (a document still loading) are read again shortly, once they can be', async () => {
    let loaded = false;
    const t = setup({ totalPages: 10, getPageContent: (page) => (loaded ? Promise.resolve(longText(page)) : notReady(page)) });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2000 + 1500);
    expect(t.sent()).toEqual([]);
    loaded = true;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.sent()).toEqual([5, 10]);
    expect(t.stored().processedPages).toEqual(pages(1, 10));
    // Nothing pending: no further run.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.sent()).toEqual([5, 10]);
  });

  it('a page whose text is exactly 20 characters after trimming is not sent; 21 is', async () => {
    const t = setup({ totalPages: 2, aiEnabled: false, getPageContent: async (page) => ` ${'x'.repeat(19 + page)} ` });
    t.indexer.start();
    await t.indexer.indexPageRange(1, 2);
    expect(t.extract.mock.calls[0][0]).toBe(`[PAGE 2]\n ${'x'.repeat(21)} `);
  });
});

describe('the archive the panel sees', () => {
  it('is a new object after every batch; earlier ones are not changed', async () => {
    const t = setup({ totalPages: 15, aiEnabled: false });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(0);
    const run = t.indexer.indexPageRange(1, 15);
    await vi.advanceTimersByTimeAsync(10_000);
    await run;
    const shown = t.archives.filter((a): a is Archive => a !== null);
    expect(shown.map((a) => a.locations.map((l) => l.name))).toEqual([['L5'], ['L5', 'L10'], ['L5', 'L10', 'L15']]);
    expect(new Set(shown).size).toBe(3);
    expect(shown.every((a) => a.bookId === t.bookId)).toBe(true);
  });
});

describe('stopping', () => {
  it('a disposed indexer never starts a run: before the first chunk, or while its load is pending', async () => {
    const before = setup();
    before.indexer.start();
    await vi.advanceTimersByTimeAsync(1000);
    before.indexer.dispose();
    before.goTo({ currentPageNumber: 45, totalPages: 300 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(before.extract).not.toHaveBeenCalled();

    let release!: (value: null) => void;
    const pending = setup({ totalPages: 300, page: 45 });
    pending.invoke.mockImplementation(() => new Promise((resolve) => (release = resolve)));
    pending.indexer.start();
    await vi.advanceTimersByTimeAsync(2500);
    pending.indexer.dispose();
    release(null);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(pending.extract).not.toHaveBeenCalled();
    expect(pending.indexer.getState().isLoadingArchive).toBe(true);
  });

  it('disposed during a pause: no further batch and no final save', async () => {
    const t = setup({ totalPages: 30 });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2500);
    t.indexer.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.sent()).toEqual([5]);
    expect(t.saves).toHaveLength(1);
  });

  it('disposed while a request is in flight: its result is still merged and saved, then nothing more', async () => {
    const t = setup({ totalPages: 30 });
    let answer!: () => void;
    t.extract.mockImplementation((text, page, archive) => new Promise((resolve) => (answer = () => resolve(addLocation(text, page, archive)))));
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2000);
    t.indexer.dispose();
    answer();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.sent()).toEqual([5]);
    expect(t.saves.map((s) => s.processedPages)).toEqual([pages(1, 5)]);
  });
});

describe('loading the stored archive', () => {
  it('a rejected load is retried with growing waits; no run and no save happen before it succeeds', async () => {
    const stored = { bookId: 'b', characters: [{ id: 'c1', name: 'Arya' }], processedPages: [] };
    const t = setup({ totalPages: 10, stored });
    const get = t.invoke.getMockImplementation()!;
    t.invoke.mockImplementationOnce(() => Promise.reject(new Error('database is locked')));
    t.invoke.mockImplementationOnce(() => Promise.reject(new Error('database is locked')));
    t.invoke.mockImplementation(get);
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(2999);
    expect(t.invoke).toHaveBeenCalledTimes(2);
    expect(t.extract).not.toHaveBeenCalled();
    expect(t.saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.invoke.mock.calls[2]).toEqual(['get_archivist_cache', { bookId: t.bookId }]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.sent()).toEqual([5, 10]);
    expect(t.saves[0].characters).toMatchObject([{ id: 'c1', name: 'Arya' }]);
  });

  it.each([
    ['text that is not JSON', 'not json'],
    ['JSON that is not an object', '[1,2]'],
    ['an empty text', ''],
  ])('%s: indexing starts from an empty archive and the first save replaces it', async (_case, text) => {
    const t = setup({ totalPages: 5, stored: text });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.sent()).toEqual([5]);
    expect(t.stored()).toMatchObject({ bookId: t.bookId, processedPages: pages(1, 5), locations: [{ name: 'L5' }] });
  });

  it('a stored archive of the wrong shapes loads without garbage', async () => {
    const t = setup({ totalPages: 60, stored: '{"characters":"x","timeline":[{"page":"3"}],"processedPages":[1,"2",null,3.5,-1,4]}' });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(0);
    const { archive, indexedUpTo } = t.indexer.getState();
    expect(indexedUpTo).toBe(4);
    expect(archive).toMatchObject({ characters: [], factions: [], timeline: [{ page: 3, summary: '', importance: 'minor' }] });
  });
});

describe('archives stored while pages were read as blank', () => {
  const entry = { id: 'c', name: 'Arya' };
  it.each([
    ['no format, no entry: read again', { processedPages: pages(1, 10) }, pages(1, 10)],
    ['no format, with an entry: kept', { characters: [entry], processedPages: pages(1, 10) }, []],
    ['this format, no entry: kept', { processedPages: pages(1, 10), pageTextFormat: PAGE_TEXT_FORMAT }, []],
  ])('%s', async (_name, stored, resent) => {
    const t = setup({ totalPages: 10, stored });
    t.indexer.start();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.sent()).toEqual(resent.filter((page) => page % 5 === 0));
    expect(t.stored().processedPages).toEqual(pages(1, 10));
    if (resent.length) expect(t.stored().pageTextFormat).toBe(PAGE_TEXT_FORMAT);
  });
});

describe('saves of one book across openings', () => {
  it('a save of a closed panel that comes after the book was opened again is dropped', async () => {
    const db = new Map<string, string>();
    const first = setup({ totalPages: 30, db, bookId: 'same-book' });
    let answer!: () => void;
    first.extract.mockImplementation((text, page, archive) => new Promise((resolve) => (answer = () => resolve(addLocation(text, page, archive)))));
    first.indexer.start();
    await vi.advanceTimersByTimeAsync(2000);
    first.indexer.dispose();

    const second = setup({ totalPages: 30, db, bookId: 'same-book' });
    second.indexer.start();
    await vi.advanceTimersByTimeAsync(2000 + 5 * 1500);
    expect(second.saves).toHaveLength(7);
    answer();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(first.saves).toEqual([]);
    expect(JSON.parse(db.get('same-book')!).processedPages).toEqual(pages(1, 30));
  });

  it('a save still in flight when the book is opened again lands before the new panel loads', async () => {
    const db = new Map<string, string>();
    const first = setup({ totalPages: 5, db, bookId: 'slow-save' });
    const plain = first.invoke.getMockImplementation()!;
    first.invoke.mockImplementation(async (command, args) => {
      if (command === 'save_archivist_cache') await new Promise((resolve) => setTimeout(resolve, 5000));
      return plain(command, args);
    });
    first.indexer.start();
    await vi.advanceTimersByTimeAsync(2000);
    first.indexer.dispose();
    const second = setup({ totalPages: 5, db, bookId: 'slow-save' });
    second.indexer.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(second.indexer.getState()).toMatchObject({ indexedUpTo: 5 });
    expect(second.indexer.getState().archive?.locations.map((l) => l.name)).toEqual(['L5']);
    expect(second.extract).not.toHaveBeenCalled();
  });
});

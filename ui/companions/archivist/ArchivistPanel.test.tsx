import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { Archive } from '../../services/archivistService';
import { generateRecap } from '../../services/archivistService';
import { SettingsContext, type Settings } from '../../shell/settings';
import { ArchivistPanel, progressShare, type ArchivistPanelProps } from './ArchivistPanel';
import { useArchivistIndexer, type ArchivistIndexerState } from './useArchivistIndexer';
import { testSettings } from '../../test/testSettings';

vi.mock('./useArchivistIndexer', () => ({ useArchivistIndexer: vi.fn() }));
vi.mock('../../services/archivistService', async (original) => ({
  ...(await original<typeof import('../../services/archivistService')>()),
  generateRecap: vi.fn(),
}));
// The network overlay is tested on its own; here only whether and with what it is drawn.
vi.mock('./FactionNetwork', () => ({
  default: (props: { factionId: string; onClose: () => void }) => (
    <div data-testid="faction-network">
      {props.factionId}
      <button type="button" onClick={props.onClose}>
        close network
      </button>
    </div>
  ),
}));

const indexer = vi.mocked(useArchivistIndexer);
const recap = vi.mocked(generateRecap);

const storyArchive = (): Archive => ({
  bookId: 'b1',
  characters: [
    { id: 'c2', name: 'Bram', aliases: [], description: 'A smith.', firstAppearance: 5, relationships: [] },
    { id: 'c1', name: 'Ada', aliases: [], description: 'A scholar.', firstAppearance: 2, relationships: [] },
    { id: 'c3', name: 'Late', aliases: [], description: 'Arrives later.', firstAppearance: 120, relationships: [] },
  ],
  factions: [{ id: 'f1', name: 'The Guild', description: 'Makers.', members: ['c2'], firstMention: 3 }],
  locations: [{ id: 'l1', name: 'The Forge', description: 'Hot.', significance: '', firstMention: 4 }],
  timeline: [{ id: 'e1', page: 6, summary: 'The forge is lit.', involvedCharacters: ['Bram'], importance: 'major' }],
  continuityNotes: [{ id: 'n1', type: 'lore_item', page: 7, description: 'A hammer of star iron.' }],
  lastUpdatedPage: 10,
  lastUpdatedAt: '2025-01-01T00:00:00.000Z',
});

function indexerState(state: Partial<ArchivistIndexerState> = {}) {
  indexer.mockReturnValue({
    archive: null,
    isLoadingArchive: false,
    runInProgress: false,
    statusText: '',
    indexedUpTo: 0,
    failure: null,
    retry: () => undefined,
    ...state,
  });
}

function renderPanel(props: Partial<ArchivistPanelProps> = {}, settingsOverrides: Partial<Settings> = {}) {
  const all: ArchivistPanelProps = {
    isVisible: true,
    onClose: vi.fn(),
    bookId: 'b1',
    bookTitle: 'The Tale',
    currentPageNumber: 10,
    totalPages: 200,
    getPageContent: async () => '',
    onNavigate: vi.fn(),
    ...props,
  };
  const wrap = (p: ArchivistPanelProps, s: Partial<Settings>) => (
    <SettingsContext.Provider value={testSettings(s)}>
      <ArchivistPanel {...p} />
    </SettingsContext.Provider>
  );
  const view = render(wrap(all, settingsOverrides));
  return {
    ...view,
    props: all,
    update: (next: Partial<ArchivistPanelProps>, nextSettings: Partial<Settings> = settingsOverrides) => view.rerender(wrap({ ...all, ...next }, nextSettings)),
  };
}

const tabCounts = () =>
  Object.fromEntries(screen.getAllByRole('tab').map((tab) => [tab.dataset.tab, within(tab).queryByTestId('tab-count')?.textContent ?? '']));
const tab = (id: string) => document.querySelector(`[data-tab="${id}"]`) as HTMLElement;
const cardNames = (testId: string) => screen.queryAllByTestId(testId).map((card) => card.querySelector('h3')?.textContent);

beforeEach(() => {
  indexer.mockReset();
  recap.mockReset();
});

describe('ArchivistPanel', () => {
  it('hands the indexer the book, page and page reader, and counts only what the reader has reached', () => {
    indexerState({ archive: storyArchive() });
    const { update, props } = renderPanel({ currentPageNumber: 119 });
    expect(indexer).toHaveBeenLastCalledWith({
      bookId: 'b1',
      bookTitle: 'The Tale',
      currentPageNumber: 119,
      totalPages: 200,
      getPageContent: props.getPageContent,
    });
    expect(tabCounts()).toEqual({ characters: '2', factions: '1', locations: '1', timeline: '1', notes: '1' });
    expect(cardNames('character-card')).toEqual(['Ada', 'Bram']);
    update({ currentPageNumber: 120 });
    expect(cardNames('character-card')).toEqual(['Ada', 'Bram', 'Late']);
    update({ currentPageNumber: 4 });
    expect(tabCounts()).toEqual({ characters: '1', factions: '1', locations: '1', timeline: '', notes: '' });
  });

  it('searches all five lists; notes alone visible still list in their tab', () => {
    indexerState({ archive: storyArchive() });
    renderPanel();
    fireEvent.change(screen.getByTestId('archivist-search'), { target: { value: 'LORE' } });
    expect(tabCounts()).toEqual({ characters: '', factions: '', locations: '', timeline: '', notes: '1' });
    expect(screen.queryByTestId('archivist-empty')).toBeNull();
    fireEvent.click(tab('notes'));
    expect(screen.getByTestId('note-type')).toHaveTextContent('lore item');
    fireEvent.change(screen.getByTestId('archivist-search'), { target: { value: 'nothing like it' } });
    expect(screen.getByTestId('archivist-empty')).toHaveTextContent('Nothing in the archive matches your search.');
  });

  it.each([
    ['loading the stored archive', { isLoadingArchive: true, runInProgress: true }, '', 'archivist-loading', 'Loading...'],
    ['no archive, a run going', { runInProgress: true }, '', 'archivist-empty', 'Loading...'],
    ['no archive, no run', {}, '', 'archivist-empty', 'No data indexed yet.'],
    ['no archive, a run going, a search typed', { runInProgress: true }, 'ada', 'archivist-empty', 'No data indexed yet.'],
  ])('list area while %s', (_name, state, query, testId, text) => {
    indexerState(state);
    renderPanel();
    if (query) fireEvent.change(screen.getByTestId('archivist-search'), { target: { value: query } });
    expect(screen.getByTestId(testId)).toHaveTextContent(text);
  });

  it.each([
    ['a run going', { runInProgress: true, statusText: 'Indexing 51-55...', indexedUpTo: 50 }, 'Indexing 51-55...', 'lucide-loader-circle'],
    ['pages indexed', { indexedUpTo: 50 }, 'Index Ready (p.50)', 'lucide-circle-check'],
    ['nothing indexed', { indexedUpTo: 0 }, 'Index Inactive', 'lucide-zap'],
    ['the daily allowance used up', { indexedUpTo: 10, failure: 'limit' as const }, "Today's allowance of AI requests is used up.", 'lucide-triangle-alert'],
    ['the service failing', { failure: 'unavailable' as const }, 'The AI service is unavailable right now.', 'lucide-triangle-alert'],
    ['the service out of reach', { failure: 'connection' as const }, 'The AI service cannot be reached.', 'lucide-triangle-alert'],
  ])('status line with %s', (_name, state, text, icon) => {
    indexerState(state);
    renderPanel({ currentPageNumber: 45 });
    const status = screen.getByTestId('archivist-status');
    expect(status).toHaveTextContent(text);
    expect(status.querySelector('svg')).toHaveClass(icon);
    expect(screen.getByTestId('archivist-page')).toHaveTextContent('Page 45');
  });

  it.each([
    [50, 1, 100],
    [50, 40, 100],
    [50, 45, (50 / 55) * 100],
    [100, 95, (100 / 105) * 100],
    [0, 1, 0],
    [Number.NaN, 1, 0],
  ])('with %s pages indexed on page %s the bar is %s per cent full', (indexed, page, share) => {
    expect(progressShare(indexed, page)).toBeCloseTo(share, 5);
  });

  it('keeps its state while hidden, draws nothing then, and hides the network with it', async () => {
    indexerState({ archive: storyArchive() });
    const { update, container } = renderPanel();
    fireEvent.click(tab('factions'));
    fireEvent.click(screen.getByTestId('faction-card'));
    fireEvent.click(screen.getByText('View Faction Network'));
    expect(await screen.findByTestId('faction-network')).toHaveTextContent('f1');
    expect(screen.getByTestId('faction-card')).toHaveAttribute('data-expanded', 'true');

    const calls = indexer.mock.calls.length;
    update({ isVisible: false, currentPageNumber: 11 });
    expect(container).toBeEmptyDOMElement();
    // The indexer lives on while the panel is hidden, and still follows the page.
    expect(indexer.mock.calls.length).toBeGreaterThan(calls);
    expect(indexer).toHaveBeenLastCalledWith(expect.objectContaining({ currentPageNumber: 11 }));
    update({ isVisible: true });
    expect(await screen.findByTestId('faction-network')).toBeInTheDocument();
    fireEvent.click(screen.getByText('close network'));
    expect(screen.queryByTestId('faction-network')).toBeNull();

    // The one expanded card survives a change of tab.
    fireEvent.click(tab('characters'));
    fireEvent.click(tab('factions'));
    expect(screen.getByTestId('faction-card')).toHaveAttribute('data-expanded', 'true');
  });

  it('expands one card at a time and hands page jumps to the reading screen', () => {
    indexerState({ archive: storyArchive() });
    const { props } = renderPanel();
    const [ada, bram] = screen.getAllByTestId('character-card');
    fireEvent.click(ada);
    fireEvent.click(bram);
    expect(screen.getAllByTestId('character-card').map((card) => card.dataset.expanded)).toEqual(['false', 'true']);
    fireEvent.click(bram);
    expect(screen.getAllByTestId('character-card').map((card) => card.dataset.expanded)).toEqual(['false', 'false']);
    fireEvent.click(within(ada).getByTestId('page-badge'));
    expect(props.onNavigate).toHaveBeenCalledWith(2);
  });

  it('asks for the recap with the whole archive, shows it as text, and keeps the old one when the request fails', async () => {
    const archive = storyArchive();
    indexerState({ archive });
    const { update } = renderPanel({ currentPageNumber: 5 }, { alchemistLanguage: 'Français' });
    const button = screen.getByTestId('archivist-recap-button');
    expect(button).toBeDisabled(); // the only event lies on page 6
    update({ currentPageNumber: 6 });
    expect(button).toBeEnabled();

    let resolve!: (text: string) => void;
    recap.mockReturnValueOnce(new Promise((done) => (resolve = done)));
    fireEvent.click(button);
    expect(recap).toHaveBeenCalledWith(archive, 6, 'Français');
    expect(button).toBeDisabled();
    await act(async () => resolve('<b>Previously</b>, the forge was lit.'));
    const box = screen.getByTestId('archivist-recap');
    expect(box).toHaveTextContent('Story So Far');
    expect(box).toHaveTextContent('<b>Previously</b>, the forge was lit.');
    expect(box.querySelector('b')).toBeNull();

    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    recap.mockRejectedValueOnce(new Error('RATE_LIMITED'));
    await act(async () => fireEvent.click(button));
    expect(logged).toHaveBeenCalledWith('Recap error:', expect.any(Error));
    // The used-up allowance is named, in the interface language.
    expect(screen.getByTestId('archivist-recap')).toHaveTextContent('Le quota quotidien de requêtes IA est épuisé.');
    logged.mockRestore();

    fireEvent.click(screen.getByRole('button', { name: 'Close recap' }));
    expect(screen.queryByTestId('archivist-recap')).toBeNull();
  });

  it('after a failure, opening the panel and the try-again button ask the indexer again', () => {
    const retry = vi.fn();
    indexerState({ failure: 'connection', retry });
    const { update } = renderPanel({ isVisible: false });
    expect(retry).not.toHaveBeenCalled();
    update({ isVisible: true });
    expect(retry).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(retry).toHaveBeenCalledTimes(2);
  });

  it('scrolls the tab bar by dragging, twice the pointer movement', () => {
    indexerState({ archive: storyArchive() });
    renderPanel();
    const bar = screen.getByTestId('archivist-tabs');
    bar.scrollLeft = 100;
    fireEvent.mouseDown(bar, { clientX: 50 });
    expect(bar).toHaveClass('cursor-grabbing');
    const move = fireEvent.mouseMove(bar, { clientX: 30 });
    expect(move).toBe(false); // the default action is suppressed
    expect(bar.scrollLeft).toBe(140);
    fireEvent.mouseUp(bar);
    expect(bar).toHaveClass('cursor-grab');
    fireEvent.mouseMove(bar, { clientX: 0 });
    expect(bar.scrollLeft).toBe(140);
  });

  it.each([
    ['عربي', 'rtl', 'left-0'],
    ['Arabic', 'rtl', 'left-0'],
    ['Saudi Arabic', 'ltr', 'right-0'],
    ['English', 'ltr', 'right-0'],
  ])('with %s the panel lays out %s at %s; cards stay left to right', (language, direction, edge) => {
    indexerState({ archive: storyArchive() });
    renderPanel({}, { alchemistLanguage: language });
    const panel = screen.getByTestId('archivist-panel');
    expect(panel).toHaveAttribute('dir', direction);
    expect(panel).toHaveClass(edge);
    expect(screen.getByTestId('archivist-search')).toHaveAttribute('dir', direction);
    for (const card of screen.getAllByTestId('card-entrance')) expect(card).toHaveAttribute('dir', 'ltr');
  });

  it('draws a long tab a part at a time, more as its end comes near, and starts again on another tab', () => {
    const watchers: { callback: IntersectionObserverCallback; target?: Element; root?: Element | null }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        entry: (typeof watchers)[number];
        constructor(callback: IntersectionObserverCallback, options: IntersectionObserverInit) {
          this.entry = { callback, root: options.root as Element | null };
          watchers.push(this.entry);
        }
        observe(target: Element) {
          this.entry.target = target;
        }
        disconnect() {
          watchers.splice(watchers.indexOf(this.entry), 1);
        }
      },
    );
    const nearEnd = () =>
      act(() => {
        for (const watcher of [...watchers])
          watcher.callback([{ isIntersecting: true, target: watcher.target } as IntersectionObserverEntry], {} as IntersectionObserver);
      });
    const many = storyArchive();
    many.characters = Array.from({ length: 60 }, (_, i) => ({
      id: `c${i}`,
      name: `Person ${i}`,
      aliases: [],
      description: '',
      firstAppearance: 1,
      relationships: [],
    }));
    indexerState({ archive: many });
    renderPanel();
    expect(tabCounts().characters).toBe('60');
    expect(screen.getAllByTestId('character-card')).toHaveLength(25);
    expect(watchers[0].root).toBe(screen.getByTestId('archivist-list'));
    nearEnd();
    expect(screen.getAllByTestId('character-card')).toHaveLength(50);
    nearEnd();
    expect(screen.getAllByTestId('character-card')).toHaveLength(60);
    expect(screen.queryByTestId('list-more')).toBeNull();
    fireEvent.click(tab('factions'));
    fireEvent.click(tab('characters'));
    expect(screen.getAllByTestId('character-card')).toHaveLength(25);
    vi.unstubAllGlobals();
  });

  it('draws archives of the wrong shape, with unique keys for repeated ids', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const hostile = {
      bookId: 'b1',
      characters: [
        { id: 'dup', name: 'First', aliases: 'Lone alias', description: { no: 'text' }, firstAppearance: 2, relationships: 'none' },
        { id: 'dup', name: 2024, aliases: [1, null, { x: 1 }], description: 'Second', firstAppearance: '3', relationships: [null, 'x'] },
        { name: 'No id', firstAppearance: 1 },
        'not an entry',
        null,
      ],
      factions: { id: 'f' },
      timeline: [
        { id: 'e', page: 2, summary: ['a'], involvedCharacters: 'Mara', importance: 'major' },
        { id: 'e', page: 2, summary: 'again', involvedCharacters: [7] },
      ],
      continuityNotes: [{ id: 'n', type: null, page: 1, description: 5 }],
    } as unknown as Archive;
    indexerState({ archive: hostile, indexedUpTo: 3 });
    renderPanel();
    expect(tabCounts()).toEqual({ characters: '3', factions: '', locations: '', timeline: '2', notes: '1' });
    expect(cardNames('character-card')).toEqual(['No id', 'First', '2024']);
    const [, first, second] = screen.getAllByTestId('character-card');
    fireEvent.click(second);
    expect(second).toHaveAttribute('data-expanded', 'true');
    expect(first).toHaveAttribute('data-expanded', 'false');
    for (const id of ['factions', 'locations', 'timeline', 'notes']) fireEvent.click(tab(id));
    expect(screen.getByTestId('note-card')).toHaveTextContent('5');
    fireEvent.click(tab('timeline'));
    expect(screen.getAllByTestId('timeline-card')).toHaveLength(2);
    expect(errors.mock.calls.flat().join(' ')).not.toMatch(/same key|unique "key"/);
    errors.mockRestore();
  });
});

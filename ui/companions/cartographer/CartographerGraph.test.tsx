import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { callIlluminate } from '../../services/aiClient';
import { invokeCommand } from '../../shell/bridge';
import { cacheSaved, onCacheSaveFailure } from '../../shell/cacheSaveFailure';
import { SettingsContext, type Settings } from '../../shell/settings';
import { CartographerGraph, sha256Hex, type CartographerGraphProps } from './CartographerGraph';
import { layoutMap } from './cartographerLayout';
import { baseNodeLook, buildMap } from './cartographerMap';
import { pending } from '../../test/pending';
import { testSettings } from '../../test/testSettings';

vi.mock('../../shell/bridge', () => ({ invokeCommand: vi.fn() }));
vi.mock('../../services/aiClient', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../services/aiClient')>()),
  callIlluminate: vi.fn(),
}));

// React Flow measures its pane and nodes; jsdom has no layout, so sizes are made up.
class FakeResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= FakeResizeObserver as unknown as typeof ResizeObserver;

const invoke = vi.mocked(invokeCommand);
const illuminate = vi.mocked(callIlluminate);

// The native cache as a table of hash → text, with every call recorded.
let cache: Map<string, string>;
function nativeCache() {
  invoke.mockImplementation(async (command: string, args: Record<string, unknown> = {}) => {
    if (command === 'get_cartographer_cache') return (cache.get(args.hash as string) ?? null) as never;
    if (command === 'save_cartographer_cache') {
      cache.set(args.contextHash as string, args.graphData as string);
      return null as never;
    }
    throw new Error(`unexpected ${command}`);
  });
}
const calls = (command: string) => invoke.mock.calls.filter(([name]) => name === command);

const treeReply = (root = 'River') =>
  JSON.stringify({
    nodes: [
      { id: '1', label: root, importance: 10 },
      { id: '2', label: 'Boats', importance: 7, relevant_quote: 'Boats wait.' },
      { id: '3', label: 'Bend', importance: 7 },
    ],
    edges: [
      { id: 'e1_2', source: '1', target: '2', label: 'carries' },
      { id: 'e1_3', source: '1', target: '3', label: 'has' },
    ],
  });

function mount(props: Partial<CartographerGraphProps> = {}, env: Partial<Settings> = {}) {
  const all: CartographerGraphProps = {
    isVisible: false,
    onClose: vi.fn(),
    textContext: 'The river bends. Boats wait.',
    contextId: 'book-0',
    onNodeClick: vi.fn(),
    onCacheUpdate: vi.fn(),
    ...props,
  };
  const wrap = (children: ReactNode) => <SettingsContext.Provider value={testSettings(env)}>{children}</SettingsContext.Provider>;
  const view = render(wrap(<CartographerGraph {...all} />));
  return {
    props: all,
    update(next: Partial<CartographerGraphProps>) {
      Object.assign(all, next);
      view.rerender(wrap(<CartographerGraph {...all} />));
    },
  };
}

const nodeLabels = () => [...document.querySelectorAll('.react-flow__node')].map((node) => node.textContent);

// The graph view and the layout load on first use; loading them once here keeps a busy machine's
// first import out of every test's waiting time.
beforeAll(async () => {
  await Promise.all([import('./CartographerCanvas'), import('./cartographerLayout')]);
}, 30000);

beforeEach(() => {
  cache = new Map();
  invoke.mockReset();
  illuminate.mockReset();
  nativeCache();
  for (const channel of ['log', 'warn', 'error'] as const) vi.spyOn(console, channel).mockImplementation(() => undefined);
});

it('keys the cache by the SHA-256 of the context id', async () => {
  expect(await sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  expect(await sha256Hex('كتاب-3')).toMatch(/^[0-9a-f]{64}$/);
});

describe('a page whose map is stored', () => {
  it('is looked up while hidden and shown on opening without a request', async () => {
    const stored = await layoutMap(buildMap(JSON.parse(treeReply()), baseNodeLook(false)));
    cache.set(await sha256Hex('book-0'), JSON.stringify(stored));
    const view = mount({ isVisible: false });
    await waitFor(() => expect(view.props.onCacheUpdate).toHaveBeenCalledTimes(1));
    expect(calls('get_cartographer_cache')).toEqual([['get_cartographer_cache', { hash: await sha256Hex('book-0') }]]);
    expect(screen.queryByRole('dialog')).toBeNull();

    view.update({ isVisible: true });
    await waitFor(() => expect(nodeLabels()).toEqual(['River', 'Boats', 'Bend']));
    expect(illuminate).not.toHaveBeenCalled();
    expect(calls('save_cartographer_cache')).toHaveLength(0);
  });
});

describe('generation', () => {
  it('draws, hands on and stores a generated map under the key of its page', async () => {
    illuminate.mockResolvedValue(treeReply());
    const { props } = mount({ isVisible: true });
    await waitFor(() => expect(nodeLabels()).toEqual(['River', 'Boats', 'Bend']));
    const [[nodes, edges]] = vi.mocked(props.onCacheUpdate).mock.calls;
    expect(nodes.map((node) => node.id)).toEqual(['1', '2', '3']);
    await waitFor(() => expect(calls('save_cartographer_cache')).toHaveLength(1));
    const [, saved] = calls('save_cartographer_cache')[0] as [string, { contextHash: string; graphData: string }];
    expect(saved.contextHash).toBe(await sha256Hex('book-0'));
    expect(JSON.parse(saved.graphData)).toEqual({ nodes, edges });
  });

  it('cuts an oversized answer to what is drawn, says so in the language of the setting, and stores only the cut map', async () => {
    const nodes = Array.from({ length: 2000 }, (_, i) => ({ id: String(i + 1), label: `N${i + 1}`, importance: i < 10 ? 10 : 5 }));
    const edges = nodes.slice(1).map((node, i) => ({ source: String(Math.floor(i / 2) + 1), target: node.id, label: 'has' }));
    illuminate.mockResolvedValue(JSON.stringify({ nodes, edges }));
    mount({ isVisible: true }, { alchemistLanguage: 'Français' });
    expect(await screen.findByTestId('cartographer-cut')).toHaveTextContent(
      'Trop grande pour être dessinée en entier : les 60 nœuds les plus importants sur 2000 et 59 liens sur 1999 sont affichés.',
    );
    await waitFor(() => expect(calls('save_cartographer_cache')).toHaveLength(1));
    const stored = JSON.parse((calls('save_cartographer_cache')[0][1] as { graphData: string }).graphData);
    expect([stored.nodes.length, stored.edges.length, stored.cutFrom]).toEqual([60, 59, { nodes: 2000, edges: 1999 }]);
  });

  it.each([
    ['signed out', () => illuminate.mockResolvedValue("Please sign in to use The Alchemist's features."), 'Please sign in to use the AI companions.'],
    ['429', () => illuminate.mockRejectedValue(new Error('RATE_LIMITED')), "Today's allowance of AI requests is used up."],
    [
      'a server error',
      () => illuminate.mockResolvedValue('The Alchemist is currently unavailable. Please try again later.'),
      'The AI service is unavailable right now.',
    ],
    ['no connection', () => illuminate.mockResolvedValue('I cannot reach the Alchemist at this moment.'), 'The AI service cannot be reached.'],
    ['unparsable', () => illuminate.mockResolvedValue('{"nodes": [{"id": "1"'), 'The AI service answered, but its answer could not be read.'],
    ['an empty answer', () => illuminate.mockResolvedValue('The Alchemist answered with nothing. Please try again.'), 'The AI service answered with nothing.'],
  ])('after a failure (%s) says why, stores nothing, and asks again on Try again and on the next opening', async (_, arrange, said) => {
    arrange();
    const view = mount({ isVisible: true });
    await waitFor(() => expect(illuminate).toHaveBeenCalledTimes(1));
    expect(await screen.findByRole('alert')).toHaveTextContent(said);
    // the reading screen re-renders with a fresh callback: no second request for this visit
    view.update({ onCacheUpdate: vi.fn() });
    await act(async () => undefined);
    expect(illuminate).toHaveBeenCalledTimes(1);
    expect(nodeLabels()).toEqual([]);
    expect(calls('save_cartographer_cache')).toHaveLength(0);
    expect(view.props.onCacheUpdate).not.toHaveBeenCalled();

    // Try again, still failing: asked once more, and said again.
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(illuminate).toHaveBeenCalledTimes(2));
    expect(await screen.findByRole('alert')).toHaveTextContent(said);

    // Closed and opened again once the service is back: asked again and drawn.
    illuminate.mockReset();
    illuminate.mockResolvedValue(treeReply());
    view.update({ isVisible: false });
    await act(async () => undefined);
    view.update({ isVisible: true });
    await waitFor(() => expect(nodeLabels()).toEqual(['River', 'Boats', 'Bend']));
    expect(illuminate).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a refresh that fails is asked for again on the next opening, though the reading screen then holds an empty map', async () => {
    illuminate.mockResolvedValue(treeReply());
    const view = mount({ isVisible: true });
    await waitFor(() => expect(nodeLabels()).toEqual(['River', 'Boats', 'Bend']));
    illuminate.mockResolvedValue('I cannot reach the Alchemist at this moment.');
    fireEvent.click(screen.getByTitle('Regenerate Graph'));
    expect(await screen.findByRole('alert')).toHaveTextContent('The AI service cannot be reached.');
    // The refresh handed the reading screen an empty map for the page.
    expect(view.props.onCacheUpdate).toHaveBeenLastCalledWith([], []);
    view.update({ cachedData: { nodes: [], edges: [] } });
    illuminate.mockResolvedValue(treeReply('Sea'));
    view.update({ isVisible: false });
    await act(async () => undefined);
    view.update({ isVisible: true });
    await waitFor(() => expect(nodeLabels()).toEqual(['Sea', 'Boats', 'Bend']));
  });

  it('names the used-up allowance in the interface language', async () => {
    illuminate.mockRejectedValue(new Error('RATE_LIMITED'));
    mount({ isVisible: true }, { alchemistLanguage: 'عربي' });
    expect(await screen.findByRole('alert')).toHaveTextContent('خلصت حصتك اليومية من طلبات الذكاء الاصطناعي.');
  });

  it('stores the empty map of a sparse answer, so the page is not asked for again', async () => {
    illuminate.mockResolvedValue(JSON.stringify({ nodes: [{ id: '1' }, { id: '2' }], edges: [{ source: '1', target: '2' }] }));
    mount({ isVisible: true });
    await waitFor(() => expect(calls('save_cartographer_cache')).toHaveLength(1));
    expect(JSON.parse((calls('save_cartographer_cache')[0][1] as { graphData: string }).graphData)).toEqual({ nodes: [], edges: [] });
  });

  it('sends one request at a time for a page, and draws a late map only on its own page', async () => {
    const reply = pending<string>();
    illuminate.mockReturnValue(reply.promise);
    const pageZero = vi.fn();
    const view = mount({ isVisible: true, onCacheUpdate: pageZero });
    await waitFor(() => expect(screen.getByTestId('cartographer-generating')).toBeInTheDocument());
    view.update({ onCacheUpdate: vi.fn() });
    view.update({ onCacheUpdate: pageZero });
    await act(async () => undefined);
    expect(illuminate).toHaveBeenCalledTimes(1);

    // turned to the next page: its own generation starts; page 0's answer then arrives
    const pageOne = vi.fn();
    illuminate.mockReturnValueOnce(new Promise(() => undefined));
    view.update({ contextId: 'book-1', textContext: 'Another page.', onCacheUpdate: pageOne });
    await waitFor(() => expect(illuminate).toHaveBeenCalledTimes(2));
    await act(async () => reply.resolve(treeReply()));
    await waitFor(() => expect(calls('save_cartographer_cache')).toHaveLength(1));
    expect((calls('save_cartographer_cache')[0][1] as { contextHash: string }).contextHash).toBe(await sha256Hex('book-0'));
    expect(pageZero).toHaveBeenCalledTimes(1);
    expect(pageOne).not.toHaveBeenCalled();
    expect(nodeLabels()).toEqual([]);
    expect(screen.getByTestId('cartographer-generating')).toBeInTheDocument();
  });

  it('waits for the new page text after a page turn instead of mapping the previous page under the new key', async () => {
    illuminate.mockResolvedValue(treeReply());
    const view = mount({ isVisible: true, textContext: 'First page.' });
    await waitFor(() => expect(calls('save_cartographer_cache')).toHaveLength(1));
    view.update({ contextId: 'book-1' });
    await waitFor(() => expect(calls('get_cartographer_cache').at(-1)).toEqual(['get_cartographer_cache', { hash: expect.any(String) }]));
    await act(async () => undefined);
    expect(illuminate).toHaveBeenCalledTimes(1);

    view.update({ textContext: 'Second page.' });
    await waitFor(() => expect(illuminate).toHaveBeenCalledTimes(2));
    expect(illuminate.mock.calls[1][0]).toContain('Second page.');
    await waitFor(() => expect(calls('save_cartographer_cache')).toHaveLength(2));
    expect((calls('save_cartographer_cache')[1][1] as { contextHash: string }).contextHash).toBe(await sha256Hex('book-1'));
  });

  it('neither looks up nor generates for an empty page text', async () => {
    mount({ isVisible: true, textContext: '' });
    await act(async () => undefined);
    expect(invoke).not.toHaveBeenCalled();
    expect(illuminate).not.toHaveBeenCalled();
  });

  it('does not generate a page the reading screen already holds a map of', async () => {
    mount({ isVisible: true, cachedData: { nodes: [], edges: [] } });
    await waitFor(() => expect(calls('get_cartographer_cache')).toHaveLength(1));
    expect(illuminate).not.toHaveBeenCalled();
  });

  it('regenerates on refresh and replaces the stored map', async () => {
    illuminate.mockResolvedValue(treeReply());
    const { props } = mount({ isVisible: true });
    await waitFor(() => expect(calls('save_cartographer_cache')).toHaveLength(1));
    illuminate.mockResolvedValue(treeReply('Sea'));
    fireEvent.click(screen.getByTitle('Regenerate Graph'));
    expect(props.onCacheUpdate).toHaveBeenLastCalledWith([], []);
    await waitFor(() => expect(nodeLabels()).toEqual(['Sea', 'Boats', 'Bend']));
    expect(calls('save_cartographer_cache')).toHaveLength(2);
    expect(cache.get(await sha256Hex('book-0'))).toContain('"Sea"');
  });

  it('a map that cannot be stored is still drawn and handed on, and the reader is told once until a save succeeds again', async () => {
    cacheSaved('map');
    const heard: string[] = [];
    const stop = onCacheSaveFailure((message) => heard.push(message));
    let diskFull = true;
    const stored = invoke.getMockImplementation()!;
    invoke.mockImplementation(async (command, args) => {
      if (command === 'save_cartographer_cache' && diskFull) throw new Error('database or disk is full');
      return stored(command, args);
    });
    try {
      illuminate.mockResolvedValue(treeReply());
      const { props } = mount({ isVisible: true });
      await waitFor(() => expect(heard).toHaveLength(1));
      expect(heard[0]).toBe('The map could not be saved: the disk is full. It is kept while the book is open.');
      // The save is tried as the map is laid out; the drawing may come a moment after.
      await waitFor(() => expect(nodeLabels()).toEqual(['River', 'Boats', 'Bend']));
      expect(props.onCacheUpdate).toHaveBeenCalledTimes(1);

      const refreshed = async (saves: number, root: string) => {
        illuminate.mockResolvedValue(treeReply(root));
        fireEvent.click(screen.getByTitle('Regenerate Graph'));
        await waitFor(() => expect(calls('save_cartographer_cache')).toHaveLength(saves));
        await waitFor(() => expect(screen.queryByTestId('cartographer-generating')).toBeNull());
      };
      await refreshed(2, 'Sea');
      expect(heard).toHaveLength(1);
      await waitFor(() => expect(nodeLabels()).toEqual(['Sea', 'Boats', 'Bend']));

      diskFull = false;
      await refreshed(3, 'Lake');
      expect(cache.get(await sha256Hex('book-0'))).toContain('"Lake"');
      diskFull = true;
      await refreshed(4, 'Pond');
      await waitFor(() => expect(heard).toHaveLength(2));
      expect(cache.get(await sha256Hex('book-0'))).toContain('"Lake"');
    } finally {
      stop();
      cacheSaved('map');
    }
  });
});

describe('the drawn graph', () => {
  it('survives model values of the wrong type and shows labels as text only', async () => {
    illuminate.mockResolvedValue(
      JSON.stringify({
        nodes: [
          { id: 1, label: { toString: 'x' }, importance: '10' },
          { id: '2', label: '<img src=x onerror="window.hit=1">', relevant_quote: { passage: 'x' } },
          { id: '2', label: 'again' },
          { id: '3', label: 7, importance: [] },
          { id: '4', label: ['list'] },
        ],
        edges: [
          { id: { a: 1 }, source: 1, target: '2', label: ['has'] },
          { id: 'e', source: 1, target: '3', label: 9 },
          { id: 'e', source: '2', target: '4', label: '<b>bold</b>' },
          { source: '3', target: 'nowhere' },
        ],
      }),
    );
    const { props } = mount({ isVisible: true });
    await waitFor(() => expect(nodeLabels()).toEqual(['', '<img src=x onerror="window.hit=1">', '7', '']));
    expect(document.querySelector('.react-flow img, .react-flow b')).toBeNull();
    fireEvent.click(screen.getByText('<img src=x onerror="window.hit=1">'));
    expect(props.onNodeClick).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it('hands a node quote back and closes; a stored map that is not a map is ignored', async () => {
    cache.set(await sha256Hex('book-0'), '{"nodes": "oops"}');
    illuminate.mockResolvedValue(treeReply());
    const { props } = mount({ isVisible: true });
    await waitFor(() => expect(nodeLabels()).toEqual(['River', 'Boats', 'Bend']));
    expect(console.warn).toHaveBeenCalledWith('Cache check failed', expect.any(Error));
    fireEvent.click(screen.getByText('Bend'));
    expect(props.onNodeClick).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Boats'));
    expect(props.onNodeClick).toHaveBeenCalledWith('Boats wait.');
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('lays out right to left in Arabic with the Arabic texts', async () => {
    illuminate.mockResolvedValue(treeReply());
    mount({ isVisible: true }, { alchemistLanguage: 'عربي' });
    const overlay = await screen.findByTestId('cartographer-overlay');
    expect(overlay).toHaveAttribute('dir', 'rtl');
    // The request goes out after the cache lookup, which the overlay does not wait for.
    await waitFor(() => expect(illuminate).toHaveBeenCalledTimes(1));
    expect(illuminate.mock.calls[0][0]).toContain('7. All labels in Arabic (العربية).');
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import { mergeExtraction, type Archive } from '../../services/archivistService';
import { FactionNetwork } from './FactionNetwork';

// The graph view measures its pane and nodes; jsdom lays nothing out, so the observer is a
// stand-in and every element reports the size of a small window.
beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  (globalThis as { DOMMatrixReadOnly?: unknown }).DOMMatrixReadOnly ??= class {
    m22 = 1;
  };
});

const archive = {
  bookId: 'b',
  characters: [
    { id: 'c1', name: 'Ada', aliases: ['One', 'Two', 'Three', 'Four', 'Five'], description: 'Quiet.', firstAppearance: 3, relationships: [] },
    { id: 'c2', name: 'Bram', aliases: [], description: '', firstAppearance: 8, relationships: [] },
    { id: 'c9', name: 'Stranger', aliases: [], description: 'Not one of them.', firstAppearance: 1, relationships: [] },
  ],
  factions: [{ id: 'f1', name: 'The Guild', description: '', members: ['c1', 'c2'], firstMention: 2 }],
  locations: [],
  timeline: [],
  continuityNotes: [],
  lastUpdatedPage: 0,
  lastUpdatedAt: '',
} as unknown as Archive;

const node = (id: string) => document.querySelector(`.react-flow__node[data-id="${id}"]`) as HTMLElement;

describe('FactionNetwork', () => {
  it('draws nothing for a faction id that no faction has', () => {
    const { container } = render(<FactionNetwork factionId="nope" archive={archive} onClose={() => undefined} darkMode={false} />);
    expect(container).toBeEmptyDOMElement();
  });

  it('shows the faction and its members; a member click opens its details, the faction or pane closes them', async () => {
    const onClose = vi.fn();
    render(<FactionNetwork factionId="f1" archive={archive} onClose={onClose} darkMode={false} />);
    expect(screen.getByText('Network Visualization')).toBeInTheDocument();
    expect([...document.querySelectorAll('.react-flow__node')].map((element) => element.textContent)).toEqual(['The Guild', 'Ada', 'Bram']);
    expect(document.querySelector('.react-flow__attribution')).toBeNull();

    await act(async () => fireEvent.click(node('c1')));
    const panel = screen.getByTestId('member-panel');
    expect(panel).toHaveTextContent('Ada');
    expect(screen.getAllByTestId('member-alias').map((alias) => alias.textContent)).toEqual(['"One"', '"Two"', '"Three"']);
    expect(panel).toHaveTextContent('First Sighted');
    expect(panel).toHaveTextContent('Page 3');

    await act(async () => fireEvent.click(node('c2')));
    expect(screen.getByTestId('member-panel')).toHaveTextContent('""');
    expect(screen.queryAllByTestId('member-alias')).toHaveLength(0);

    await act(async () => fireEvent.click(node('f1')));
    expect(screen.queryByTestId('member-panel')).toBeNull();

    await act(async () => fireEvent.click(node('c1')));
    await act(async () => fireEvent.click(document.querySelector('.react-flow__pane')!));
    expect(screen.queryByTestId('member-panel')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("follows the indexer's merges: a member gained in a merge joins the open network", () => {
    const { rerender } = render(<FactionNetwork factionId="f1" archive={archive} onClose={() => undefined} darkMode={false} />);
    const merged = mergeExtraction(archive, { newCharacters: [{ name: 'Cora', factionAffiliations: ['The Guild'] }] }, 12);
    rerender(<FactionNetwork factionId="f1" archive={merged} onClose={() => undefined} darkMode={false} />);
    expect([...document.querySelectorAll('.react-flow__node')].map((element) => element.textContent)).toEqual(['The Guild', 'Ada', 'Bram', 'Cora']);
  });

  it('keeps the open details across a rebuild in the other theme', async () => {
    const { rerender } = render(<FactionNetwork factionId="f1" archive={archive} onClose={() => undefined} darkMode={false} />);
    await act(async () => fireEvent.click(node('c2')));
    rerender(<FactionNetwork factionId="f1" archive={archive} onClose={() => undefined} darkMode />);
    expect(screen.getByTestId('member-panel')).toHaveTextContent('Bram');
    expect(node('f1').style.background).toBe('rgb(36, 33, 32)');
  });
});

import { fireEvent, render, screen, within } from '@testing-library/react';
import type { Character, ContinuityNote, Faction, Location, TimelineEvent } from '../../services/archivistService';
import { CharacterCard } from './CharacterCard';
import { ContinuityNoteCard } from './ContinuityNoteCard';
import { FactionCard } from './FactionCard';
import { LocationCard } from './LocationCard';
import { TimelineEventCard } from './TimelineEventCard';

const character = (overrides: Partial<Character> = {}): Character => ({
  id: 'char_1',
  name: 'Mara Vell',
  aliases: [],
  description: 'A scholar with ink-stained hands.',
  firstAppearance: 10,
  relationships: [],
  ...overrides,
});

function renderCharacter(props: Partial<Parameters<typeof CharacterCard>[0]> = {}) {
  const onClick = vi.fn();
  const onNavigate = vi.fn();
  const view = render(
    <CharacterCard character={character()} darkMode={false} currentPage={10} expanded={false} onClick={onClick} onNavigate={onNavigate} index={0} {...props} />,
  );
  return { ...view, onClick, onNavigate };
}

describe('CharacterCard', () => {
  it.each([
    [9, true],
    [10, true],
    [12, true],
    [13, false],
  ])('on page %i, first seen on page 10, NEW DISCOVERY shown: %s', (currentPage, shown) => {
    renderCharacter({ currentPage });
    expect(screen.queryByText('NEW DISCOVERY') !== null).toBe(shown);
  });

  it.each([
    ['five aliases, collapsed', ['A', 'B', 'C', 'D', 'E'], false, ['"A"', '"B"'], '+3'],
    ['five aliases, expanded', ['A', 'B', 'C', 'D', 'E'], true, ['"A"', '"B"', '"C"', '"D"', '"E"'], null],
    ['two aliases', ['A', 'B'], false, ['"A"', '"B"'], null],
    ['a lone text for the list', 'Kingslayer', false, ['"Kingslayer"'], null],
  ])('%s', (_name, aliases, expanded, pills, more) => {
    renderCharacter({ character: character({ aliases: aliases as string[] }), expanded });
    expect(screen.getAllByTestId('alias').map((pill) => pill.textContent)).toEqual(pills);
    if (more) expect(screen.getByText(more)).toBeInTheDocument();
    else expect(screen.queryByText(/^\+\d/)).toBeNull();
  });

  it('shows no alias row while collapsed without aliases; expanded without relationships, only the divider', () => {
    const { rerender, onClick, onNavigate } = renderCharacter();
    expect(screen.queryByTestId('alias-row')).toBeNull();
    rerender(<CharacterCard character={character()} darkMode={false} currentPage={10} expanded onClick={onClick} onNavigate={onNavigate} index={0} />);
    expect(screen.getByTestId('character-details')).toBeEmptyDOMElement();
    expect(screen.getByText('Click to Collapse')).toBeInTheDocument();
  });

  it('lists relationships in stored order when expanded', () => {
    renderCharacter({
      expanded: true,
      character: character({
        relationships: [
          { targetId: '', targetName: 'Oskar', type: 'enemy' },
          { targetId: '', targetName: 'Ilse', type: 'sibling' },
        ],
      }),
    });
    expect(screen.getByText('Relationships')).toBeInTheDocument();
    expect(screen.getAllByTestId('relationship').map((chip) => chip.textContent)).toEqual(['enemy Oskar', 'sibling Ilse']);
  });

  it('a click on the card toggles it; a click on its page badge navigates and goes no further', () => {
    const { onClick, onNavigate } = renderCharacter();
    const badge = screen.getByTitle('Jump to Page 10');
    expect(badge).toHaveTextContent('PAGE 10');
    fireEvent.click(badge);
    expect(onNavigate).toHaveBeenCalledWith(10);
    expect(onClick).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('character-card'));
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it.each([
    [0, '0ms'],
    [19, '950ms'],
  ])('card %i starts its entrance after %s', (index, delay) => {
    renderCharacter({ index });
    expect(screen.getByTestId('card-entrance')).toHaveStyle({ animationDelay: delay });
  });
});

describe('FactionCard', () => {
  const faction: Faction = { id: 'faction_1', name: 'The Lorewardens', description: 'Keepers.', members: ['char_1'], firstMention: 4 };

  it('opens the network from the expanded card without toggling it', () => {
    const onClick = vi.fn();
    const onShowNetwork = vi.fn();
    const onNavigate = vi.fn();
    const props = { faction, darkMode: false, onClick, onNavigate, onShowNetwork, index: 0 };
    const { rerender } = render(<FactionCard {...props} expanded={false} />);
    expect(screen.queryByText('View Faction Network')).toBeNull();
    rerender(<FactionCard {...props} expanded />);
    fireEvent.click(screen.getByText('View Faction Network'));
    expect(onShowNetwork).toHaveBeenCalledWith('faction_1');
    fireEvent.click(screen.getByTitle('Jump to Page 4'));
    expect(onNavigate).toHaveBeenCalledWith(4);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe('LocationCard', () => {
  it.each([
    ['no significance', undefined, false, null],
    ['significance while collapsed', 'Where the oath was sworn', false, '"Where the oath was sworn"'],
    ['significance while expanded', 'Where the oath was sworn', true, '"Where the oath was sworn"'],
  ])('%s', (_name, significance, expanded, line) => {
    const location = { id: 'loc_1', name: 'The Stacks', description: 'Dusty.', significance, firstMention: 2 } as Location;
    render(<LocationCard location={location} darkMode={false} expanded={expanded} onClick={() => undefined} index={0} />);
    expect(screen.queryByTestId('significance')?.textContent ?? null).toBe(line);
    expect(screen.queryByTestId('page-badge')).toBeNull();
  });
});

describe('TimelineEventCard', () => {
  it.each([
    ['major', 'true'],
    ['minor', 'false'],
    ['Major', 'false'],
  ])('importance %s gives a gold dot: %s', (importance, major) => {
    const event = { id: 'e', page: 7, summary: 'The bells ring.', involvedCharacters: ['Mara', 'Oskar'], importance } as TimelineEvent;
    const onNavigate = vi.fn();
    render(<TimelineEventCard event={event} darkMode={false} index={0} onNavigate={onNavigate} />);
    expect(screen.getByTestId('timeline-dot')).toHaveAttribute('data-major', major);
    expect(screen.getAllByTestId('involved').map((chip) => chip.textContent)).toEqual(['Mara', 'Oskar']);
    expect(screen.getByText('Page 7')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Jump to Event ↗'));
    expect(onNavigate).toHaveBeenCalledWith(7);
  });
});

describe('ContinuityNoteCard', () => {
  it.each([
    ['world_building', 'world building'],
    ['lore_item', 'lore item'],
    ['a_b_c', 'a b_c'],
  ])('type %s is labelled %s and its page button navigates', (type, label) => {
    const note: ContinuityNote = { id: 'n', type, page: 12, description: 'Bells ring at dusk.' };
    const onNavigate = vi.fn();
    render(<ContinuityNoteCard note={note} darkMode index={0} onNavigate={onNavigate} />);
    expect(screen.getByTestId('note-type')).toHaveTextContent(label);
    fireEvent.click(screen.getByRole('button', { name: /Page 12/ }));
    expect(onNavigate).toHaveBeenCalledWith(12);
  });
});

describe('cards given values of the wrong kind', () => {
  // What a model's answer can carry: texts for lists, objects for texts, numbers for names.
  const odd = {
    id: 7,
    name: 1984,
    aliases: 'The Lone Alias',
    description: { text: 'not a string' },
    firstAppearance: 'twelve',
    relationships: 'enemy of all',
    significance: ['a', 'list'],
    firstMention: null,
    members: 'char_1',
    page: { n: 3 },
    summary: 42,
    involvedCharacters: 'Mara',
    importance: ['major'],
    type: { kind: 'lore' },
  };

  it.each([
    [
      'character',
      () => (
        <CharacterCard character={odd as never} darkMode={false} currentPage={1} expanded onClick={() => undefined} onNavigate={() => undefined} index={0} />
      ),
    ],
    [
      'faction',
      () => (
        <FactionCard
          faction={odd as never}
          darkMode
          expanded
          onClick={() => undefined}
          onNavigate={() => undefined}
          onShowNetwork={() => undefined}
          index={0}
        />
      ),
    ],
    ['location', () => <LocationCard location={odd as never} darkMode={false} expanded={false} onClick={() => undefined} index={0} />],
    ['event', () => <TimelineEventCard event={odd as never} darkMode index={0} onNavigate={() => undefined} />],
    ['note', () => <ContinuityNoteCard note={odd as never} darkMode={false} index={0} onNavigate={() => undefined} />],
  ])('a %s card draws what it can and no page badge for a page that is not a number', (_kind, card) => {
    const { container } = render(card());
    expect(container.textContent).not.toContain('[object Object]');
    expect(screen.queryByTestId('page-badge')).toBeNull();
  });

  it('shows a number given as a name and a lone text given as a list', () => {
    render(
      <CharacterCard character={odd as never} darkMode={false} currentPage={1} expanded onClick={() => undefined} onNavigate={() => undefined} index={0} />,
    );
    const card = screen.getByTestId('character-card');
    expect(within(card).getByText('1984')).toBeInTheDocument();
    expect(within(card).getByText('"The Lone Alias"')).toBeInTheDocument();
    expect(screen.queryAllByTestId('relationship')).toHaveLength(0);
  });
});

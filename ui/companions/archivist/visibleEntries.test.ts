import { createEmptyArchive, type Archive } from '../../services/archivistService';
import { filterVisibleEntries } from './ArchivistPanel';

const base = (lists: Partial<Record<string, unknown[]>>): Archive => ({ ...createEmptyArchive('b'), ...lists }) as Archive;

const archive = base({
  characters: [
    { id: 'c1', name: 'Mara Vell', aliases: ['The Lore Keeper'], description: 'A scholar', firstAppearance: 3, relationships: [] },
    { id: 'c2', name: 'Oskar', aliases: [], description: 'Keeper of lore', firstAppearance: 120, relationships: [] },
  ],
  factions: [{ id: 'f1', name: 'Lorewardens', description: 'Guardians', members: [], firstMention: 5 }],
  locations: [{ id: 'l1', name: 'The Stacks', description: 'Dusty', significance: 'lore vault', firstMention: 2 }],
  timeline: [{ id: 'e1', page: 4, summary: 'Mara finds the LORE book', involvedCharacters: ['Mara'], importance: 'major' }],
  continuityNotes: [
    { id: 'n1', type: 'lore_item', page: 6, description: 'A silver key' },
    { id: 'n2', type: 'world_building', page: 7, description: 'Bells ring at dusk' },
  ],
});

const ids = (visible: ReturnType<typeof filterVisibleEntries>) =>
  Object.fromEntries(Object.entries(visible).map(([list, entries]) => [list, entries.map((entry: { id: string }) => entry.id)]));

describe('filterVisibleEntries', () => {
  it.each([
    ['page 119 hides a character first seen on 120', 119, '', { characters: ['c1'] }],
    ['page 120 shows it', 120, '', { characters: ['c1', 'c2'] }],
    ['page 1 shows nothing seen later', 1, '', { characters: [], locations: [], continuityNotes: [] }],
    [
      '"lore" matches note types (underscore read as a space) and texts in any case',
      200,
      'lore',
      {
        characters: ['c2'],
        factions: ['f1'],
        locations: [],
        timeline: ['e1'],
        continuityNotes: ['n1'],
      },
    ],
    ['"lore_item" with its underscore finds no note by its type', 200, 'lore_item', { continuityNotes: [] }],
    ['"world b" finds the world building note', 200, 'world b', { continuityNotes: ['n2'] }],
    ['an alias alone does not match', 200, 'keeper', { characters: ['c2'] }],
    ['significance is not searched', 200, 'vault', { locations: [] }],
    ['the query is used as typed, untrimmed', 200, ' oskar', { characters: [] }],
  ])('%s', (_name, page, query, expected) => {
    expect(ids(filterVisibleEntries(archive, page, query))).toMatchObject(expected);
  });

  it('orders each list by its first page, keeping the archive order for ties and counting a missing page as 0', () => {
    const shuffled = base({
      characters: [{ id: 'late', firstAppearance: 9 }, { id: 'tieA', firstAppearance: 4 }, { id: 'none' }, { id: 'tieB', firstAppearance: 4 }],
      locations: [
        { id: 'l9', firstMention: 9 },
        { id: 'l1', firstMention: 1 },
      ],
      timeline: [
        { id: 'e8', page: 8 },
        { id: 'e2', page: 2 },
        { id: 'e2b', page: 2 },
      ],
    });
    expect(ids(filterVisibleEntries(shuffled, 10, ''))).toMatchObject({
      characters: ['none', 'tieA', 'tieB', 'late'],
      locations: ['l1', 'l9'],
      timeline: ['e2', 'e2b', 'e8'],
    });
  });

  it('reads archives of the wrong shape without throwing', () => {
    const hostile = {
      bookId: 'b',
      characters: 'Mara',
      factions: [null, 'x', 7, { id: 'f', name: { en: 'Guild' }, firstMention: '12' }],
      locations: { id: 'l' },
      timeline: [{ id: 'e', summary: ['not', 'text'], page: 'late' }],
      continuityNotes: [{ id: 'n', type: 42, description: 99, page: 3 }],
    } as unknown as Archive;
    expect(ids(filterVisibleEntries(hostile, 5, ''))).toEqual({
      characters: [],
      factions: [], // its page, given as the text "12", is still after page 5
      locations: [],
      timeline: ['e'],
      continuityNotes: ['n'],
    });
    expect(ids(filterVisibleEntries(hostile, 20, '42'))).toMatchObject({ continuityNotes: ['n'] });
    expect(ids(filterVisibleEntries(hostile, 20, 'guild'))).toMatchObject({ factions: [] });
    for (const missing of [null, undefined, {} as Archive]) {
      expect(ids(filterVisibleEntries(missing, 5, 'x'))).toEqual({
        characters: [],
        factions: [],
        locations: [],
        timeline: [],
        continuityNotes: [],
      });
    }
  });
});

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { getSession, callIlluminate } = vi.hoisted(() => ({ getSession: vi.fn(), callIlluminate: vi.fn() }));
vi.mock('../shell/authClient', () => ({ authClient: { auth: { getSession } } }));
vi.mock('./aiClient', async (original) => ({ ...(await original<typeof import('./aiClient')>()), callIlluminate }));

import { buildSettings } from '../shell/buildSettings';
import { AI_REQUEST_TIMEOUT_MS } from './aiClient';
import {
  buildExtractionPrompt,
  buildRecapPrompt,
  callArchivist,
  createEmptyArchive,
  cutWhole,
  extractIntoArchive,
  generateRecap,
  mergeExtraction,
  newEntryId,
  normalizeArchive,
  updateArchiveFromText,
  type Archive,
} from './archivistService';

const fetchMock = vi.fn<typeof fetch>();
const golden = (name: string) => readFileSync(join(__dirname, 'testdata', name), 'utf8');

beforeEach(() => {
  fetchMock.mockReset();
  vi.stubGlobal('fetch', fetchMock);
  getSession.mockReset().mockResolvedValue({ data: { session: { access_token: 'tok' } } });
  callIlluminate.mockReset().mockResolvedValue('recap');
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const answer = (text: string) => new Response(JSON.stringify({ text }), { status: 200 });

/** An archive in a form that is easy to write: names of each list, ids left out. */
function view(archive: Archive) {
  return {
    characters: archive.characters.map((c) => ({ name: c.name, aliases: c.aliases, page: c.firstAppearance, rel: c.relationships })),
    factions: archive.factions.map((f) => ({
      name: f.name,
      description: f.description,
      page: f.firstMention,
      members: f.members.map((id) => archive.characters.find((c) => c.id === id)?.name),
    })),
    locations: archive.locations.map((l) => l.name),
    timeline: archive.timeline.map((e) => [e.page, e.summary, e.importance, e.involvedCharacters]),
    notes: archive.continuityNotes.map((n) => [n.type, n.page, n.description]),
  };
}

function archiveWith(names: { characters?: string[]; factions?: string[]; locations?: string[] }): Archive {
  const archive = createEmptyArchive('book');
  archive.characters = (names.characters ?? []).map((name, i) => ({
    id: `fixture-char-${i}`,
    name,
    aliases: [],
    description: '',
    firstAppearance: 1,
    relationships: [],
  }));
  archive.factions = (names.factions ?? []).map((name, i) => ({ id: `fixture-faction-${i}`, name, description: '', members: [], firstMention: 1 }));
  archive.locations = (names.locations ?? []).map((name, i) => ({ id: `fixture-loc-${i}`, name, description: '', significance: '', firstMention: 1 }));
  return archive;
}

describe('prompts', () => {
  const known = { characters: ['arya', 'jon snow'], factions: ['house stark'], locations: [] };

  it.each([
    ['English', 'Ensure all descriptions/summaries are in English.', 'Write in English'],
    ['Español', 'Ensure all descriptions/summaries are in Spanish.', 'Write in Spanish'],
    ['Français', 'Ensure all descriptions/summaries are in French.', 'Write in French'],
    ['عربي', 'Ensure all descriptions/summaries are in Arabic.', 'Write in Arabic'],
    ['Arabic', 'Ensure all descriptions/summaries are in Arabic.', 'Write in Arabic'],
  ])('%s: the extraction and recap prompts are the golden texts with their language line', (language, rule, recapRule) => {
    const extraction = buildExtractionPrompt('[PAGE 7]\nThe wolf howled.', 7, known, 'A "Song"', language);
    expect(extraction).toBe(golden('extraction-prompt.txt').replace('{languageRule}', rule));
    const characters = archiveWith({ characters: ['Arya'] }).characters.map((c) => ({ ...c, description: 'A girl.' }));
    const events = [{ id: 'e', page: 39, summary: 'A duel.', involvedCharacters: [], importance: 'major' as const }];
    expect(buildRecapPrompt(characters, events, 40, language)).toBe(golden('recap-prompt.txt').replace('{languageLine}', recapRule));
  });

  it('says "none" for an empty catalog, keeps the two spaces after the organisations, and ends with a line break', () => {
    const lines = buildExtractionPrompt('x', 1, { characters: [], factions: [], locations: [] }, 'T', 'English').split('\n');
    expect(lines[0]).toBe('');
    expect(lines.slice(7, 10)).toEqual(['- Characters: none', '- Organizations: none  ', '- Locations: none']);
    expect(lines.at(-1)).toBe('');
    expect(lines.at(-2)).toBe('- If nothing new is found, return empty arrays.');
  });

  it('an empty recap has empty lines where the characters and events stand', () => {
    const lines = buildRecapPrompt([], [], 3, 'English').split('\n');
    expect(lines.slice(3, 9)).toEqual(['KEY CHARACTERS:', '', '', 'RECENT EVENTS (newest first):', '', '']);
  });

  it('carries the first 300,000 code units of the text, cutting before a pair rather than through it', () => {
    const pair = '\u{1F409}';
    const text = 'a'.repeat(299_999) + pair + 'tail';
    const prompt = buildExtractionPrompt(text, 1, known, 'T', 'English');
    expect(prompt).toContain(`"""\n${'a'.repeat(299_999)}\n"""`);
    expect(prompt).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/);
    expect(cutWhole('ab' + pair, 3)).toBe('ab');
    expect(cutWhole('ab' + pair, 4)).toBe('ab' + pair);
    expect(cutWhole('abc', 2)).toBe('ab');
  });
});

describe('callArchivist', () => {
  it('posts prompt, whole page text and title with the bearer token and resolves with the answer', async () => {
    fetchMock.mockResolvedValue(answer('{"newEvents":[]}'));
    await expect(callArchivist('P', 'page text', 'Title')).resolves.toBe('{"newEvents":[]}');
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${buildSettings.backendBaseUrl}/archivist`);
    expect(init?.method).toBe('POST');
    expect(init?.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok' });
    expect(init?.body).toBe('{"prompt":"P","page_text":"page text","book_title":"Title"}');
  });

  it("a service that never answers ends as a connection failure after the AI client's limit", async () => {
    vi.useFakeTimers();
    try {
      fetchMock.mockImplementation(
        (_url, init) => new Promise((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal?.reason))),
      );
      const call = callArchivist('p', 't', 'b');
      const settled = expect(call).rejects.toThrow('CONNECTION_ERROR');
      await vi.advanceTimersByTimeAsync(AI_REQUEST_TIMEOUT_MS);
      await settled;
    } finally {
      vi.useRealTimers();
    }
  });

  it.each<[string, () => unknown, string, boolean]>([
    ['no session', () => getSession.mockResolvedValue({ data: { session: null } }), 'NOT_AUTHENTICATED', false],
    ['a failed session lookup', () => getSession.mockRejectedValue(new Error('x')), 'CONNECTION_ERROR', false],
    [
      'a session lookup that reports an error',
      () => getSession.mockResolvedValue({ data: { session: null }, error: new Error('x') }),
      'CONNECTION_ERROR',
      false,
    ],
    ['status 429', () => fetchMock.mockResolvedValue(new Response('limit', { status: 429 })), 'RATE_LIMITED', true],
    ['status 500', () => fetchMock.mockResolvedValue(new Response('oops', { status: 500 })), 'SERVER_ERROR', true],
    ['status 401', () => fetchMock.mockResolvedValue(new Response('', { status: 401 })), 'SERVER_ERROR', true],
    ['a network failure', () => fetchMock.mockRejectedValue(new TypeError('offline')), 'CONNECTION_ERROR', true],
    ['a reply that is not JSON', () => fetchMock.mockResolvedValue(new Response('<html>', { status: 200 })), 'UNREADABLE_ANSWER', true],
    ...['{"text":5}', '[1]', 'null', '{}', '{"text":" \\n "}'].map((body): [string, () => unknown, string, boolean] => [
      `a reply ${body} without answer text`,
      () => fetchMock.mockResolvedValue(new Response(body, { status: 200 })),
      'EMPTY_ANSWER',
      true,
    ]),
  ])('%s rejects with %s', async (_case, arrange, code, sent) => {
    arrange();
    await expect(callArchivist('p', 't', 'b')).rejects.toThrow(new Error(code));
    expect(fetchMock).toHaveBeenCalledTimes(sent ? 1 : 0);
  });
});

describe('mergeExtraction', () => {
  type Case = [string, Parameters<typeof archiveWith>[0], Record<string, unknown>, Partial<ReturnType<typeof view>>];
  const cases: Case[] = [
    [
      'a known character in other letter case adds nothing, affiliations included',
      { characters: ['Arya Stark'] },
      { newCharacters: [{ name: 'ARYA stark', factionAffiliations: ['Faceless Men'] }] },
      { characters: [{ name: 'Arya Stark', aliases: [], page: 1, rel: [] }], factions: [] },
    ],
    [
      'an affiliation joins a faction of the same reply named in other letter case',
      {},
      { newFactions: [{ name: 'House Stark', foundOnPage: 3 }], newCharacters: [{ name: 'Jon', foundOnPage: 4, factionAffiliations: ['house STARK'] }] },
      { factions: [{ name: 'House Stark', description: '', page: 3, members: ['Jon'] }] },
    ],
    [
      'an unknown affiliation creates an inferred faction with the character as its only member',
      {},
      {
        newCharacters: [
          { name: 'Sam', factionAffiliations: ["Night's Watch"] },
          { name: 'Pyp', factionAffiliations: ["night's watch"] },
        ],
      },
      { factions: [{ name: "Night's Watch", description: "Organization inferred from Sam's affiliation.", page: 9, members: ['Sam', 'Pyp'] }] },
    ],
    [
      'two factions of one name in one reply give one; two characters of one name give two',
      {},
      { newFactions: [{ name: 'Guild' }, { name: 'GUILD' }, {}, { name: null }], newCharacters: [{ name: 'Bran' }, { name: 'Bran' }] },
      {
        factions: [
          { name: 'Guild', description: '', page: 9, members: [] },
          { name: 'Unknown', description: '', page: 9, members: [] },
        ],
        characters: [
          { name: 'Bran', aliases: [], page: 9, rel: [] },
          { name: 'Bran', aliases: [], page: 9, rel: [] },
        ],
      },
    ],
    [
      'a known faction or location is skipped; locations of one name in one reply are not compared',
      { factions: ['The Citadel'], locations: ['Oldtown'] },
      { newFactions: [{ name: 'the citadel' }], newLocations: [{ name: 'OLDTOWN' }, { name: 'Dock' }, { name: 'dock' }] },
      { factions: [{ name: 'The Citadel', description: '', page: 1, members: [] }], locations: ['Oldtown', 'Dock', 'dock'] },
    ],
    [
      'importance is "major" only when exactly so; a note without a type is foreshadowing; page 0 or none takes the call\'s page',
      {},
      {
        newEvents: [
          { summary: 'Duel', importance: 'Major', foundOnPage: 0 },
          { summary: 'War', importance: 'major', foundOnPage: 4, involvedCharacters: ['Ned'] },
        ],
        continuityNotes: [{ description: 'A raven' }, { type: 'lore_item', description: 'A sword', foundOnPage: 2 }],
      },
      {
        timeline: [
          [9, 'Duel', 'minor', []],
          [4, 'War', 'major', ['Ned']],
        ],
        notes: [
          ['foreshadowing', 9, 'A raven'],
          ['lore_item', 2, 'A sword'],
        ],
      },
    ],
    [
      'relationships keep the given name and type, "unknown" when missing, with an empty target id',
      {},
      { newCharacters: [{ name: 'Tyrion', aliases: ['Imp'], relationships: [{ targetName: 'Cersei', type: 'sibling' }, { targetName: 'Jaime' }] }] },
      {
        characters: [
          {
            name: 'Tyrion',
            aliases: ['Imp'],
            page: 9,
            rel: [
              { targetId: '', targetName: 'Cersei', type: 'sibling' },
              { targetId: '', targetName: 'Jaime', type: 'unknown' },
            ],
          },
        ],
      },
    ],
    [
      'values of the wrong kind are read as missing, never stored as they came',
      {},
      {
        newCharacters: [
          { name: 42, aliases: 'Kingslayer', description: { x: 1 }, foundOnPage: '12', factionAffiliations: 'Lannister', relationships: 'all' },
          { name: ['x'], aliases: [1, null, 'Ser', {}], foundOnPage: -3, relationships: ['Cersei', null, { targetName: 7, type: [] }] },
          'a character',
          null,
        ],
        newFactions: { name: 'Not a list' },
        newLocations: [{ name: true, description: 5 }],
        newEvents: [{ summary: ['a'], involvedCharacters: 'Ned', importance: { major: true }, foundOnPage: 'soon' }],
        continuityNotes: 'none',
      },
      {
        characters: [
          { name: '42', aliases: [], page: 12, rel: [] },
          { name: 'Unknown', aliases: ['1', 'Ser'], page: 9, rel: [{ targetId: '', targetName: '7', type: 'unknown' }] },
        ],
        factions: [],
        locations: ['Unknown'],
        timeline: [[9, '', 'minor', []]],
        notes: [],
      },
    ],
  ];

  it.each(cases)('%s', (_name, start, extraction, expected) => {
    const before = archiveWith(start);
    const snapshot = structuredClone(before);
    const merged = mergeExtraction(before, extraction, 9);
    expect(view(merged)).toMatchObject(expected);
    expect(before).toEqual(snapshot);
    expect(merged).not.toBe(before);
    expect(merged.lastUpdatedPage).toBe(9);
    const entries = [...merged.characters, ...merged.factions, ...merged.locations, ...merged.timeline, ...merged.continuityNotes];
    for (const entry of entries.filter((e) => !e.id.startsWith('fixture'))) {
      expect(entry.id).toMatch(/^(char|faction|loc|event|note)_\d+_[0-9a-z]{0,5}$/);
    }
  });

  it('a faction that gains a member is a copy, so an earlier archive keeps its members', () => {
    const before = archiveWith({ factions: ['Watch'] });
    const merged = mergeExtraction(before, { newCharacters: [{ name: 'Jon', factionAffiliations: ['Watch', 'watch'] }] }, 2);
    expect(merged.factions[0]).not.toBe(before.factions[0]);
    expect(merged.factions[0].members).toEqual([merged.characters[0].id]);
    expect(before.factions[0].members).toEqual([]);
  });

  it('texts with a lone surrogate are stored with U+FFFD in its place', () => {
    const merged = mergeExtraction(createEmptyArchive('b'), { newLocations: [{ name: 'Keep\ud800', description: '\udfffhall' }] }, 1);
    expect(merged.locations[0]).toMatchObject({ name: 'Keep\uFFFD', description: '\uFFFDhall' });
  });
});

describe('updateArchiveFromText', () => {
  it.each([
    ['a fenced answer', '```json\n{"newLocations":[{"name":"Winterfell"}]}\n```', true, ['Winterfell']],
    ['a bare answer with white space', '  {"newLocations":[{"name":"Pyke"}]}\n', true, ['Pyke']],
    ['prose before the object', 'Here you go: {"newLocations":[{"name":"X"}]}', false, []],
    ['a cut-off object', '{"newLocations":[{"name":"X"', false, []],
    ['JSON that is not an object', '[{"name":"X"}]', false, []],
    ['an answer of white space', ' \n ', false, []],
  ])('%s: answered %s', async (_case, text, answered, locations) => {
    fetchMock.mockResolvedValue(answer(text));
    const before = createEmptyArchive('b');
    if (text.trim() === '') {
      // No answer text at all is a failed request, not an answer to merge.
      await expect(extractIntoArchive('page', 5, before, 'T')).rejects.toThrow('EMPTY_ANSWER');
      return;
    }
    const result = await extractIntoArchive('page', 5, before, 'T');
    expect(result.answered).toBe(answered);
    expect(result.archive.locations.map((l) => l.name)).toEqual(locations);
    expect(result.archive.lastUpdatedPage).toBe(answered ? 5 : 0);
    expect(before.locations).toEqual([]);
  });

  it('sends the known names in lower case and starts an archive of its own without one', async () => {
    fetchMock.mockImplementation(async () => answer('{}'));
    await updateArchiveFromText('t', 1, archiveWith({ characters: ['Arya', 'Ned'], locations: ['Winterfell'] }), 'T');
    const body = JSON.parse(fetchMock.mock.calls[0][1]?.body as string);
    expect(body.prompt).toContain('- Characters: arya, ned\n- Organizations: none  \n- Locations: winterfell\n');
    const fresh = await updateArchiveFromText('t', 3, undefined, 'T');
    expect(fresh).toMatchObject({ bookId: '', characters: [], lastUpdatedPage: 3 });
  });

  it('a 429 rejects with RATE_LIMITED and leaves the archive as it was', async () => {
    fetchMock.mockResolvedValue(new Response('', { status: 429 }));
    const before = createEmptyArchive('b');
    await expect(updateArchiveFromText('t', 4, before, 'T')).rejects.toThrow('RATE_LIMITED');
    expect(before.lastUpdatedPage).toBe(0);
  });
});

describe('generateRecap', () => {
  it('uses the events before the page, newest first, and the first 8 characters', async () => {
    const archive = archiveWith({ characters: Array.from({ length: 10 }, (_, i) => `C${i}`) });
    archive.timeline = [12, 39, 40, 41, 39].map((page, i) => ({ id: `e${i}`, page, summary: `s${i}`, involvedCharacters: [], importance: 'minor' }));
    await expect(generateRecap(archive, 40, 'Français')).resolves.toBe('recap');
    const prompt: string = callIlluminate.mock.calls[0][0];
    expect(callIlluminate.mock.calls[0]).toHaveLength(1);
    expect(prompt).toContain('RECENT EVENTS (newest first):\n• Page 39: s1\n• Page 39: s4\n• Page 12: s0\n\nFORMAT:');
    expect(prompt).toContain('• C7: \n\nRECENT');
    expect(prompt).not.toContain('C8');
    expect(prompt).toContain('4. Write in French\n');
  });

  it('keeps at most 10 events and passes a RATE_LIMITED rejection on', async () => {
    const archive = createEmptyArchive('b');
    archive.timeline = Array.from({ length: 15 }, (_, i) => ({
      id: `e${i}`,
      page: i + 1,
      summary: `s${i}`,
      involvedCharacters: [],
      importance: 'minor' as const,
    }));
    callIlluminate.mockRejectedValue(new Error('RATE_LIMITED'));
    await expect(generateRecap(archive, 100)).rejects.toThrow('RATE_LIMITED');
    const prompt: string = callIlluminate.mock.calls[0][0];
    expect(prompt.match(/• Page/g)).toHaveLength(10);
    expect(prompt).toContain('• Page 15: s14');
    expect(prompt).not.toContain('• Page 5:');
  });
});

describe('normalizeArchive', () => {
  it("gives a stored archive of the wrong shapes the model's shapes and keeps other members", () => {
    const stored = {
      bookId: 'b',
      characters: [{ id: 'c1', name: 'Arya', aliases: 'x', relationships: [null, { targetName: 'Jon' }] }, 'junk'],
      factions: { a: 1 },
      locations: [{ name: 'Pyke\ud800' }],
      timeline: [{ page: '7', importance: 'major', summary: 3 }],
      processedPages: [1, 2],
      extra: { kept: true },
    };
    const archive = normalizeArchive(stored, 'b');
    expect(archive.characters).toEqual([
      { id: 'c1', name: 'Arya', aliases: [], description: '', firstAppearance: 0, relationships: [{ targetId: '', targetName: 'Jon', type: 'unknown' }] },
    ]);
    expect(archive.factions).toEqual([]);
    expect(archive.locations[0]).toMatchObject({ name: 'Pyke\uFFFD', description: '' });
    expect(archive.locations[0].id).toMatch(/^loc_/);
    expect(archive.timeline[0]).toMatchObject({ page: 7, importance: 'major', summary: '3' });
    expect(archive).toMatchObject({ processedPages: [1, 2], extra: { kept: true }, lastUpdatedPage: 0, continuityNotes: [] });
    expect(normalizeArchive(null, 'x')).toMatchObject({ bookId: 'x', characters: [] });
  });

  it('entry ids are kind, milliseconds and up to five base-36 characters', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000123);
    expect(newEntryId('note')).toMatch(/^note_1700000000123_[0-9a-z]{0,5}$/);
  });
});

// The Archivist's story bible of one book and its requests to the back-end service: the
// extraction of new entries from a batch of pages, their merge into the archive, and the
// "Previously On..." recap.
//
// Model answers are hostile input: every value taken from one is checked for its kind before it
// is stored (a text where a list belongs, an object where a text belongs, numbers as names), and
// every text is made well-formed UTF-16, so the stored JSON never carries a lone surrogate.

import { buildSettings } from '../shell/buildSettings';
import { AI_REQUEST_TIMEOUT_MS, callIlluminate, currentAccessToken, toPromptLanguage } from './aiClient';

export interface Relationship {
  targetId: string;
  targetName: string;
  type: string;
}

export interface Character {
  id: string;
  name: string;
  aliases: string[];
  description: string;
  firstAppearance: number;
  relationships: Relationship[];
}

export interface Faction {
  id: string;
  name: string;
  description: string;
  members: string[];
  firstMention: number;
}

export interface Location {
  id: string;
  name: string;
  description: string;
  significance: string;
  firstMention: number;
}

export interface TimelineEvent {
  id: string;
  page: number;
  summary: string;
  involvedCharacters: string[];
  importance: 'major' | 'minor';
}

export interface ContinuityNote {
  id: string;
  type: string;
  page: number;
  description: string;
}

export interface Archive {
  bookId: string;
  characters: Character[];
  factions: Faction[];
  locations: Location[];
  timeline: TimelineEvent[];
  continuityNotes: ContinuityNote[];
  lastUpdatedPage: number;
  lastUpdatedAt: string;
  [extra: string]: unknown;
}

/** The errors that `callArchivist` (and so `updateArchiveFromText`) rejects with, as messages. */
export type ArchivistErrorCode = 'NOT_AUTHENTICATED' | 'RATE_LIMITED' | 'SERVER_ERROR' | 'CONNECTION_ERROR' | 'EMPTY_ANSWER' | 'UNREADABLE_ANSWER';
const ERROR_CODES: readonly string[] = ['NOT_AUTHENTICATED', 'RATE_LIMITED', 'SERVER_ERROR', 'CONNECTION_ERROR', 'EMPTY_ANSWER', 'UNREADABLE_ANSWER'];

/** The prompt carries at most this many UTF-16 code units of the batch's text. */
export const PROMPT_TEXT_LIMIT = 300_000;

export type EntryKind = 'char' | 'faction' | 'loc' | 'event' | 'note';

/** An entry id: kind, milliseconds since 1970 and up to five random base-36 characters. */
export function newEntryId(kind: EntryKind): string {
  return `${kind}_${Date.now()}_${Math.random().toString(36).slice(2, 7)}`;
}

export function createEmptyArchive(bookId: string): Archive {
  return {
    bookId,
    characters: [],
    factions: [],
    locations: [],
    timeline: [],
    continuityNotes: [],
    lastUpdatedPage: 0,
    lastUpdatedAt: new Date().toISOString(),
  };
}

// ---- texts ----

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
type WellFormedString = string & { toWellFormed?: () => string };

/** The text with every lone surrogate replaced by U+FFFD. */
export function wellFormed(text: string): string {
  const native = (text as WellFormedString).toWellFormed;
  return typeof native === 'function' ? native.call(text) : text.replace(LONE_SURROGATE, '\uFFFD');
}

/** The first `limit` UTF-16 code units of the text, one fewer when the cut would split a pair. */
export function cutWhole(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

// ---- reading values of unknown kind (model answers, stored archives) ----

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A text, or a finite number written as text; anything else (and the empty text) is missing. */
function textOf(value: unknown): string | undefined {
  if (typeof value === 'string') return value === '' ? undefined : wellFormed(value);
  if (typeof value === 'number' && Number.isFinite(value) && value !== 0) return String(value);
  return undefined;
}

/** The texts of a list; a value that is not a list gives none, members that are not texts are left out. */
function textListOf(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const texts: string[] = [];
  for (const item of value) {
    const text = textOf(item);
    if (text !== undefined) texts.push(text);
  }
  return texts;
}

/** A page number: a positive finite number, or a text of decimal digits; otherwise missing. */
function pageOf(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) && value > 0 ? value : undefined;
  if (typeof value === 'string' && /^\s*\d{1,9}\s*$/.test(value)) {
    const page = Number(value);
    return page > 0 ? page : undefined;
  }
  return undefined;
}

function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** The key a name is compared by: lower case; a missing name compares equal only to another missing one. */
function nameKey(value: unknown): string | undefined {
  return textOf(value)?.toLowerCase();
}

/**
 * A stored archive as the panel may rely on it: the five lists hold entries of the model's
 * shapes, texts are well-formed and pages are numbers; other members pass through unchanged.
 * Entries that are not objects are left out; a missing id gets a new one.
 */
export function normalizeArchive(value: unknown, bookId: string): Archive {
  const source: Loose = isObject(value) ? value : {};
  const text = (v: unknown, fallback = '') => textOf(v) ?? fallback;
  const page = (v: unknown) => pageOf(v) ?? 0;
  const entries = <T>(v: unknown, make: (item: Loose) => T): T[] => listOf(v).filter(isObject).map(make);
  const empty = createEmptyArchive(bookId);
  return {
    ...source,
    bookId: typeof source.bookId === 'string' ? wellFormed(source.bookId) : bookId,
    characters: entries(source.characters, (c) => ({
      ...c,
      id: text(c.id) || newEntryId('char'),
      name: text(c.name, 'Unknown'),
      aliases: textListOf(c.aliases),
      description: text(c.description),
      firstAppearance: page(c.firstAppearance),
      relationships: entries(c.relationships, (r) => ({
        ...r,
        targetId: text(r.targetId),
        targetName: text(r.targetName),
        type: text(r.type, 'unknown'),
      })),
    })),
    factions: entries(source.factions, (f) => ({
      ...f,
      id: text(f.id) || newEntryId('faction'),
      name: text(f.name, 'Unknown'),
      description: text(f.description),
      members: [...new Set(textListOf(f.members))],
      firstMention: page(f.firstMention),
    })),
    locations: entries(source.locations, (l) => ({
      ...l,
      id: text(l.id) || newEntryId('loc'),
      name: text(l.name, 'Unknown'),
      description: text(l.description),
      significance: text(l.significance),
      firstMention: page(l.firstMention),
    })),
    timeline: entries(source.timeline, (e) => ({
      ...e,
      id: text(e.id) || newEntryId('event'),
      page: page(e.page),
      summary: text(e.summary),
      involvedCharacters: textListOf(e.involvedCharacters),
      importance: e.importance === 'major' ? ('major' as const) : ('minor' as const),
    })),
    continuityNotes: entries(source.continuityNotes, (n) => ({
      ...n,
      id: text(n.id) || newEntryId('note'),
      type: text(n.type, 'foreshadowing'),
      page: page(n.page),
      description: text(n.description),
    })),
    lastUpdatedPage: typeof source.lastUpdatedPage === 'number' && Number.isFinite(source.lastUpdatedPage) ? source.lastUpdatedPage : 0,
    lastUpdatedAt: typeof source.lastUpdatedAt === 'string' ? source.lastUpdatedAt : empty.lastUpdatedAt,
  };
}

// ---- the request ----

function archivistError(code: ArchivistErrorCode): Error {
  return new Error(code);
}

export async function callArchivist(prompt: string, pageText: string, bookTitle: string): Promise<string> {
  // Bounded as every AI request is: the session look-up by its own limit, then the whole
  // exchange, body included, by the AI client's; a service that never answers ends as a
  // connection failure, so the indexer's run is never held for good.
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const token = await currentAccessToken();
    if (!token) throw archivistError('NOT_AUTHENTICATED');
    const controller = new AbortController();
    timer = setTimeout(() => controller.abort(new Error(`No answer within ${AI_REQUEST_TIMEOUT_MS / 1000} s`)), AI_REQUEST_TIMEOUT_MS);
    console.log(`Archivist: Sending request to backend. Payload size: ~${pageText.length} chars. Prompt len: ${prompt.length}`);
    const response = await fetch(`${buildSettings.backendBaseUrl.replace(/\/+$/, '')}/archivist`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ prompt, page_text: pageText, book_title: bookTitle }),
      signal: controller.signal,
    });
    if (!response.ok) {
      const body = await response.text().catch(() => '');
      console.error('Archivist Server Error:', body);
      throw archivistError(response.status === 429 ? 'RATE_LIMITED' : 'SERVER_ERROR');
    }
    // The body is read whole first: a failure while it arrives stays a connection failure.
    const body = await response.text();
    let reply: unknown;
    try {
      reply = JSON.parse(body);
    } catch (error) {
      console.error('Archivist: The answer is not JSON:', error, body.slice(0, 200));
      throw archivistError('UNREADABLE_ANSWER');
    }
    if (!isObject(reply) || typeof reply.text !== 'string' || reply.text.trim() === '') {
      console.error('Archivist: The answer holds no text:', body.slice(0, 200));
      throw archivistError('EMPTY_ANSWER');
    }
    return reply.text;
  } catch (error) {
    if (error instanceof Error && ERROR_CODES.includes(error.message)) throw error;
    console.error('Archivist Connection Error:', error);
    throw archivistError('CONNECTION_ERROR');
  } finally {
    clearTimeout(timer);
  }
}

// ---- the prompts ----

const RULE = '-'.repeat(80);

function catalog(names: string[]): string {
  return names.length > 0 ? names.join(', ') : 'none';
}

const EXAMPLE_OUTPUT = `{
  "newCharacters": [
    {
      "name": "Exact Name",
      "aliases": ["Title1", "Nickname"],
      "description": "Vivid one-sentence summary.",
      "foundOnPage": 123,
      "factionAffiliations": ["House Stark", "The Night's Watch"],
      "relationships": [{"targetName": "Other Name", "type": "enemy/friend/superior/sibling"}]
    }
  ],
  "newFactions": [
    {"name": "Group Name", "description": "Purpose and vibe", "foundOnPage": 123}
  ],
  "newLocations": [
    {"name": "Location Name", "description": "Atmosphere and type", "significance": "Why are they here?", "foundOnPage": 123}
  ],
  "newEvents": [
    {"summary": "Action-oriented summary.", "involvedCharacters": ["Arya"], "importance": "major/minor", "foundOnPage": 123}
  ],
  "continuityNotes": [
    {"type": "lore_item", "description": "Found 'Standard Iron Sword'", "foundOnPage": 123},
    {"type": "world_building", "description": "Mention of 'The Long Night' myth", "foundOnPage": 123},
    {"type": "foreshadowing", "description": "...", "foundOnPage": 123},
    {"type": "inconsistency", "description": "...", "foundOnPage": 123}
  ]
}`;

export interface KnownNames {
  characters: string[];
  factions: string[];
  locations: string[];
}

/** The extraction prompt for one batch. */
export function buildExtractionPrompt(text: string, page: number, known: KnownNames, bookTitle: string, language: string): string {
  const promptLanguage = toPromptLanguage(language);
  const languageRule =
    promptLanguage === 'Saudi Arabic' ? 'Ensure all descriptions/summaries are in Arabic.' : `Ensure all descriptions/summaries are in ${promptLanguage}.`;
  return `
You are The Archivist, a fastidious and obsessive story analyst extracting EVERY narrative element from "${bookTitle}".
Your goal is to build a "Story Bible" so comprehensive that nothing is missed.

CONTEXT: Processing page(s) ${page}.

EXISTING CATALOG (Check this first - DO NOT duplicate entities unless they are distinct people/places):
- Characters: ${catalog(known.characters)}
- Organizations: ${catalog(known.factions)}  
- Locations: ${catalog(known.locations)}

TEXT TO ANALYZE:
"""
${cutWhole(text, PROMPT_TEXT_LIMIT)}
"""

${RULE}
INSTRUCTIONS: EXTRACT EVERYTHING. BE "DETECTIVE-LEVEL" THOROUGH.
${RULE}

1. CHARACTERS (The Lifeblood)
   - Capture EVERY named character, even minor ones (e.g., "Innkeeper Barnabas").
   - Capture key UNNAMED characters who have dialogue or impact (e.g., "The Red-Hooded Assassin").
   - ALIASES: Note all titles and nicknames (e.g., "Kingslayer", "The Bastard of Winterfell").
   - RELATIONSHIPS: Infer connections even if not explicit.
   - DESCRIPTION: Physical traits ("scarred face") and personality ("sardonic wit").
   - *CRITICAL*: If a character is mentioned by a new name or title but is an existing character known by an alias, do NOT create a new entry; only note the new alias in descriptions.

2. ORGANIZATIONS / FACTIONS
   - Formal groups (guilds, armies, houses) and informal cliques.
   - Their reputation or allegiance.

3. LOCATIONS
   - Specific rooms, buildings, streets, or landmarks.
   - The feel or atmosphere of the place.

4. EVENTS (The Plot)
   - Major: plot twists, deaths, battles, key decisions.
   - Minor: conversations, character moments, travel, small discoveries.
   - *Requirement*: Create an event entry for every scene or significant conversation.

5. CONTINUITY & LORE (The Glue)
   - World-building details (magic systems, currency, myths, history).
   - Inventory (significant items acquired).
   - Hints and foreshadowing.

${RULE}
OUTPUT JSON FORMAT (Strict JSON, no markdown):
${EXAMPLE_OUTPUT}

RULES:
- ${languageRule}
- Be concise but EVOCATIVE. Don't be dry. Capture the "spark".
- *CRITICAL*: "foundOnPage" MUST be the specific page number.
- *CRITICAL*: **FACTION AFFILIATIONS ARE MANDATORY**. Every character MUST have factionAffiliations filled.
  - **INFER MEMBERSHIP**: "Maester Cressen" -> ["The Citadel"], "Jon Snow" -> ["House Stark", "Night's Watch"], "Ser Loras Tyrell" -> ["House Tyrell", "Kingsguard"].
  - Use surnames, titles (Maester, Ser, Lord), and context to determine affiliations.
- *CRITICAL*: Ensure validity of JSON. Do not cut off. If running out of tokens, shorten descriptions.
- *BREVITY*: Keep descriptions under 15 words. Prioritize completeness over detail.
- If nothing new is found, return empty arrays.
`;
}

/** The recap prompt for a reader resuming at `page`. */
export function buildRecapPrompt(characters: Character[], events: TimelineEvent[], page: number, language: string): string {
  const promptLanguage = toPromptLanguage(language);
  const characterLines = characters.map((c) => `• ${c.name}: ${c.description}`).join('\n');
  const eventLines = events.map((e) => `• Page ${e.page}: ${e.summary}`).join('\n');
  const languageLine = promptLanguage === 'Saudi Arabic' ? 'Write in Arabic' : `Write in ${promptLanguage}`;
  return `
Generate a "Previously On..." recap for a reader resuming at page ${page}.

KEY CHARACTERS:
${characterLines}

RECENT EVENTS (newest first):
${eventLines}

FORMAT:
Write a brief, engaging recap (3-5 sentences) that:
1. Reminds the reader where they left off
2. Mentions key characters involved
3. Sets up what's happening next
4. ${languageLine}

Be concise and dramatic like a TV show recap.
`;
}

// ---- the merge ----

/** The JSON object inside an answer, or undefined when the answer is not pure JSON of an object. */
export function parseExtraction(answer: string): Loose | undefined {
  const cleaned = answer
    .replace(/```json/g, '')
    .replace(/```/g, '')
    .trim();
  const parsed: unknown = JSON.parse(cleaned);
  return isObject(parsed) ? parsed : undefined;
}

/**
 * Merges one parsed extraction into a copy of the archive; the archive given is not changed.
 * Entries are only appended; a faction that gains a member is replaced by a copy.
 */
export function mergeExtraction(archive: Archive, extraction: Loose, page: number): Archive {
  const characters = [...listOf(archive.characters)] as Character[];
  const factions = [...listOf(archive.factions)] as Faction[];
  const locations = [...listOf(archive.locations)] as Location[];
  const timeline = [...listOf(archive.timeline)] as TimelineEvent[];
  const continuityNotes = [...listOf(archive.continuityNotes)] as ContinuityNote[];
  const known = (entries: { name?: unknown }[]) => new Set(entries.map((e) => nameKey(e?.name)).filter((k) => k !== undefined));
  const knownCharacters = known(characters);
  const knownFactions = known(factions);
  const knownLocations = known(locations);
  const pageFrom = (item: Loose) => pageOf(item.foundOnPage) ?? page;

  // The first faction of each lower-case name, kept up to date as factions are appended.
  const factionByName = new Map<string, number>();
  factions.forEach((f, index) => {
    const key = nameKey(f?.name);
    if (key !== undefined && !factionByName.has(key)) factionByName.set(key, index);
  });
  const appendFaction = (faction: Faction) => {
    const key = faction.name.toLowerCase();
    if (!factionByName.has(key)) factionByName.set(key, factions.length);
    factions.push(faction);
  };

  const seenFactions = new Set<string | undefined>();
  for (const item of listOf(extraction.newFactions)) {
    if (!isObject(item)) continue;
    const key = nameKey(item.name);
    if ((key !== undefined && knownFactions.has(key)) || seenFactions.has(key)) continue;
    seenFactions.add(key);
    appendFaction({
      id: newEntryId('faction'),
      name: textOf(item.name) ?? 'Unknown',
      description: textOf(item.description) ?? '',
      members: [],
      firstMention: pageFrom(item),
    });
  }

  for (const item of listOf(extraction.newCharacters)) {
    if (!isObject(item)) continue;
    const key = nameKey(item.name);
    if (key !== undefined && knownCharacters.has(key)) continue;
    const name = textOf(item.name) ?? 'Unknown';
    const firstAppearance = pageFrom(item);
    const character: Character = {
      id: newEntryId('char'),
      name,
      aliases: textListOf(item.aliases),
      description: textOf(item.description) ?? '',
      firstAppearance,
      relationships: listOf(item.relationships)
        .filter(isObject)
        .map((r) => ({ targetId: '', targetName: textOf(r.targetName) ?? '', type: textOf(r.type) ?? 'unknown' })),
    };
    characters.push(character);
    for (const affiliation of textListOf(item.factionAffiliations)) {
      const index = factionByName.get(affiliation.toLowerCase());
      if (index === undefined) {
        appendFaction({
          id: newEntryId('faction'),
          name: affiliation,
          description: `Organization inferred from ${name}'s affiliation.`,
          members: [character.id],
          firstMention: firstAppearance,
        });
        continue;
      }
      const faction = factions[index];
      const members = listOf(faction.members) as string[];
      if (!members.includes(character.id)) factions[index] = { ...faction, members: [...members, character.id] };
    }
  }

  for (const item of listOf(extraction.newLocations)) {
    if (!isObject(item)) continue;
    const key = nameKey(item.name);
    if (key !== undefined && knownLocations.has(key)) continue;
    locations.push({
      id: newEntryId('loc'),
      name: textOf(item.name) ?? 'Unknown',
      description: textOf(item.description) ?? '',
      significance: textOf(item.significance) ?? '',
      firstMention: pageFrom(item),
    });
  }

  for (const item of listOf(extraction.newEvents)) {
    if (!isObject(item)) continue;
    timeline.push({
      id: newEntryId('event'),
      page: pageFrom(item),
      summary: textOf(item.summary) ?? '',
      involvedCharacters: textListOf(item.involvedCharacters),
      importance: item.importance === 'major' ? 'major' : 'minor',
    });
  }

  for (const item of listOf(extraction.continuityNotes)) {
    if (!isObject(item)) continue;
    continuityNotes.push({
      id: newEntryId('note'),
      type: textOf(item.type) ?? 'foreshadowing',
      page: pageFrom(item),
      description: textOf(item.description) ?? '',
    });
  }

  return {
    ...archive,
    characters,
    factions,
    locations,
    timeline,
    continuityNotes,
    lastUpdatedPage: page,
    lastUpdatedAt: new Date().toISOString(),
  };
}

/** The outcome of one extraction: the archive after it, and whether the answer could be read. */
export interface ExtractionResult {
  archive: Archive;
  answered: boolean;
}

/**
 * Sends one batch and merges the answer into a copy of the archive. An answer that cannot be
 * read leaves the archive as it was and reports `answered` false; request errors reject.
 */
export async function extractIntoArchive(
  text: string,
  page: number,
  archive: Archive | undefined,
  bookTitle: string,
  language = 'English',
): Promise<ExtractionResult> {
  const base = archive ?? createEmptyArchive('');
  const names = (entries: { name?: unknown }[]) =>
    listOf(entries).flatMap((e) => {
      const key = nameKey(isObject(e) ? e.name : undefined);
      return key === undefined ? [] : [key];
    });
  const known = { characters: names(base.characters), factions: names(base.factions), locations: names(base.locations) };
  const answer = await callArchivist(buildExtractionPrompt(text, page, known, bookTitle, language), text, bookTitle);
  try {
    const extraction = parseExtraction(answer);
    if (!extraction) throw new Error('the answer is not a JSON object');
    return { archive: mergeExtraction(base, extraction, page), answered: true };
  } catch (error) {
    console.error('Failed to parse Archivist response:', error);
    return { archive: base, answered: false };
  }
}

/** Sends one batch and resolves with the archive after the merge (a copy; the one given is kept). */
export async function updateArchiveFromText(
  text: string,
  page: number,
  archive: Archive | undefined,
  bookTitle: string,
  language = 'English',
): Promise<Archive> {
  return (await extractIntoArchive(text, page, archive, bookTitle, language)).archive;
}

export async function generateRecap(archive: Archive, page: number, language = 'English'): Promise<string> {
  const events = listOf(archive.timeline)
    .filter((e): e is TimelineEvent => isObject(e) && typeof e.page === 'number' && e.page < page)
    .map((event, order) => ({ event, order }))
    .sort((a, b) => b.event.page - a.event.page || a.order - b.order)
    .slice(0, 10)
    .map(({ event }) => event);
  const characters = (listOf(archive.characters) as Character[]).slice(0, 8);
  return callIlluminate(buildRecapPrompt(characters, events, page, language));
}

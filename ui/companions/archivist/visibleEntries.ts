// Which story-bible entries the Archivist panel lists: none beyond the reader's page, only those
// matching the search, ordered by the page where they first showed.

import type { Archive, Character, ContinuityNote, Faction, Location, TimelineEvent } from '../../services/archivistService';
import { objectListOf, pageOf, textOf, typeLabel } from './entryValues';

export interface VisibleEntries {
  characters: Character[];
  factions: Faction[];
  locations: Location[];
  timeline: TimelineEvent[];
  continuityNotes: ContinuityNote[];
}

type Entry = Record<string, unknown>;

/** The page an entry first showed on: the first of its page fields that is present and not 0. */
export function entryPage(entry: Entry): number {
  for (const field of ['firstAppearance', 'firstMention', 'page']) {
    const page = pageOf(entry[field]);
    if (page !== undefined && page !== 0) return page;
  }
  return 0;
}

function matches(entry: Entry, query: string): boolean {
  const parts = [textOf(entry.name), textOf(entry.summary), textOf(entry.description), typeLabel(entry.type)];
  const haystack = parts
    .filter((part) => part !== '')
    .join(' ')
    .toLowerCase();
  return haystack.includes(query.toLowerCase());
}

function visible<T>(list: unknown, sortField: string, currentPage: number, query: string): T[] {
  // Entries that are not objects cannot be drawn; they are left out with the rest of the list kept.
  const shown = objectListOf(list).filter((entry) => !(entryPage(entry) > currentPage) && (query === '' || matches(entry, query)));
  const sortKey = (entry: Entry) => pageOf(entry[sortField]) ?? 0;
  // Array sort is stable: entries with equal keys keep the archive's order.
  return shown.sort((a, b) => sortKey(a) - sortKey(b)) as T[];
}

/** The five lists as shown for the reader on `currentPageNumber` with `searchQuery` typed (as typed, untrimmed). */
export function filterVisibleEntries(archive: Archive | null | undefined, currentPageNumber: number, searchQuery: string): VisibleEntries {
  const source: Record<string, unknown> = archive && typeof archive === 'object' ? archive : {};
  return {
    characters: visible<Character>(source.characters, 'firstAppearance', currentPageNumber, searchQuery),
    factions: visible<Faction>(source.factions, 'firstMention', currentPageNumber, searchQuery),
    locations: visible<Location>(source.locations, 'firstMention', currentPageNumber, searchQuery),
    timeline: visible<TimelineEvent>(source.timeline, 'page', currentPageNumber, searchQuery),
    continuityNotes: visible<ContinuityNote>(source.continuityNotes, 'page', currentPageNumber, searchQuery),
  };
}

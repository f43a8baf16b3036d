// The Archivist's story bible of one book and its requests to the back-end service.
// (Contract only; the requests and the merge are filled in next.)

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

export async function callArchivist(_prompt: string, _pageText: string, _bookTitle: string): Promise<string> {
  throw new Error('CONNECTION_ERROR');
}

export async function updateArchiveFromText(
  _text: string,
  _page: number,
  archive: Archive | undefined,
  _bookTitle: string,
  _language = 'English',
): Promise<Archive> {
  return archive ?? createEmptyArchive('');
}

export async function generateRecap(_archive: Archive, _page: number, _language = 'English'): Promise<string> {
  return '';
}

// An EPUB book's positions (epub.js locations): a mark every LOCATION_CHARS characters of its
// text, from which each section's length is known.

import type Book from 'epubjs/types/book';

/**
 * Characters per position: the book's positions tell each section's length, from which the
 * screens of sections not counted yet are estimated, and lead back to a stored page when no place
 * was kept.
 */
export const LOCATION_CHARS = 256;

/** Each section's characters, from the positions (a section with none has 0). */
export function sectionChars(positions: readonly string[]): number[] {
  const chars: number[] = [];
  for (const cfi of positions) {
    const match = /^epubcfi\(\/6\/(\d+)/.exec(cfi);
    const index = match ? Number(match[1]) / 2 - 1 : -1;
    if (Number.isInteger(index) && index >= 0) chars[index] = (chars[index] ?? 0) + LOCATION_CHARS;
  }
  return Array.from(chars, (c) => c ?? 0);
}

/** Works out the book's positions from every section's text, a section at a time so the page stays responsive. */
export async function generatePositions(book: Book, stopped: () => boolean): Promise<string[]> {
  const locations = book.locations as unknown as { pause: number; process: (section: unknown) => Promise<unknown> };
  locations.pause = 1;
  // A section that cannot be read (a spine entry naming a part of a file, which the archive
  // does not hold as a file of its own) gives no locations; the others still count. Its
  // failure would otherwise be left unhandled in the locations' queue.
  const processSection = locations.process.bind(locations);
  // Each section is read into a copy of its own: epub.js unloads the section it has counted,
  // which would take the document from under the rendition if it is drawing that section.
  locations.process = (section) =>
    processSection(Object.create(section as object)).catch((error: unknown) => {
      if (!stopped()) console.warn('An EPUB section gave no positions:', error);
      return [];
    });
  return (await book.locations.generate(LOCATION_CHARS)) as unknown as string[];
}

// The texts of an EPUB book's pages, for the companions: read from the book's own sections.

import type Book from 'epubjs/types/book';
import { screenShareOfText, type EpubPageNumbers } from './epubPages';

/** The most a page's text may hold: a screen holds a few thousand characters. */
export const PAGE_TEXT_LIMIT = 16 * 1024;

/** Section documents read for page texts, kept for the next pages of the same sections. */
const SECTION_DOCS_KEPT = 2;

interface SectionLike {
  index: number;
  url: string;
}

/**
 * Reads page texts from the book's own section documents, apart from the frames the rendition
 * shows: each document is loaded afresh and given the book's content hooks, and a page's text is
 * its screen's share of its section's text.
 */
export class EpubPageTexts {
  private readonly docs = new Map<number, Promise<string>>();

  constructor(
    private readonly book: Book,
    private readonly numbers: EpubPageNumbers,
  ) {}

  private sectionText(section: SectionLike): Promise<string> {
    const kept = this.docs.get(section.index);
    if (kept) {
      this.docs.delete(section.index);
      this.docs.set(section.index, kept);
      return kept;
    }
    const loading = (async () => {
      const doc = (await this.book.load(section.url)) as unknown;
      if (!(doc instanceof Document)) throw new Error('The section is not a document');
      await (this.book.spine as unknown as { hooks: { content: { trigger: (...args: unknown[]) => Promise<unknown> } } }).hooks.content.trigger(doc, section);
      return (doc.body?.textContent ?? '').replace(/\s+/g, ' ').trim();
    })();
    loading.catch(() => this.docs.delete(section.index));
    this.docs.set(section.index, loading);
    while (this.docs.size > SECTION_DOCS_KEPT) this.docs.delete(this.docs.keys().next().value as number);
    return loading;
  }

  /** The text of the page at index (0-based); the empty text beyond the last one. */
  async text(index: number): Promise<string> {
    if (!Number.isInteger(index) || index < 0 || index >= this.numbers.total()) return '';
    const place = this.numbers.locate(index);
    const section = place ? (this.book.spine.get(place.index) as unknown as SectionLike | null) : null;
    if (!place || !section) throw new Error(`No section for page ${index + 1}`);
    return screenShareOfText(await this.sectionText(section), place.screen, place.screens).slice(0, PAGE_TEXT_LIMIT);
  }
}

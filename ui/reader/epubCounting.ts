// Counting an EPUB book's screens: each section laid out once, out of sight, at the reading size.

import type Book from 'epubjs/types/book';
import type Rendition from 'epubjs/types/rendition';
import type { Location } from 'epubjs/types/rendition';
import RenditionClass from 'epubjs/src/rendition';
import type { EpubPageNumbers } from './epubPages';
import { COUNT_SECTION_TIMEOUT_MS, GuardedSectionView, THEME, displayWithin, screenOfLocation, settledLayout } from './epubRendition';

/** The most sections one count lays out; the sections of a book of more keep their estimates. */
const MAX_COUNTED_SECTIONS = 3000;
/** Failed sections in a row after which counting stops laying out. */
const MAX_COUNT_FAILURES_IN_A_ROW = 8;

/**
 * Counts the screens of the sections not counted yet by laying each one out, a section at a time,
 * in a rendition of its own outside the window at the reading rendition's size and look. Tells
 * each count as it is made; stops when stopped() says so.
 */
export async function countSectionScreens(
  book: Book,
  numbers: EpubPageNumbers,
  size: { width: number; height: number },
  stopped: () => boolean,
  onCount: () => void,
): Promise<void> {
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = `position:fixed;left:-100000px;top:0;width:${size.width}px;height:${size.height}px;visibility:hidden;pointer-events:none;overflow:hidden;`;
  document.body.appendChild(host);
  // A rendition adds its own step to the book's section hooks, which must not outlive it.
  const contentHooks = (book.spine.hooks.content as unknown as { hooks: unknown[] }).hooks;
  const hooksBefore = new Set(contentHooks);
  let counter: Rendition | null = null;
  const takeDown = () => {
    try {
      counter?.destroy();
    } catch {
      // A counting rendition that cannot be taken down still leaves with its host.
    }
    counter = null;
    host.replaceChildren();
    for (let i = contentHooks.length - 1; i >= 0; i--) if (!hooksBefore.has(contentHooks[i])) contentHooks.splice(i, 1);
  };
  const fresh = async () => {
    const made = new RenditionClass(book, {
      width: size.width,
      height: size.height,
      flow: 'paginated',
      manager: 'default',
      view: GuardedSectionView,
      allowScriptedContent: true,
    });
    counter = made;
    made.themes.default(THEME);
    await made.attachTo(host);
    return made;
  };
  // A book whose sections keep failing (damaged, or made to stall) is not laid out any further:
  // the sections left keep their estimates as their counts.
  let failuresInARow = 0;
  let laidOut = 0;
  try {
    for (const index of numbers.uncounted()) {
      if (stopped()) return;
      let place: ReturnType<typeof screenOfLocation> = null;
      const layOut = failuresInARow < MAX_COUNT_FAILURES_IN_A_ROW && laidOut < MAX_COUNTED_SECTIONS;
      if (layOut) {
        laidOut++;
        const shown = counter ?? (await fresh());
        try {
          await displayWithin(shown, index, COUNT_SECTION_TIMEOUT_MS);
          await settledLayout(shown);
          place = screenOfLocation(shown, shown.currentLocation() as unknown as Location);
          failuresInARow = 0;
        } catch {
          // The rendition's queue waits on the failed display for ever: the next section gets a new one.
          takeDown();
          failuresInARow++;
        }
      }
      if (stopped()) return;
      // A section that cannot be laid out (the reader cannot be shown it either) keeps its estimate as its count.
      const screens = place && place.index === index ? place.screens : numbers.sectionScreens(index);
      const changed = numbers.setScreens(index, screens);
      if (!layOut) continue;
      if (changed) onCount();
      // Lets the page draw and take input between two sections laid out.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    // Estimates taken as counts without laying out are told once.
    if (!stopped()) onCount();
  } finally {
    takeDown();
    host.remove();
  }
}

// The pieces of epub.js's reading that the EPUB view and its page counter share: the look of a
// section, its guarded frame, where a location is, and showing a place within a time.

import { EpubCFI } from 'epubjs';
import type Rendition from 'epubjs/types/rendition';
import type { Location } from 'epubjs/types/rendition';
import type Contents from 'epubjs/types/contents';
import IframeView from 'epubjs/src/managers/views/iframe';
import { safeSectionMarkup } from './sectionGuard';
import type { EpubPlace } from './epubPlace';
import { screenOfSection } from './epubPages';
import { withinTime } from '../shell/withinTime';

/** epub.js's event for a section it could not show (its RENDITION.DISPLAY_ERROR). */
export const DISPLAY_ERROR_EVENT = 'displayerror';

/** How long opening a book and showing its first page may take before it counts as failed. */
export const EPUB_OPEN_TIMEOUT_MS = 15000;

/** How long laying out one section to count its screens may take. */
export const COUNT_SECTION_TIMEOUT_MS = 5000;

export const THEME = {
  // A word longer than the page (an address, say) breaks inside it rather than run on under the next page.
  body: { 'font-family': 'serif', color: '#2A2A2A', background: '#F7F5F0', 'overflow-wrap': 'break-word' },
  p: { 'font-family': 'serif', 'line-height': '1.6' },
  '::selection': { background: '#E5E0D8', color: '#000' },
  img: { cursor: 'pointer' },
  // A book's own floor under a block's width (generated manuals give their body 450 px) would run
  // its lines past a narrower page, where the next page hides their ends: a block may be as narrow
  // as the page.
  'body *': { 'min-width': '0 !important' },
  // Code and other preformatted lines wrap at the page's edge, their spaces kept.
  pre: { 'white-space': 'pre-wrap !important' },
  // A section that is only a picture (a cover, a plate) shows it in the middle of its page.
  'body:has(img, svg):not(:has(p, h1, h2, h3, h4, h5, h6, li, dt, dd, td, th, pre, blockquote, figcaption))': {
    display: 'flex',
    'flex-direction': 'column',
    'justify-content': 'center',
    'align-items': 'center',
  },
};

/** The text between a location's start and end, within the section frames. */
export function locationText(rendition: Rendition, location: Location): string {
  const start = rendition.getRange(location.start.cfi);
  const end = rendition.getRange(location.end.cfi);
  if (!start) throw new Error('No range for the location start');
  const range = start.startContainer.ownerDocument?.createRange();
  if (!range) throw new Error('No document for the location');
  range.setStart(start.startContainer, start.startOffset);
  if (end && end.endContainer.ownerDocument === start.startContainer.ownerDocument) {
    range.setEnd(end.endContainer, end.endOffset);
  } else {
    const body = start.startContainer.ownerDocument?.body;
    if (body) range.setEndAfter(body.lastChild ?? body);
  }
  return range.toString();
}

/** How many columns epub.js lays out on one screen (two side by side on a wide page). */
export function columnsPerScreen(rendition: Rendition): number {
  const divisor = (rendition as unknown as { manager?: { layout?: { divisor?: unknown } } }).manager?.layout?.divisor;
  return typeof divisor === 'number' && divisor >= 1 ? divisor : 1;
}

/** The section and its screen that a location shows. */
export function screenOfLocation(rendition: Rendition, location: Location | undefined) {
  const start = location?.start;
  const page = start?.displayed?.page;
  const total = start?.displayed?.total;
  if (!start || typeof start.index !== 'number' || typeof page !== 'number' || typeof total !== 'number') return null;
  const screen = screenOfSection(page, total, columnsPerScreen(rendition));
  if (!screen) return null;
  // epub.js counts the columns of a right-to-left section from its left end: the first screen read is its last.
  const direction = (rendition as unknown as { manager?: { settings?: { direction?: unknown } } }).manager?.settings?.direction;
  return { index: start.index, screens: screen.screens, screen: direction === 'rtl' ? screen.screens - screen.screen + 1 : screen.screen };
}

/**
 * Where the view is now. epub.js updates its reported location a frame after a turn, so right
 * after unseen turns that one can still name the screen turned from.
 */
export function settledLocation(rendition: Rendition): Location | undefined {
  const now = rendition.currentLocation() as unknown as Location | undefined;
  if (!now?.start) return rendition.location as Location | undefined;
  (rendition as unknown as { location: Location }).location = now;
  return now;
}

/**
 * Waits until a section just laid out has its final width: its fonts loaded, and epub.js's own
 * frame-by-frame size check run over it, as it does for the reader's frame before it is read.
 */
export async function settledLayout(rendition: Rendition): Promise<void> {
  const contents = (rendition as unknown as { getContents?: () => { document?: Document }[] }).getContents?.() ?? [];
  const fonts = contents.map((c) => c.document?.fonts?.ready).filter((ready): ready is Promise<FontFaceSet> => !!ready);
  await withTimeout(Promise.all(fonts), COUNT_SECTION_TIMEOUT_MS).catch(() => undefined);
  for (let frame = 0; frame < 3; frame++) await new Promise((resolve) => requestAnimationFrame(resolve));
}

/**
 * epub.js's section frame, given the section's markup only once it has been made safe: this is
 * the last step before the text becomes the frame's srcdoc, so what is judged is exactly what the
 * frame parses, whatever epub.js did to the section before.
 */
export class GuardedSectionView extends IframeView {
  load(contents: string) {
    this.settings.method = 'srcdoc';
    return super.load(safeSectionMarkup(contents));
  }

  // epub.js sizes a section's frame by the width of its text alone, so text that starts right of
  // the frame's edge (a book's own wide left margin) makes the frame narrower than its columns:
  // the last page cannot be reached whole and the pages drift off their columns. The frame must
  // reach the text's right end, measured from the frame's left edge.
  onLoad(event: Event, promise: unknown) {
    super.onLoad(event, promise);
    const contents = this.contents as { textWidth(): number; document: Document; fit?: (width: number, height: number, section: unknown) => void } | undefined;
    if (!contents) return;
    // A fixed-layout page keeps its full size for layout and is scaled down from its top left;
    // but a right-to-left page (the frame's view takes the body's direction) is seen from its
    // right end, so scaled from the left it is drawn off its frame: it is scaled from its right.
    const fit = contents.fit?.bind(contents);
    if (fit) {
      contents.fit = (width, height, section) => {
        fit(width, height, section);
        const body = contents.document?.body;
        if (body && contents.document.defaultView?.getComputedStyle(body).direction === 'rtl') body.style.setProperty('transform-origin', 'top right');
      };
    }
    const measured = contents.textWidth.bind(contents);
    contents.textWidth = () => {
      const width = measured();
      const doc = contents.document;
      if (!doc?.body || doc.defaultView?.getComputedStyle(doc.body).direction === 'rtl') return width;
      const range = doc.createRange();
      range.selectNodeContents(doc.body);
      return Math.max(width, Math.round(range.getBoundingClientRect().right));
    };
  }
}

/** Tells the address of a picture of the book double-clicked in a section's frame. */
export function onPictureDoubleClick(rendition: Rendition, onPicture: (address: string) => void): void {
  rendition.hooks.content.register((contents: Contents) => {
    contents.document.querySelectorAll('img, image').forEach((picture) => {
      (picture as HTMLElement).style.cursor = 'pointer';
      picture.addEventListener('dblclick', (event) => {
        event.preventDefault();
        event.stopPropagation();
        onPicture(pictureAddress(picture));
      });
    });
  });
}

function pictureAddress(element: Element): string {
  if ('currentSrc' in element) {
    const image = element as HTMLImageElement;
    return image.currentSrc || image.src;
  }
  const href = element.getAttribute('href') ?? element.getAttribute('xlink:href') ?? '';
  try {
    return new URL(href, element.ownerDocument.baseURI).href;
  } catch {
    return href;
  }
}

/**
 * The place to keep for a location: the reader's place on it (else its start), the page number
 * shown, and its page in the section at the layout it was shown at.
 */
export function placeOf(location: Location | undefined, page: number, layout: string, readerPlace: string | null = null): EpubPlace | null {
  const start = location?.start;
  if (!start?.cfi) return null;
  const cfi = readerPlace ?? start.cfi;
  const sectionPage = start.displayed?.page;
  return typeof start.href === 'string' && typeof sectionPage === 'number' ? { cfi, page, href: start.href, sectionPage, layout } : { cfi, page };
}

const cfiOrder = new EpubCFI();

/** Whether a place lies on the screen of a location: from its start up to, not including, its end. */
export function screenHolds(location: Location | undefined, cfi: string | null): boolean {
  const start = location?.start?.cfi;
  const end = location?.end?.cfi;
  if (!cfi || !start || !end) return false;
  try {
    return cfiOrder.compare(start, cfi) <= 0 && cfiOrder.compare(cfi, end) < 0;
  } catch {
    return false;
  }
}

/** Settles with the promise, or fails once the time is up. */
export function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return withinTime(promise, ms, 'The book did not open in time');
}

/**
 * Shows a place within the time given. A section that cannot be shown is told only as an event
 * ("displayerror"), and its display then never settles.
 */
export async function displayWithin(shown: Rendition, target: string | number | undefined, ms: number): Promise<void> {
  let onError: (error: unknown) => void = () => undefined;
  const failed = new Promise<never>((_, reject) => {
    onError = reject;
    shown.on(DISPLAY_ERROR_EVENT, onError);
  });
  failed.catch(() => undefined);
  try {
    await withTimeout(Promise.race([shown.display(target as string | undefined), failed]), ms);
  } finally {
    shown.off(DISPLAY_ERROR_EVENT, onError);
  }
}

/** Turns, unseen, to a screen of the section shown (a section shorter than its estimate stops at its end). */
export async function turnToSectionScreen(shown: Rendition, index: number, screen: number, stopped: () => boolean): Promise<void> {
  for (let turns = 0; turns < 5000 && !stopped(); turns++) {
    const now = screenOfLocation(shown, shown.currentLocation() as unknown as Location);
    if (!now || now.index !== index || now.screen === screen) return;
    if (now.screen < screen && now.screen >= now.screens) return;
    await withTimeout(now.screen < screen ? shown.next() : shown.prev(), EPUB_OPEN_TIMEOUT_MS);
  }
}

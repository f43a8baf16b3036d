// Page numbers of an EPUB book: one page per screen at the present layout, so that turning one
// screen moves the number by one. epub.js tells, for the section shown, which screen of it is
// shown and how many it has; every other section's screens are counted by laying it out at the
// same size (or read back from an earlier count at that size) and, until then, estimated from its
// characters. The numbering follows the spine: a section listed twice is numbered at each place.

/** The place of a page: a spine index and the 1-based screen of that section. */
export interface SectionScreen {
  index: number;
  screen: number;
  /** How many screens the section has (counted or estimated). */
  screens: number;
}

/** Characters per screen before any section has been measured: a full screen of plain prose. */
export const DEFAULT_CHARS_PER_SCREEN = 2500;
/** The most screens one section is counted with: a hostile section cannot make numbers run away. */
export const MAX_SECTION_SCREENS = 100_000;

function wholeScreens(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) && value >= 1 ? Math.min(value, MAX_SECTION_SCREENS) : null;
}

function knownChars(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : null;
}

/** Which screen of its section a location shows, from epub.js's page of the section (columns). */
export function screenOfSection(page: number, total: number, columnsPerScreen: number): { screen: number; screens: number } | null {
  if (!Number.isInteger(page) || !Number.isInteger(total) || page < 1 || total < 1) return null;
  const columns = Number.isInteger(columnsPerScreen) && columnsPerScreen > 1 ? columnsPerScreen : 1;
  const screens = Math.max(1, Math.ceil(total / columns));
  return { screen: Math.min(screens, Math.floor((page - 1) / columns) + 1), screens };
}

export class EpubPageNumbers {
  private readonly linear: boolean[];
  private readonly screens: (number | null)[];
  private readonly chars: (number | null)[];

  /** One entry per spine item, in spine order: whether it is in the reading order. */
  constructor(linear: readonly boolean[]) {
    this.linear = [...linear];
    this.screens = linear.map(() => null);
    this.chars = linear.map(() => null);
  }

  get sectionCount(): number {
    return this.linear.length;
  }

  /** Forgets every screen count: the layout has changed. Characters stay. */
  resetScreens(): void {
    this.screens.fill(null);
  }

  /** The screens of a section at the present layout; false when nothing changed. */
  setScreens(index: number, screens: number): boolean {
    const count = wholeScreens(screens);
    if (count === null || !this.has(index) || this.screens[index] === count) return false;
    this.screens[index] = count;
    return true;
  }

  /** The characters of sections (from the book's positions); null keeps what is known. */
  setChars(chars: readonly (number | null | undefined)[]): void {
    chars.forEach((value, index) => {
      const known = knownChars(value);
      if (known !== null && this.has(index)) this.chars[index] = known;
    });
  }

  /** The counts at the present layout, one per spine item (null: not counted). */
  screenCounts(): (number | null)[] {
    return [...this.screens];
  }

  /** Takes counts made earlier at the same layout; false when they do not fit this book. */
  restoreScreens(counts: readonly unknown[]): boolean {
    if (counts.length !== this.linear.length) return false;
    counts.forEach((value, index) => {
      const count = wholeScreens(value);
      if (count !== null) this.screens[index] = count;
    });
    return true;
  }

  /** Whether every section in the reading order has been counted at the present layout. */
  counted(): boolean {
    return this.linear.every((linear, index) => !linear || this.screens[index] !== null);
  }

  /** The linear sections still to count, in spine order. */
  uncounted(): number[] {
    const left: number[] = [];
    this.linear.forEach((linear, index) => {
      if (linear && this.screens[index] === null) left.push(index);
    });
    return left;
  }

  /** Characters per screen, from the counted sections whose characters are known. */
  charsPerScreen(): number {
    let chars = 0;
    let screens = 0;
    this.screens.forEach((count, index) => {
      const known = this.chars[index];
      // A section of one screen may be a title page: it says little about a full screen.
      if (count !== null && count > 1 && known !== null) {
        chars += known;
        screens += count;
      }
    });
    return screens > 0 && chars > 0 ? chars / screens : DEFAULT_CHARS_PER_SCREEN;
  }

  /** The screens of a section: counted, else estimated from its characters, else one. */
  sectionScreens(index: number, perScreen = this.charsPerScreen()): number {
    const count = this.screens[index];
    if (count !== null && count !== undefined) return count;
    const known = this.chars[index];
    return known === null || known === undefined ? 1 : Math.min(MAX_SECTION_SCREENS, Math.max(1, Math.ceil(known / perScreen)));
  }

  /** The number of pages: every section in the reading order. */
  total(): number {
    const perScreen = this.charsPerScreen();
    let total = 0;
    this.linear.forEach((linear, index) => {
      if (linear) total += this.sectionScreens(index, perScreen);
    });
    return Math.max(1, total);
  }

  /** The 0-based page of a screen of a section; a section outside the reading order takes the number of the page it stands before. */
  pageOf(index: number, screen: number): number {
    if (!this.has(index)) return 0;
    const perScreen = this.charsPerScreen();
    let start = 0;
    for (let i = 0; i < index; i++) if (this.linear[i]) start += this.sectionScreens(i, perScreen);
    const within = this.linear[index] ? Math.min(Math.max(1, Math.trunc(screen)), this.sectionScreens(index, perScreen)) - 1 : 0;
    return Math.min(start + within, this.total() - 1);
  }

  /** The section and screen of a 0-based page; pages past the end give the last screen. */
  locate(page: number): SectionScreen | null {
    const perScreen = this.charsPerScreen();
    let left = Math.max(0, Math.trunc(Number.isFinite(page) ? page : 0));
    let last: SectionScreen | null = null;
    for (let index = 0; index < this.linear.length; index++) {
      if (!this.linear[index]) continue;
      const screens = this.sectionScreens(index, perScreen);
      if (left < screens) return { index, screen: left + 1, screens };
      left -= screens;
      last = { index, screen: screens, screens };
    }
    return last;
  }

  private has(index: number): boolean {
    return Number.isInteger(index) && index >= 0 && index < this.linear.length;
  }
}

/**
 * The share of a section's text that one of its screens carries: the text cut into equal runs of
 * characters, each cut moved on to the next white space so that no word is split.
 */
export function screenShareOfText(text: string, screen: number, screens: number): string {
  const count = Math.max(1, Math.trunc(screens));
  const at = Math.min(Math.max(1, Math.trunc(screen)), count);
  const cut = (share: number) => {
    if (share <= 0) return 0;
    if (share >= count) return text.length;
    const rough = Math.floor((text.length * share) / count);
    const space = text.slice(rough).search(/\s/);
    return space === -1 ? text.length : rough + space;
  };
  return text.slice(cut(at - 1), cut(at)).trim();
}

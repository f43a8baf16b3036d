import { describe, expect, it } from 'vitest';

import { DEFAULT_CHARS_PER_SCREEN, EpubPageNumbers, MAX_SECTION_SCREENS, screenOfSection, screenShareOfText } from './epubPages';

describe('screenOfSection', () => {
  it.each([
    // page, total, columns per screen → screen, screens
    [1, 1, 1, { screen: 1, screens: 1 }],
    [3, 5, 1, { screen: 3, screens: 5 }],
    // Two columns a screen: epub.js counts columns, 1 and 2 are the first screen, 3 and 4 the second.
    [1, 8, 2, { screen: 1, screens: 4 }],
    [3, 8, 2, { screen: 2, screens: 4 }],
    [7, 8, 2, { screen: 4, screens: 4 }],
    // A page past the count (a layout in flux) stays on the last screen.
    [9, 8, 2, { screen: 4, screens: 4 }],
    [2, 3, 0, { screen: 2, screens: 3 }],
  ])('page %i of %i at %i columns', (page, total, columns, expected) => {
    expect(screenOfSection(page, total, columns)).toEqual(expected);
  });

  it.each([
    [0, 5],
    [1, 0],
    [1.5, 4],
    [Number.NaN, 4],
  ])('refuses page %s of %s', (page, total) => {
    expect(screenOfSection(page, total, 1)).toBeNull();
  });
});

describe('EpubPageNumbers', () => {
  // A cover, two chapters, a non-linear note and a last chapter.
  const book = () => {
    const numbers = new EpubPageNumbers([true, true, true, false, true]);
    numbers.setChars([0, 10000, 5000, 800, 20000]);
    return numbers;
  };

  it('numbers the counted screens one after the other, in spine order', () => {
    const numbers = book();
    [1, 4, 2, 1, 8].forEach((screens, index) => numbers.setScreens(index, screens));
    expect(numbers.counted()).toBe(true);
    expect(numbers.total()).toBe(15);
    // Every screen turned within and across sections moves the page by exactly one.
    const pages: number[] = [];
    for (const [index, screens] of [
      [0, 1],
      [1, 4],
      [2, 2],
      [4, 8],
    ])
      for (let screen = 1; screen <= screens; screen++) pages.push(numbers.pageOf(index, screen));
    expect(pages).toEqual([...Array(15).keys()]);
    // The non-linear note takes the number of the page it stands before, and adds none.
    expect(numbers.pageOf(3, 1)).toBe(7);
    expect(numbers.locate(7)).toEqual({ index: 4, screen: 1, screens: 8 });
    expect(numbers.locate(5)).toEqual({ index: 2, screen: 1, screens: 2 });
    expect(numbers.locate(0)).toEqual({ index: 0, screen: 1, screens: 1 });
    expect(numbers.locate(999)).toEqual({ index: 4, screen: 8, screens: 8 });
  });

  it('estimates the sections not yet counted from the characters per counted screen', () => {
    const numbers = book();
    expect(numbers.counted()).toBe(false);
    // Before any count: the default characters per screen.
    expect(numbers.sectionScreens(1)).toBe(Math.ceil(10000 / DEFAULT_CHARS_PER_SCREEN));
    numbers.setScreens(0, 1);
    numbers.setScreens(1, 5);
    // 10,000 characters on 5 screens: 2,000 a screen; the one-screen cover is not a measure.
    expect(numbers.charsPerScreen()).toBe(2000);
    expect(numbers.sectionScreens(2)).toBe(3);
    expect(numbers.sectionScreens(4)).toBe(10);
    expect(numbers.total()).toBe(1 + 5 + 3 + 10);
    expect(numbers.uncounted()).toEqual([2, 4]);
    // Within a counted section, the steps are still one.
    expect(numbers.pageOf(1, 2) - numbers.pageOf(1, 1)).toBe(1);
    // Counting a section shifts only what follows it.
    const before = numbers.pageOf(2, 1);
    numbers.setScreens(2, 2);
    expect(numbers.pageOf(2, 1)).toBe(before);
    expect(numbers.pageOf(4, 1)).toBe(8);
  });

  it('a section listed twice in the spine is numbered at each place', () => {
    const numbers = new EpubPageNumbers([true, true, true]);
    // Spine items 0 and 2 are the same file: each place has its own pages.
    [3, 2, 3].forEach((screens, index) => numbers.setScreens(index, screens));
    expect(numbers.pageOf(0, 2)).toBe(1);
    expect(numbers.pageOf(2, 2)).toBe(6);
    expect(numbers.locate(6)).toEqual({ index: 2, screen: 2, screens: 3 });
  });

  it('forgets the counts when the layout changes, keeps what fits on restoring, and bounds what it is told', () => {
    const numbers = book();
    [1, 4, 2, 1, 8].forEach((screens, index) => numbers.setScreens(index, screens));
    const kept = numbers.screenCounts();
    numbers.resetScreens();
    expect(numbers.counted()).toBe(false);
    expect(numbers.restoreScreens(kept)).toBe(true);
    expect(numbers.total()).toBe(15);
    // Counts of another book (another spine length) are not taken.
    expect(new EpubPageNumbers([true]).restoreScreens(kept)).toBe(false);
    // Nonsense counts are ignored, and one section cannot claim more than the bound.
    expect(numbers.setScreens(1, 0)).toBe(false);
    expect(numbers.setScreens(1, 2.5)).toBe(false);
    expect(numbers.setScreens(9, 3)).toBe(false);
    expect(numbers.setScreens(1, 4)).toBe(false);
    numbers.setScreens(4, 1e12);
    expect(numbers.sectionScreens(4)).toBe(MAX_SECTION_SCREENS);
    // An empty book still has one page.
    expect(new EpubPageNumbers([]).total()).toBe(1);
    expect(new EpubPageNumbers([]).locate(3)).toBeNull();
  });
});

describe('screenShareOfText', () => {
  const words = Array.from({ length: 200 }, (_, i) => `word${i}`).join(' ');

  it('cuts a section into whole-word shares that together are its text', () => {
    const shares = [1, 2, 3].map((screen) => screenShareOfText(words, screen, 3));
    expect(shares.join(' ')).toBe(words);
    for (const share of shares) expect(share.length).toBeGreaterThan(words.length / 4);
    expect(shares.every((s) => /^word\d+( word\d+)*$/.test(s))).toBe(true);
  });

  it('keeps the screen within the section', () => {
    expect(screenShareOfText(words, 1, 1)).toBe(words);
    expect(screenShareOfText(words, 9, 2)).toBe(screenShareOfText(words, 2, 2));
    expect(screenShareOfText('', 1, 4)).toBe('');
    // A run without white space is not cut inside.
    expect(screenShareOfText('x'.repeat(50), 1, 2)).toBe('x'.repeat(50));
  });
});

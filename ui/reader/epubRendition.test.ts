import { describe, expect, it } from 'vitest';
import type { Location } from 'epubjs/types/rendition';
import { placeOf, screenHolds } from './epubRendition';

// A screen of section 3 from the 5th character of its first paragraph's text to the 12th of its fourth.
const screen = {
  start: { cfi: 'epubcfi(/6/8!/4/2/1:5)', href: 'ch3.xhtml', displayed: { page: 4, total: 9 } },
  end: { cfi: 'epubcfi(/6/8!/4/8/1:12)' },
} as unknown as Location;

describe("the reader's place on a screen", () => {
  it.each([
    ['the screen start', 'epubcfi(/6/8!/4/2/1:5)', true],
    ['a word further on', 'epubcfi(/6/8!/4/6/1:40)', true],
    ['a word just before the end', 'epubcfi(/6/8!/4/8/1:11)', true],
    ['the screen end (the next screen starts there)', 'epubcfi(/6/8!/4/8/1:12)', false],
    ['a word before the start', 'epubcfi(/6/8!/4/2/1:4)', false],
    ['another section', 'epubcfi(/6/10!/4/2/1:0)', false],
    ['not a place', 'not a cfi', false],
  ])('%s: %s is on it: %s', (_, cfi, expected) => {
    expect(screenHolds(screen, cfi)).toBe(expected);
  });

  it('is not on a screen that is not known', () => {
    expect(screenHolds(undefined, 'epubcfi(/6/8!/4/2/1:5)')).toBe(false);
    expect(screenHolds(screen, null)).toBe(false);
  });

  it('is kept as the place, with the section page and the layout it was counted at', () => {
    expect(placeOf(screen, 12, '564x580', 'epubcfi(/6/8!/4/6/1:40)')).toEqual({
      cfi: 'epubcfi(/6/8!/4/6/1:40)',
      page: 12,
      href: 'ch3.xhtml',
      sectionPage: 4,
      layout: '564x580',
    });
    expect(placeOf(screen, 12, '564x580')?.cfi).toBe('epubcfi(/6/8!/4/2/1:5)');
  });
});

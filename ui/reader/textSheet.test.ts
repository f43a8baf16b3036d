import { describe, expect, it } from 'vitest';
import { fittedSheetScale, textDirection } from './textSheet';

describe('the direction of a text book', () => {
  it.each([
    ['English', 'It was a dark and stormy night.', 'ltr'],
    ['Hebrew after a Latin heading', 'README.he.txt\n=====\nזהו מדריך ההתקנה של המערכת. קראו אותו בעיון לפני שמתחילים.', 'rtl'],
    ['Arabic with Latin names in it', 'يشرح هذا الدليل كيفية تثبيت Debian GNU/Linux على جهازك خطوة بخطوة.', 'rtl'],
    ['Arabic presentation forms', 'ﺍﻟﺴﻼﻡ ﻋﻠﻴﻜﻢ', 'rtl'],
    ['Japanese', '日本語のインストールガイドです。', 'ltr'],
    ['English quoting a Hebrew word', 'The word שלום means peace, and is used as a greeting.', 'ltr'],
    ['no letters at all', '==== 12345 ====', 'ltr'],
    ['empty', '', 'ltr'],
  ])('%s', (_, text, wanted) => {
    expect(textDirection(text)).toBe(wanted);
  });

  it('looks only at the opening of a long text', () => {
    expect(textDirection('אבג '.repeat(4000) + 'abcdefgh '.repeat(100000))).toBe('rtl');
  });
});

describe('the zoom of the text sheet', () => {
  it.each([
    // view width, wanted zoom, drawn zoom
    [1440, 1.75, 1.75],
    [1024, 1.75, (1024 - 32) / 768],
    [1024, 1.25, 1.25],
    [600, 1.75, (600 - 32) / 600],
    [0, 1.75, 1.75],
  ])('in a view %i px wide, %f is drawn at %f', (width, wanted, drawn) => {
    const scale = fittedSheetScale(wanted, width);
    expect(scale).toBeCloseTo(drawn, 6);
    if (width > 0) expect(Math.min(768, width) * scale).toBeLessThanOrEqual(width - 32 + 1e-9);
  });
});

import { rewriteCss } from './epubCss';

describe('style sheets', () => {
  const none = () => Promise.resolve(null);
  it.each([
    ['p { -epub-text-align-last: center }', 'p { text-align-last: center }'],
    ['p{-epub-text-combine-horizontal:all;}', 'p{text-combine-upright:all;}'],
    ['p{-epub-text-combine: horizontal}', 'p{text-combine-upright: all}'],
    [
      'p { -epub-text-emphasis-position: over right; -epub-text-emphasis-style: filled sesame }',
      'p { text-emphasis-position: over right; text-emphasis-style: filled sesame }',
    ],
    ['p{-epub-text-transform:-epub-fullwidth}', 'p{text-transform:full-width}'],
    ['html{-epub-writing-mode:vertical-rl} p{-epub-hyphens:auto}', 'html{writing-mode:vertical-rl} p{hyphens:auto}'],
    ['p{-epub-text-orientation:sideways-right}', 'p{text-orientation:sideways}'],
    ['/* -epub-hyphens: auto */ p::after { content: "-epub-hyphens: auto" }', '/* -epub-hyphens: auto */ p::after { content: "-epub-hyphens: auto" }'],
  ])('%s', async (css, expected) => {
    expect(await rewriteCss(css, none, none)).toBe(expected);
  });

  it('rewrites every address and import, and drops those not in the book', async () => {
    const address = (reference: string) => Promise.resolve(reference.includes('gone') ? null : `blob:${reference}`);
    const imported = (reference: string) => Promise.resolve(`blob:sheet-${reference}`);
    const css = `@import "base.css"; @font-face { src: url('f.otf') } p { background: url(a.png) } q { background: url( "gone.png" ) } svg { fill: url(#g) }`;
    expect(await rewriteCss(css, address, imported)).toBe(
      '@import url("blob:sheet-base.css"); @font-face { src: url("blob:f.otf") } p { background: url("blob:a.png") } q { background: url("") } svg { fill: url(#g) }',
    );
  });
});

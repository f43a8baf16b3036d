// EPUB books as other tools make them, read in the real program: SVG and picture sections, manifest
// fallbacks, a section that cannot be shown, a missing manifest file, root and over-climbing
// addresses, obfuscated fonts, prefixed styles and hyphenation, right-to-left books (declared, by
// language, fixed layout) and a document that the spine names twice.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickButtonWithText, clickCard, programRunner, signIn, waitForCards } from './appFlows.mjs';
import {
  PICTURE_SIZES,
  UNSHOWN,
  writeAddressBook,
  writeEmptySpineBook,
  writeFixedRtlBook,
  writeFontBook,
  writePictureBook,
  writeRepeatedBook,
  writeRtlBook,
} from './epubWorldBooks.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const NEXT = '[data-testid="reader-toolbar"] button[title="Next Page"]';
const PREV = '[data-testid="reader-toolbar"] button[title="Previous Page"]';

// What the book shows: the words, pictures and SVG drawings that lie inside the rendition's
// visible area, the page box, and the alert of a book that cannot be shown.
const SHOWN = `
  const view = document.querySelector('[data-testid="epub-view"]');
  if (!view) return null;
  const alert = view.querySelector('[role="alert"]');
  const container = view.querySelector('.epub-container');
  const box = document.querySelector('input[aria-label="Page number"]');
  const result = { alert: alert ? alert.textContent : null, words: '', marks: [], pictures: [], drawings: [], box: box ? box.value : null, dir: container ? container.dir : null };
  if (!container) return result;
  for (let el = container; el; el = el.parentElement) {
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return result;
  }
  const area = container.getBoundingClientRect();
  const inside = (at, r) => {
    const x = at.left + r.left + r.width / 2;
    const y = at.top + r.top + r.height / 2;
    return r.width > 0 && r.height > 0 && x > area.left && x < area.right && y > area.top && y < area.bottom;
  };
  const words = [];
  const marks = [];
  for (const frame of container.querySelectorAll('iframe')) {
    const doc = frame.contentDocument;
    if (!doc || !doc.body || getComputedStyle(frame).visibility === 'hidden') continue;
    const at = frame.getBoundingClientRect();
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    const range = doc.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const re = /\\S+/g;
      let m;
      while ((m = re.exec(node.data))) {
        if (words.length >= 12 && !/^\\d+\\.\\d+\\.$/.test(m[0])) continue;
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        if (!inside(at, range.getBoundingClientRect())) continue;
        if (words.length < 12) words.push(m[0]);
        if (/^\\d+\\.\\d+\\.$/.test(m[0])) marks.push(m[0]);
      }
    }
    for (const img of doc.querySelectorAll('img')) if (inside(at, img.getBoundingClientRect())) result.pictures.push(img.naturalWidth + 'x' + img.naturalHeight);
    for (const svg of doc.querySelectorAll('svg')) {
      const r = svg.getBoundingClientRect();
      if (inside(at, r)) result.drawings.push(Math.round(r.width) + 'x' + Math.round(r.height));
    }
  }
  result.words = words.join(' ');
  result.marks = marks;
  return result;`;

// Runs a function on the first section document (of the frames) that holds the element of the id.
const inSection = (body) => `
  for (const frame of document.querySelectorAll('[data-testid="epub-view"] iframe')) {
    const doc = frame.contentDocument;
    if (!doc || !doc.getElementById(arguments[0])) continue;
    const win = frame.contentWindow;
    const el = (id) => doc.getElementById(id);
    ${body}
  }
  return null;`;

describe('EPUB books from other tools', () => {
  const dataHome = freshDataHome('epub-world');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const shown = () => js(SHOWN);
  const files = {};

  before(async () => {
    await controlServices('reset');
    const dir = join(dataHome, 'books');
    mkdirSync(dir, { recursive: true });
    const writers = {
      plates: ['plates.epub', writePictureBook],
      nothing: ['nothing.epub', writeEmptySpineBook],
      addresses: ['addresses.epub', writeAddressBook],
      faces: ['faces.epub', writeFontBook],
      rtl: ['rtl.epub', (f) => writeRtlBook(f)],
      arabic: ['arabic.epub', (f) => writeRtlBook(f, { byLanguage: true })],
      fixed: ['fixed rtl.epub', writeFixedRtlBook],
      twice: ['twice.epub', writeRepeatedBook],
    };
    for (const [key, [name, write]] of Object.entries(writers)) {
      files[key] = join(dir, name);
      await write(files[key]);
    }
    // A book cut short, as a download that stopped.
    files.cut = join(dir, 'cut.epub');
    const whole = readFileSync(files.plates);
    writeFileSync(files.cut, whole.subarray(0, Math.floor(whole.length / 2)));
    await program.start();
    await signIn(session(), demo);
    await addBooks(session(), Object.values(files));
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), Object.keys(files).length);
  });
  after(async () => {
    writeFileSync(join(artifacts, 'epub-world-program.log'), program.program?.driver?.log?.() ?? '');
    await program.stop();
  });

  const open = async (key) => {
    if (await js('return !!document.querySelector(arguments[0]);', READER)) {
      await clickButtonWithText(session(), 'BACK TO LIBRARY');
      await session().waitFor(LIBRARY, 20000);
    }
    await clickCard(session(), files[key].split('/').pop());
    await session().waitFor(READER, 20000);
  };
  const waitShown = async (check, what, ms = 15000) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const now = await shown();
      if (now && check(now)) return now;
      assert.ok(Date.now() < deadline, `${what} (now ${JSON.stringify(now)})`);
      await sleep(50);
    }
  };
  const press = async (selector) => session().click(await session().find(selector));
  const shot = (name) => session().screenshot(join(artifacts, `epub-world-${name}.png`));

  test('an SVG section is drawn as a page; picture and foreign sections get their fallback, their picture or a page that says so; the book reads on', async () => {
    await open('plates');
    let now = await waitShown((s) => s.drawings.length > 0 || s.alert, 'the SVG plate is drawn', 5000);
    assert.equal(now.alert, null);
    const [width, height] = now.drawings[0].split('x').map(Number);
    assert.ok(width > 200 && height > 200, `the plate fills the page (${now.drawings[0]})`);
    await shot('svg-plate');
    const steps = [
      [(s) => s.words.includes('Fallback page words'), 'a picture with a fallback shows its fallback document'],
      [(s) => s.pictures.includes('120x200'), 'a picture without a fallback shows on a page of its own'],
      [(s) => s.words === UNSHOWN, 'a foreign section says that it cannot be shown'],
      [(s) => s.words.includes('Last words of the plates'), 'the book reads on past it'],
    ];
    for (const [check, what] of steps) {
      await press(NEXT);
      await waitShown(check, what, 5000);
    }
    // And back again, past the same pages.
    await press(PREV);
    await waitShown((s) => s.words === UNSHOWN, 'back to the page that says so', 5000);
  });

  // The failure is told as soon as it is known, not when the opening's time-out (15 s) runs out;
  // the figure is printed, and the bound leaves room for a loaded machine.
  test('a book that cannot be shown says so at once, not at the time-out', async () => {
    for (const key of ['nothing', 'cut']) {
      await open(key);
      const shownAt = Date.now();
      const now = await waitShown((s) => s.alert, `${key}: the failure is shown`, 10000);
      const took = Date.now() - shownAt;
      console.log(`${key}: the failure was said ${took} ms after the reading screen showed`);
      assert.match(now.alert, /could not be opened/);
      assert.ok(took < 5000, `${key}: said after ${took} ms`);
    }
  });

  test('each picture is the file it names, a missing one shows as missing, and nothing outside the book is read', async () => {
    await open('addresses');
    await waitShown((s) => s.words.includes('Addressed pictures'), 'the chapter is shown');
    const sizes = await session().waitUntil(
      inSection(`
        const imgs = [...doc.querySelectorAll('img')];
        if (!imgs.every((i) => i.complete)) return null;
        const size = (id) => el(id).naturalWidth + 'x' + el(id).naturalHeight;
        return { first: size('first'), gone: size('gone'), second: size('second'), root: size('root'), climb: size('climb'), outside: size('outside'),
          goneSrc: el('gone').getAttribute('src'), outsideSrc: el('outside').getAttribute('src'),
          sheet: win.getComputedStyle(el('sheet-box')).backgroundImage };`),
      10000,
      'first',
    );
    const size = ([w, h]) => `${w}x${h}`;
    assert.equal(sizes.first, size(PICTURE_SIZES.first));
    assert.equal(sizes.second, size(PICTURE_SIZES.second), 'the picture after a missing one is its own');
    assert.equal(sizes.gone, '0x0');
    assert.equal(sizes.goneSrc, null);
    assert.equal(sizes.root, size(PICTURE_SIZES.root), 'root-relative address');
    assert.equal(sizes.climb, size(PICTURE_SIZES.root), 'over-climbing address');
    assert.equal(sizes.outside, '0x0');
    assert.equal(sizes.outsideSrc, null);
    assert.match(sizes.sheet, /^url\("?blob:/, 'the style sheet addresses its picture');
    await shot('addresses');
  });

  test('obfuscated fonts of both kinds are the book’s faces; prefixed styles and hyphenation are drawn', async () => {
    await open('faces');
    await waitShown((s) => s.words.includes('Faces'), 'the faces page is shown');
    const found = await session().waitUntil(
      inSection(`
        if (doc.fonts.status !== 'loaded') return null;
        const width = (id) => el(id).getBoundingClientRect().width;
        const lines = (id) => { const r = doc.createRange(); r.selectNodeContents(el(id)); return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size; };
        const style = (id, name) => win.getComputedStyle(el(id)).getPropertyValue(name);
        return {
          one: [width('one-narrow'), width('one-wide')], two: [width('two-narrow'), width('two-wide')],
          hyphenated: lines('hyphenated'), manual: lines('manual'), hyphens: style('hyphenated', 'hyphens') || style('hyphenated', '-webkit-hyphens'),
          alignLast: style('align-last', 'text-align-last'), combine: style('combine', 'text-combine-upright') || style('combine', '-webkit-text-combine'),
          emphasis: style('emphasis', 'text-emphasis-position') || style('emphasis', '-webkit-text-emphasis-position'),
          emphasisStyle: style('emphasis', 'text-emphasis-style') || style('emphasis', '-webkit-text-emphasis-style'),
          transform: style('fullwidth', 'text-transform'), writing: style('vertical', 'writing-mode'),
        };`),
      10000,
      'one-narrow',
    );
    for (const face of ['one', 'two']) {
      const [narrow, wide] = found[face];
      assert.ok(Math.abs(narrow - wide) < 1, `face ${face} is the book's monospaced face (${narrow} vs ${wide})`);
    }
    assert.equal(found.hyphens, 'auto');
    assert.ok(found.hyphenated > found.manual, `hyphens: auto breaks words (${found.hyphenated} lines against ${found.manual})`);
    assert.equal(found.alignLast, 'center');
    assert.equal(found.combine, 'all');
    assert.match(found.emphasis, /under/);
    assert.match(found.emphasisStyle, /sesame/);
    assert.equal(found.transform, 'full-width');
    assert.equal(found.writing, 'vertical-rl');
    await shot('faces');
  });

  test('right-to-left books page right to left: Next, the toolbar and the paging zones follow the book', async () => {
    for (const key of ['rtl', 'arabic']) {
      await open(key);
      let now = await waitShown((s) => s.marks.includes('1.1.') || s.alert, `${key}: the first page is shown`);
      assert.equal(now.alert, null);
      assert.equal(now.dir, 'rtl', `${key}: epub.js lays the book out right to left`);
      const zones = await js(
        `return [...document.querySelectorAll('[data-testid="reader-view"] [title$="Page"]')].filter((z) => !z.closest('[data-testid="reader-toolbar"]')).map((z) => [z.title, Math.round(z.getBoundingClientRect().left)]).sort((a, b) => a[1] - b[1]).map((z) => z[0]);`,
      );
      assert.deepEqual(zones, ['Next Page', 'Previous Page'], `${key}: the left zone turns forward`);
      const toolbar = await js(
        `return [...document.querySelectorAll('[data-testid="reader-toolbar"] button[title$="Page"]')].sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left).map((b) => b.title);`,
      );
      assert.deepEqual(toolbar, ['Next Page', 'Previous Page'], `${key}: the left button turns forward`);
      // The first paragraph mark on the page (chapter one's paragraphs are 1.1. to 1.12.).
      const mark = (s) => Math.min(...s.marks.map((m) => Number(m.split('.')[1])));
      const first = mark(now);
      await press(NEXT);
      now = await waitShown((s) => mark(s) > first, `${key}: Next shows later words`, 5000);
      const second = mark(now);
      await js(`[...document.querySelectorAll('[title="Next Page"]')].find((z) => !z.closest('[data-testid="reader-toolbar"]')).click(); return 1;`);
      await waitShown((s) => mark(s) > second, `${key}: the left zone turns forward`, 5000);
      await js(`[...document.querySelectorAll('[title="Previous Page"]')].find((z) => !z.closest('[data-testid="reader-toolbar"]')).click(); return 1;`);
      await waitShown((s) => mark(s) === second, `${key}: the right zone turns back`, 5000);
      await shot(`rtl-${key}`);
    }
  });

  test('a fixed-layout right-to-left page is drawn inside its frame', async () => {
    await open('fixed');
    const now = await waitShown((s) => s.words.includes('עמוד') || s.alert, 'the page words are shown', 10000);
    assert.equal(now.alert, null);
    const cover = await js(`
      const container = document.querySelector('[data-testid="epub-view"] .epub-container');
      const area = container.getBoundingClientRect();
      for (const frame of container.querySelectorAll('iframe')) {
        const panel = frame.contentDocument && frame.contentDocument.getElementById('panel');
        if (!panel) continue;
        const at = frame.getBoundingClientRect();
        const r = panel.getBoundingClientRect();
        const w = Math.max(0, Math.min(area.right, at.left + r.right) - Math.max(area.left, at.left + r.left));
        const h = Math.max(0, Math.min(area.bottom, at.top + r.bottom) - Math.max(area.top, at.top + r.top));
        const doc = frame.contentDocument;
        const cs = (e) => getComputedStyle(e);
        return { shown: w * h, frame: Math.min(at.width, area.width) * Math.min(at.height, area.height),
          debug: { html: cs(doc.documentElement).direction, body: cs(doc.body).direction, origin: cs(doc.body).transformOrigin, transform: cs(doc.body).transform,
            bodyRect: JSON.stringify(doc.body.getBoundingClientRect()), frameRect: JSON.stringify(at), htmlW: doc.documentElement.clientWidth } };
      }
      return null;`);
    await shot('fixed-rtl');
    assert.ok(cover && cover.shown > 0.5 * cover.frame, `the page covers its frame (${JSON.stringify(cover)})`);
  });

  test('a document the spine names twice: each place has its own page number and a link lands on the nearest copy', async () => {
    await open('twice');
    await waitShown((s) => s.words.includes('chapter one') && s.box !== null, 'chapter one');
    // The positions are known once the box has a total.
    await session().waitUntil('return document.querySelector(\'[data-testid="page-total"]\')?.textContent !== "/ 1";', 15000);
    const pages = [];
    for (let i = 0; i < 4; i++) {
      const now = await shown();
      pages.push([now.words.split(' ').slice(0, 3).join(' '), now.box]);
      if (i < 3) {
        await press(NEXT);
        await waitShown((s) => s.words !== now.words && s.box !== now.box, `page ${i + 2}`, 5000);
      }
    }
    assert.deepEqual(
      pages.map(([words]) => words),
      ['One Words of', 'Notes Note one', 'Two Words of', 'Notes Note one'],
    );
    const boxes = pages.map(([, box]) => Number(box));
    assert.ok(boxes[1] < boxes[2] && boxes[2] < boxes[3], `each place has its own number (${boxes})`);
    // From chapter two, its link to the notes lands on the copy after it.
    await press(PREV);
    await waitShown((s) => s.words.includes('chapter two'), 'back to chapter two', 5000);
    await js(inSection("el('to-notes').click(); return 1;"), 'to-notes');
    const landed = await waitShown((s) => s.words.startsWith('Notes') && s.box !== String(boxes[2]), 'the link lands on the notes', 5000);
    assert.equal(landed.box, String(boxes[3]), 'the link lands on the copy after chapter two');
  });
});

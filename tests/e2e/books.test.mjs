// Books that are hard to open, in the real program: damaged and empty EPUBs, a password-protected
// PDF, an EPUB read page by page and reopened where it was left, a text book whose lines and
// spaces matter, and a Japanese title drawn with a font that has its characters.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { addBooks, clickButtonWithText, clickCard, programRunner, signIn, waitForAnimations, waitForCards } from './appFlows.mjs';
import { linedTextBody, longEpubChapters, writeEpub, writePdf } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome } from './harness.mjs';

const run = promisify(execFile);
const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const PASSWORD = 'lantern-key';
const JAPANESE_TITLE = '夜の図書館.txt';

describe('hard books', () => {
  const dataHome = freshDataHome('books');
  const program = programRunner(dataHome);
  const ids = {};

  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, timeout = 15000, ...args) => session().waitUntil(script, timeout, ...args);
  const shot = async (name) => {
    await waitForAnimations(session());
    await js('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
    await session().screenshot(join(artifacts, `books-${name}.png`));
  };
  const stored = async (id) => {
    const library = await session().invoke('get_library', {});
    const book = library.value.find((b) => b.id === id);
    return [book.current_page, book.total_pages];
  };
  const openCard = async (title) => {
    if (await js('return !!document.querySelector(arguments[0]);', READER)) await backToLibrary();
    await session().waitFor(LIBRARY);
    await clickCard(session(), title);
    await session().waitFor(READER);
    await waitForAnimations(session());
  };
  const backToLibrary = async () => {
    await clickButtonWithText(session(), 'BACK TO LIBRARY');
    await session().waitFor(LIBRARY);
    // The closing saves and the library's reload answer before anything else is asked.
    await new Promise((r) => setTimeout(r, 500));
  };
  const pageBox = () => js('return document.querySelector(\'input[aria-label="Page number"]\')?.value ?? null;');
  const pageTotal = () => js('return document.querySelector(\'[data-testid="page-total"]\')?.textContent ?? null;');

  before(async () => {
    await controlServices('reset');
    const dir = join(dataHome, 'books');
    const whole = join(dir, 'whole.epub');
    const files = {
      truncated: join(dir, 'cut short.epub'),
      empty: join(dir, 'empty.epub'),
      long: join(dir, 'harbour ledger.epub'),
      locked: join(dir, 'locked.pdf'),
      lined: join(dir, 'ledger lines.txt'),
      japanese: join(dir, JAPANESE_TITLE),
      cutPicture: join(dir, 'cut short.jpg'),
    };
    await run('mkdir', ['-p', dir]);
    await writeEpub(whole, longEpubChapters());
    const bytes = readFileSync(whole);
    writeFileSync(files.truncated, bytes.subarray(0, Math.floor(bytes.length / 2)));
    writeFileSync(files.empty, '');
    await writeEpub(files.long, longEpubChapters());
    const plain = join(dir, 'plain.pdf');
    await writePdf(plain, { pages: 3 });
    await run('qpdf', ['--encrypt', PASSWORD, 'owner-key', '256', '--', plain, files.locked]);
    writeFileSync(files.lined, linedTextBody);
    writeFileSync(files.japanese, '夜の図書館で、灯りは静かに燃えていた。\n');
    const picture = join(dir, 'whole.jpg');
    await run('convert', ['-size', '600x800', 'gradient:#C5A065-#1A1816', '-quality', '90', picture]);
    const pictureBytes = readFileSync(picture);
    writeFileSync(files.cutPicture, pictureBytes.subarray(0, Math.floor(pictureBytes.length * 0.6)));
    await program.start();
    await signIn(session(), demo);
    const added = await addBooks(session(), Object.values(files));
    Object.keys(files).forEach((key, i) => (ids[key] = added[i].id));
    await session().invoke('update_progress', { id: ids.truncated, currentPage: 3, totalPages: 9 });
    await session().invoke('update_progress', { id: ids.empty, currentPage: 0, totalPages: 0 });
    await session().invoke('update_progress', { id: ids.locked, currentPage: 1, totalPages: 3 });
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), Object.keys(files).length);
  });
  // The program's own output is kept with the screenshots, for a run that ends in a crash.
  after(async () => {
    writeFileSync(join(artifacts, 'books-program.log'), program.program?.driver?.log?.() ?? '');
    await program.stop();
  });

  test('a damaged or empty EPUB says so within seconds, Back to Library works, and its stored position stays', async () => {
    for (const [title, id, before] of [
      ['cut short.epub', ids.truncated, [3, 9]],
      ['empty.epub', ids.empty, [0, 0]],
    ]) {
      const started = Date.now();
      await openCard(title);
      const alert = await waitJs('return document.querySelector(\'[data-testid="epub-view"] [role="alert"]\')?.textContent ?? null;', 8000);
      assert.match(alert, /could not be opened/);
      assert.ok(Date.now() - started < 8000, `${title}: failure shown after ${Date.now() - started} ms`);
      if (title === 'cut short.epub') await shot('epub-damaged');
      // Past the first save's time: nothing may be written over the stored position.
      await new Promise((r) => setTimeout(r, 1500));
      await backToLibrary();
      assert.deepEqual(await stored(id), before, title);
    }
  });

  test('a JPEG cut short says that the picture could not be shown, and Back to Library works', async () => {
    await openCard('cut short.jpg');
    const alert = await waitJs('return document.querySelector(\'[data-testid="manga-view"] [role="alert"]\')?.textContent ?? null;', 8000);
    assert.match(alert, /picture could not be shown/);
    await shot('picture-damaged');
    await backToLibrary();
  });

  test('a password-protected PDF asks for its password, asks again after a wrong one, and opens with the right one', async () => {
    const field = 'input#pdf-password-field';
    const send = async (password) => {
      const input = await session().waitFor(field);
      await session().clear(input);
      await session().type(input, password);
      await session().click(await session().find('[data-testid="pdf-password"] button[type="submit"]'));
    };
    await openCard('locked.pdf');
    await session().waitFor('[data-testid="pdf-password"]');
    await shot('pdf-password');
    // Typing an "m" in the field does not switch the lens on.
    await send('mistaken');
    await waitJs('return document.querySelector(\'[data-testid="pdf-password"] [role="alert"]\')?.textContent.includes("not correct");');
    assert.equal(await js('return !!document.querySelector(".magnifier-lens");'), false);
    await shot('pdf-password-wrong');
    await send(PASSWORD);
    await waitJs(`const canvas = document.querySelector('[data-testid="pdf-view"] canvas');
      const layer = document.querySelector('[data-testid="pdf-view"] .textLayer');
      return !!(canvas && canvas.width > 0 && layer && layer.textContent.includes('Page 2 text'));`);
    assert.equal(await pageTotal(), '/ 3');
    assert.equal(await js('return document.body.innerHTML.includes(arguments[0]);', PASSWORD), false);
    await backToLibrary();

    // Cancelling: the screen says the book is protected, and nothing is saved over its position.
    await session().invoke('update_progress', { id: ids.locked, currentPage: 1, totalPages: 3 });
    await openCard('locked.pdf');
    await session().waitFor('[data-testid="pdf-password"]');
    await clickButtonWithText(session(), 'Cancel', '[data-testid="pdf-password"] button');
    const alert = await waitJs('return document.querySelector(\'[data-testid="pdf-view"] [role="alert"]\')?.textContent ?? null;');
    assert.equal(alert, 'This PDF is password-protected.');
    await new Promise((r) => setTimeout(r, 1500));
    await backToLibrary();
    assert.deepEqual(await stored(ids.locked), [1, 3]);
  });

  test('an EPUB keeps its place: ten pages on, closed, reopened and after a restart it shows the same text', async () => {
    const title = 'harbour ledger.epub';
    // The marks of the paragraphs that begin on the page shown (inside the view's box).
    const shownMarks = () =>
      js(`const box = document.querySelector('[data-testid="epub-view"] > div:last-child').getBoundingClientRect();
        const marks = [];
        for (const frame of document.querySelectorAll('[data-testid="epub-view"] iframe')) {
          const at = frame.getBoundingClientRect();
          for (const p of frame.contentDocument?.querySelectorAll('p') ?? []) {
            const r = p.getClientRects()[0];
            if (!r) continue;
            const left = at.left + r.left;
            if (left >= box.left - 1 && left < box.right - 10 && r.width > 0) marks.push(p.textContent.match(/^Mark [0-9.]+/)?.[0]);
          }
        }
        return marks.filter(Boolean);`);
    const waitForPositions = () =>
      waitJs('const t = document.querySelector(\'[data-testid="page-total"]\')?.textContent; return t && Number(t.slice(2)) > 20 ? t : null;', 30000);

    await openCard(title);
    await waitJs('return document.querySelector(\'[data-testid="epub-view"] iframe\')?.contentDocument?.body?.innerText.includes("Mark 1.1.");');
    const total = await waitForPositions();
    assert.equal(await pageBox(), '1');
    let previous = JSON.stringify(await shownMarks());
    const boxes = [];
    for (let turn = 0; turn < 10; turn++) {
      await session().click(await session().find('[data-testid="reader-toolbar"] button[title="Next Page"]'));
      const marks = await session().waitUntil(
        `return new Promise((resolve) => setTimeout(resolve, 50)).then(() => {
          const box = document.querySelector('[data-testid="epub-view"] > div:last-child').getBoundingClientRect();
          const marks = [];
          for (const frame of document.querySelectorAll('[data-testid="epub-view"] iframe')) {
            const at = frame.getBoundingClientRect();
            for (const p of frame.contentDocument?.querySelectorAll('p') ?? []) {
              const r = p.getClientRects()[0];
              if (!r) continue;
              const left = at.left + r.left;
              if (left >= box.left - 1 && left < box.right - 10 && r.width > 0) marks.push(p.textContent.match(/^Mark [0-9.]+/)?.[0]);
            }
          }
          const now = JSON.stringify(marks.filter(Boolean));
          return now !== arguments[0] && marks.length > 0 ? now : null;
        });`,
        15000,
        previous,
      );
      previous = marks;
      boxes.push(Number(await pageBox()));
    }
    // The page box moves forward with the pages.
    assert.ok(boxes.every((n, i) => i === 0 || n >= boxes[i - 1]) && boxes[9] > boxes[0], `page box ${boxes}`);
    const left = JSON.parse(previous);
    // The page box follows the last turn once its position has been worked out.
    let page = await pageBox();
    for (let same = 0; same < 3;) {
      await new Promise((r) => setTimeout(r, 200));
      const now = await pageBox();
      same = now === page ? same + 1 : 0;
      page = now;
    }
    await shot('epub-ten-pages');
    await new Promise((r) => setTimeout(r, 1500));
    await backToLibrary();
    assert.deepEqual(await stored(ids.long), [Number(page) - 1, Number(total.slice(2))]);

    const landsOnSameText = async () => {
      await openCard(title);
      await waitForPositions();
      await waitJs('return document.querySelector(\'input[aria-label="Page number"]\')?.value === arguments[0];', 30000, page);
      await waitJs(
        `const box = document.querySelector('[data-testid="epub-view"] > div:last-child').getBoundingClientRect();
         for (const frame of document.querySelectorAll('[data-testid="epub-view"] iframe')) {
           const at = frame.getBoundingClientRect();
           for (const p of frame.contentDocument?.querySelectorAll('p') ?? []) {
             const r = p.getClientRects()[0];
             if (r && p.textContent.startsWith(arguments[0] + ' ') && at.left + r.left >= box.left - 1 && at.left + r.left < box.right - 10) return true;
           }
         }
         return false;`,
        15000,
        left[0],
      );
    };
    await landsOnSameText();
    await backToLibrary();
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await landsOnSameText();
    await shot('epub-reopened');
    await backToLibrary();
  });

  test('a text book keeps its lines, spaces and blank lines, and wraps long lines inside the sheet', async () => {
    await openCard('ledger lines.txt');
    const body = await session().waitFor('[data-testid="text-body"]');
    assert.ok(body);
    const shown = await js('return document.querySelector(\'[data-testid="text-body"]\').innerText;');
    assert.equal(shown, linedTextBody);
    // Every line box of the text lies inside the sheet's padding box; the sheet never scrolls sideways.
    const fit = await js(`const sheet = document.querySelector('[data-testid="text-view"] article');
      const body = document.querySelector('[data-testid="text-body"]');
      const range = document.createRange();
      range.selectNodeContents(body);
      const s = sheet.getBoundingClientRect();
      const rects = [...range.getClientRects()];
      return { inside: rects.every((r) => r.left >= s.left - 0.5 && r.right <= s.right + 0.5), lines: rects.length,
        scroll: sheet.scrollWidth <= sheet.clientWidth };`);
    // More line boxes than lines: the long lines wrapped.
    assert.deepEqual({ ...fit, lines: fit.lines > linedTextBody.split('\n').length }, { inside: true, lines: true, scroll: true });
    await shot('text-lines');
    await js('const v = document.querySelector(\'[data-testid="text-view"]\'); v.scrollTop = v.scrollHeight; return 1;');
    await shot('text-lines-end');
    await backToLibrary();
  });

  test('a Japanese title is drawn with a font that has its characters', async () => {
    if (await js('return !!document.querySelector(arguments[0]);', READER)) await backToLibrary();
    await session().waitFor(LIBRARY);
    const result = await js(
      `const heading = [...document.querySelectorAll('[data-testid="book-card"] h3')].find((h) => h.textContent === arguments[0]);
      const style = getComputedStyle(heading);
      const draw = (font) => {
        const canvas = document.createElement('canvas');
        canvas.width = 400; canvas.height = 80;
        const c = canvas.getContext('2d');
        // On the alphabetic baseline, so that the first family's metrics do not move the glyphs.
        c.font = font; c.fillStyle = '#000'; c.textBaseline = 'alphabetic';
        c.fillText(arguments[0].replace('.txt', ''), 4, 56);
        return c.getImageData(0, 0, canvas.width, canvas.height).data;
      };
      const distance = (a, b) => {
        let sum = 0;
        for (let i = 3; i < a.length; i += 4) sum += Math.abs(a[i] - b[i]);
        return sum;
      };
      // The heading's own weight (headings are set semi-bold), so that only the family differs.
      const own = draw(style.fontWeight + ' 40px ' + style.fontFamily);
      const serifCjk = draw(style.fontWeight + ' 40px "Noto Serif CJK JP"');
      const sansCjk = draw(style.fontWeight + ' 40px "Noto Sans CJK JP"');
      return { family: style.fontFamily, check: document.fonts.check('16px "Noto Serif CJK JP"', arguments[0]),
        // The heading's drawing is (nearly) the serif CJK face's and far from the sans one's.
        ownIsSerifCjk: distance(own, serifCjk) * 10 < distance(own, sansCjk), cjkFacesDiffer: distance(serifCjk, sansCjk) > 0,
        distances: [distance(own, serifCjk), distance(own, sansCjk)] };`,
      JAPANESE_TITLE,
    );
    await js(
      `[...document.querySelectorAll('[data-testid="book-card"] h3')].find((h) => h.textContent === arguments[0]).scrollIntoView(); return 1;`,
      JAPANESE_TITLE,
    );
    await shot('japanese-title');
    assert.match(result.family, /Noto Serif CJK JP/);
    assert.deepEqual(
      { check: result.check, ownIsSerifCjk: result.ownIsSerifCjk, cjkFacesDiffer: result.cjkFacesDiffer },
      { check: true, ownIsSerifCjk: true, cjkFacesDiffer: true },
      `distances to the serif and sans CJK drawings: ${result.distances}`,
    );
  });
});

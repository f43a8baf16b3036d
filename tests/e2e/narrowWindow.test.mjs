// The reading screen in the smallest window the program allows (1024×700): a text book's sheet
// fits the window with every line whole, a landscape PDF page can be scrolled to each of its
// edges, and Hebrew and Arabic text books read right to left in the English and Arabic interface.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  addBooks,
  clickButtonWithText,
  clickCard,
  openPreferences,
  programRunner,
  signIn,
  waitForAnimations,
  waitForCards,
  waitForFullscreen,
} from './appFlows.mjs';
import { writePdf } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep, x11 } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';

const RULE = '='.repeat(120);
const books = {
  // A long unbroken title line in Japanese, a rule wider than the sheet, then prose.
  'install-ja.txt': `${'日本語のインストールガイドです。'.repeat(5)}ここまで\n${RULE}\n${'この文書はシステムの導入方法を説明します。'.repeat(20)}\n`,
  // Hebrew whose first strong letters (the file name in the title) are Latin.
  'readme-he.txt': `README\n${RULE}\n${'זהו מדריך ההתקנה של המערכת. קראו אותו בעיון לפני שמתחילים. '.repeat(12)}\n`,
  'readme-ar.txt': `${'يشرح هذا الدليل كيفية تثبيت النظام على جهازك خطوة بخطوة. '.repeat(12)}\n${RULE}\n`,
};
const LANDSCAPE = 'landscape.pdf';

describe('the reading screen at 1024×700', () => {
  const dataHome = freshDataHome('narrow-window');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const shot = async (name) => {
    await waitForAnimations(session());
    await session().evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
    await session().screenshot(join(artifacts, `narrow-${name}.png`));
  };

  const open = async (title) => {
    await session().waitFor(LIBRARY, 20000);
    await clickCard(session(), title);
    await session().waitFor(READER, 20000);
    await waitForAnimations(session());
  };
  const close = async () => {
    await clickButtonWithText(session(), session().languageArabic ? 'العودة للمكتبة' : 'BACK TO LIBRARY');
    await session().waitFor(LIBRARY, 20000);
  };

  before(async () => {
    await controlServices('reset');
    const folder = join(dataHome, 'books');
    mkdirSync(folder, { recursive: true });
    for (const [name, text] of Object.entries(books)) writeFileSync(join(folder, name), text);
    await writePdf(join(folder, LANDSCAPE), {
      pages: 2,
      size: [842, 595],
      lines: () => ['Left edge words', `${'wide page '.repeat(9)}right edge`],
    });
    await program.start();
    await signIn(session(), demo);
    await addBooks(
      session(),
      [...Object.keys(books), LANDSCAPE].map((name) => join(folder, name)),
    );
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), 4);
    // Out of fullscreen, down to the smallest size the window takes.
    await session().invoke('plugin:window|set_fullscreen', { label: 'main', value: false });
    await waitForFullscreen(session(), program.windowId, false);
    await x11('wmctrl', '-i', '-r', program.windowId, '-b', 'remove,maximized_vert,maximized_horz');
    await x11('xdotool', 'windowsize', program.windowId, '1024', '700');
    const deadline = Date.now() + 10000;
    let size;
    while ((size = await js('return [innerWidth, innerHeight];')).join('x') !== '1024x700') {
      assert.ok(Date.now() < deadline, `the page is 1024×700 (now ${size.join('×')})`);
      await sleep(100);
    }
  });
  after(() => program.stop());

  // Where the text body's lines lie, against the text view's visible box.
  const textSpan = () =>
    js(`const view = document.querySelector('[data-testid="text-view"]').getBoundingClientRect();
      const body = document.querySelector('[data-testid="text-body"]');
      const range = document.createRange();
      range.selectNodeContents(body);
      let left = Infinity, right = -Infinity;
      for (const r of range.getClientRects()) { if (r.width > 0) { left = Math.min(left, r.left); right = Math.max(right, r.right); } }
      return { left, right, viewLeft: view.left, viewRight: view.right, article: getComputedStyle(body.closest('article')).direction };`);

  test('the open preferences card leaves the Account and Import buttons free', async () => {
    await session().waitFor(LIBRARY, 20000);
    await openPreferences(session());
    await waitForAnimations(session());
    const overlaps = await js(`const card = document.querySelector('[data-testid="preferences-card"]').getBoundingClientRect();
      const buttons = [...document.querySelectorAll('[data-testid="library-view"] header button, [data-testid="library-view"] button')]
        .filter((b) => /Account|Import/i.test(b.textContent) && !b.closest('[data-testid="preferences-card"]'));
      return { found: buttons.length, covered: buttons.filter((b) => { const r = b.getBoundingClientRect();
        return r.width > 0 && r.left < card.right && r.right > card.left && r.top < card.bottom && r.bottom > card.top; }).map((b) => b.textContent.trim()) };`);
    assert.ok(overlaps.found >= 2, `the Account and Import buttons: ${overlaps.found}`);
    assert.deepEqual(overlaps.covered, []);
    // What the card holds is still there: its last control can be scrolled to inside it.
    assert.ok(
      await js(
        'const c = document.querySelector(\'[data-testid="preferences-card"]\'); c.scrollTop = c.scrollHeight; return c.querySelectorAll("button").length > 0;',
      ),
    );
    await shot('preferences-open');
    await session().click(await session().find('button[title="Preferences"]'));
    await session().waitUntil('return document.querySelector(\'[data-testid="preferences-card"]\').dataset.open === "false";');
  });

  test('text books: every line lies inside the window', async () => {
    for (const title of Object.keys(books)) {
      await open(title);
      const span = await textSpan();
      assert.ok(
        span.left >= span.viewLeft && span.right <= span.viewRight,
        `${title}: lines ${span.left}…${span.right} inside ${span.viewLeft}…${span.viewRight}`,
      );
      await shot(title.replace('.txt', ''));
      await close();
    }
  });

  // A landscape PDF page at 175 %: its left edge shows at first, its right edge can be scrolled to.
  const landscapeReachable = async (suffix) => {
    await open(LANDSCAPE);
    await session().waitUntil('const v = document.querySelector(\'[data-testid="pdf-view"]\'); return v && v.dataset.drawn === "0";', 20000);
    const edges = () =>
      js(`const view = document.querySelector('[data-testid="pdf-view"]');
        const page = view.querySelector('canvas').getBoundingClientRect();
        const box = view.getBoundingClientRect();
        return { page: { left: page.left, right: page.right, top: page.top, bottom: page.bottom }, view: { left: box.left, right: box.left + view.clientWidth, top: box.top, bottom: box.top + view.clientHeight },
          zoom: document.querySelector('[data-testid="zoom-level"]').textContent };`);
    const start = await edges();
    assert.equal(start.zoom, '175%');
    assert.ok(start.page.right - start.page.left > start.view.right - start.view.left, 'the page is wider than the view');
    assert.ok(start.page.left >= start.view.left, `the left edge shows at first: ${JSON.stringify(start)}`);
    await shot(`landscape-left-${suffix}`);
    // The wheel with Shift held scrolls sideways, as a reader would reach the right edge.
    const middle = { x: Math.round((start.view.left + start.view.right) / 2), y: Math.round((start.view.top + start.view.bottom) / 2) };
    await x11('xdotool', 'mousemove', '--window', program.windowId, String(middle.x), String(middle.y));
    for (let i = 0; i < 30; i++) await x11('xdotool', 'keydown', 'shift', 'click', '5', 'keyup', 'shift');
    await sleep(500);
    const end = await edges();
    assert.ok(end.page.right <= end.view.right + 1, `the right edge can be reached: ${JSON.stringify(end)}`);
    await shot(`landscape-right-${suffix}`);
    await close();
  };

  for (const language of ['English', 'عربي']) {
    test(`Hebrew and Arabic text books read right to left, and a landscape PDF scrolls to its edges (${language} interface)`, async () => {
      await openPreferences(session());
      await session().click(await session().find(`select option[value="${language}"]`));
      await session().click(await session().find('button[title="Preferences"]'));
      session().languageArabic = language !== 'English';
      for (const [title, wanted] of [
        ['readme-he.txt', 'rtl'],
        ['readme-ar.txt', 'rtl'],
        ['install-ja.txt', 'ltr'],
      ]) {
        await open(title);
        const span = await textSpan();
        assert.equal(span.article, wanted, `${title}: the sheet's direction`);
        // The title keeps its own (Latin file name: left to right).
        assert.equal(await js('return getComputedStyle(document.querySelector(\'[data-testid="text-view"] h1\')).direction;'), 'ltr');
        if (wanted === 'rtl') {
          // A right-to-left line starts at the right: the first right-to-left word ends at the body's right edge.
          const first = await js(`const body = document.querySelector('[data-testid="text-body"]');
            const node = body.firstChild; const at = node.data.search(/[\\u0590-\\u06FF]/);
            const range = document.createRange(); range.setStart(node, at); range.setEnd(node, node.data.indexOf(' ', at));
            return { wordRight: range.getBoundingClientRect().right, bodyRight: body.getBoundingClientRect().right };`);
          assert.ok(Math.abs(first.wordRight - first.bodyRight) < 2, `${title}: the first line starts at the right (${JSON.stringify(first)})`);
        }
        await shot(`${title.replace('.txt', '')}-${language === 'English' ? 'en' : 'ar'}`);
        await close();
      }
      await landscapeReachable(language === 'English' ? 'en' : 'ar');
    });
  }
});

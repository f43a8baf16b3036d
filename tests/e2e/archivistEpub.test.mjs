// The Archivist with an EPUB novel in the real program: the pages the indexer sends are the
// pages the box counts (one a screen), each with its own share of the text, read ahead of the
// page shown; the panel lists characters and places with page badges that take the reader to
// the very page the badge names, and reopening the book sends nothing again. The open panel
// hides none of the book, at the full and the smallest window, in English and in Arabic (the
// panel on the left): the book is laid out beside it with the reader's text still in view, and
// closed again, it shows the very screen and page it showed before.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  addBooks,
  bookTextUnderPanel,
  clickCard,
  openPreferences,
  programRunner,
  signIn,
  typePage as typePageIn,
  waitForAnimations,
  waitForFullscreen,
} from './appFlows.mjs';
import { artifacts, controlServices, demo, freshDataHome, services, sleep, x11 } from './harness.mjs';
import { realBook } from './realBooks.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const PANEL = '[data-testid="archivist-panel"]';

// The words of the book shown on screen, in order (each counted where its middle lies within the
// book's container), with the screen (the frames and how far they are scrolled), the container's
// width and the page box; null while the book is not shown.
const SHOWN = `
  const container = document.querySelector('[data-testid="epub-view"] .epub-container');
  if (!container) return null;
  for (let el = container; el; el = el.parentElement) if (Number(getComputedStyle(el).opacity) === 0) return null;
  const area = container.getBoundingClientRect();
  const words = [];
  for (const frame of container.querySelectorAll('iframe')) {
    const doc = frame.contentDocument;
    if (!doc?.body || getComputedStyle(frame).visibility === 'hidden') continue;
    const at = frame.getBoundingClientRect();
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    const range = doc.createRange();
    for (let node = walker.nextNode(); node && words.length < 4000; node = walker.nextNode()) {
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      if (box.width === 0 || at.left + box.right <= area.left || at.left + box.left >= area.right) continue;
      const re = /\\S+/g;
      for (let m = re.exec(node.data); m; m = re.exec(node.data)) {
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const r = range.getBoundingClientRect();
        const x = at.left + r.left + r.width / 2;
        const y = at.top + r.top + r.height / 2;
        if (r.width > 0 && x > area.left && x < area.right && y > area.top && y < area.bottom) words.push(m[0]);
      }
    }
  }
  const frames = [...container.querySelectorAll('iframe')].map((f) => f.id).join(',');
  const total = document.querySelector('[data-testid="page-total"]');
  return {
    words,
    screen: frames + '@' + Math.round(container.scrollLeft),
    width: Math.round(area.width),
    box: Number(document.querySelector('input[aria-label="Page number"]')?.value),
    total: total?.textContent,
    counting: total?.dataset.counting === 'true',
  };`;

describe('the Archivist with an EPUB novel', () => {
  const dataHome = freshDataHome('archivist-epub');
  const program = programRunner(dataHome);
  let title;

  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, timeoutMs = 15000, ...args) => session().waitUntil(script, timeoutMs, ...args);

  // Records every page sent to /archivist with its text.
  const watchPage = () =>
    js(`
      window.__archivistPages = [];
      const send = window.fetch.bind(window);
      window.fetch = (input, init) => {
        const url = typeof input === 'string' ? input : input.url;
        if (url.endsWith('/archivist') && init && typeof init.body === 'string') {
          const text = JSON.parse(init.body).page_text;
          for (const part of text.split('\\n\\n---\\n\\n')) {
            const m = /^\\[PAGE (\\d+)\\]\\n([\\s\\S]*)$/.exec(part);
            if (m) window.__archivistPages.push({ page: Number(m[1]), text: m[2] });
          }
        }
        return send(input, init);
      };`);
  const sent = () => js('return window.__archivistPages;');
  const pageBox = () => js(`return Number(document.querySelector('input[aria-label="Page number"]')?.value);`);
  const pageCount = () => js(`return Number(document.querySelector('[data-testid="page-total"]')?.textContent.replace('/ ', ''));`);

  const openBook = async () => {
    await session().waitFor(LIBRARY, 20000);
    await watchPage();
    await clickCard(session(), title);
    await session().waitFor(READER);
    // The page count is a number once every section is counted (until then it reads "~n"); the
    // count lays out each section once, in the background, which on a loaded machine takes a minute.
    await waitJs(`return Number(document.querySelector('[data-testid="page-total"]')?.textContent.replace('/ ', '')) > 50;`, 180000);
  };
  const openPanel = async () => {
    await session().click(await session().waitFor('button[title="The Archivist"]'));
    await session().waitFor(PANEL);
    await waitForAnimations(session(), 15000);
  };
  // Types a page number into the page box as a reader does: select what it holds, type, Enter.
  const typePage = (n) => typePageIn(session(), n);

  before(async () => {
    const novel = await realBook('novel');
    await controlServices('reset', services.backend);
    await program.start();
    await signIn(session(), demo);
    [{ title }] = await addBooks(session(), [novel.path]);
    await js('location.reload();');
    await session().waitFor(LIBRARY, 20000);
  });

  after(() => program.stop());

  test('sends each page with its own text, ahead of the page shown, and lists what the reader has reached', async () => {
    await openBook();
    // The first chunk: pages 1 to 50 in batches of five, while the reader stays on page 1. The
    // cover's page has no text, so it counts as read without being sent.
    await waitJs('return window.__archivistPages.some((p) => p.page === 50);', 120000);
    const pages = await sent();
    const numbers = pages.map((p) => p.page).sort((a, b) => a - b);
    assert.deepEqual(numbers, [...new Set(numbers)]);
    assert.ok(numbers.length >= 45 && numbers.every((n) => n >= 1 && n <= 50), JSON.stringify(numbers));
    assert.equal(await pageBox(), 1);
    // Each page is its own stretch of about a screen's text; no two pages are the same.
    for (const { page, text } of pages) assert.ok(text.trim().length > 20 && text.length <= 16 * 1024, `page ${page}: ${text.length}`);
    assert.equal(new Set(pages.map((p) => p.text)).size, pages.length);

    await openPanel();
    await waitJs(`return /Index Ready \\(p\\.50\\)/i.test(document.querySelector('[data-testid="archivist-status"]').textContent);`, 30000);
    await typePage(20);
    await waitJs(`return document.querySelector('[data-testid="archivist-page"]').textContent.trim() !== 'Page 1';`, 15000);
    const reached = await pageBox();
    assert.equal(reached, 20, 'the page box after going to page 20');
    // A screen's text is a few thousand characters, not a few hundred.
    const lengths = pages.map((p) => p.text.length).sort((a, b) => a - b);
    assert.ok(lengths[Math.floor(lengths.length / 2)] > 1000, `median page text ${lengths[Math.floor(lengths.length / 2)]} characters`);
    const counts = await js(
      `return Object.fromEntries([...document.querySelectorAll('${PANEL} [role="tab"]')].map((t) => [t.dataset.tab, Number(t.querySelector('[data-testid="tab-count"]')?.textContent ?? 0)]));`,
    );
    assert.ok(counts.characters >= 1 && counts.locations >= 1, JSON.stringify(counts));
    await session().screenshot(join(artifacts, 'archivist-epub-characters.png'));

    // A character's badge takes the reader to the page the character was first seen on.
    const badges = await js(
      `return [...document.querySelectorAll('[data-testid="character-card"] [data-testid="page-badge"]')].map((b) => Number(b.textContent.replace(/\\D+/g, '')));`,
    );
    assert.ok(badges.length >= 1 && badges.every((n) => n >= 1 && n <= reached), JSON.stringify(badges));
    // A badge on an earlier page than the one shown, so that following it moves the box.
    const target = badges.find((n) => n < reached && n > 1);
    assert.ok(target, `a badge before the screen shown: ${JSON.stringify(badges)}, page ${reached}`);
    const index = badges.indexOf(target);
    await session().click((await session().findAll('[data-testid="character-card"] [data-testid="page-badge"]'))[index]);
    await waitJs(`return Number(document.querySelector('input[aria-label="Page number"]').value) !== arguments[0];`, 15000, reached);
    const landed = await pageBox();
    assert.equal(landed, target, `the badge ${target} leads to the page it names`);
    // The card just followed stays listed: it was first seen on the page now shown.
    const listed = await js(
      `return [...document.querySelectorAll('[data-testid="character-card"] [data-testid="page-badge"]')].map((b) => Number(b.textContent.replace(/\\D+/g, '')));`,
    );
    assert.ok(listed.includes(target), `the badge ${target} is still listed: ${JSON.stringify(listed)}`);
    assert.ok((await pageCount()) > 50);
  });

  test('indexing the whole novel costs one request per five pages', async () => {
    // Requests that reached the stand-in's /archivist route so far (the first chunk's included).
    const requests = async () => {
      const reply = await fetch(`${services.backend}/__control`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      return (await reply.json()).aiRequests.archivist;
    };
    const indexedUpTo = () => js(`return Number(/\\(p\\.(\\d+)\\)/.exec(document.querySelector('[data-testid="archivist-status"]').textContent)?.[1] ?? 0);`);
    const total = await pageCount();
    // The reader goes on to page 40 of each chunk, which asks for the next chunk.
    for (let chunk = 1; chunk * 50 < total; chunk++) {
      await waitJs('return !document.querySelector(\'[data-testid="archivist-status"]\').textContent.includes("Indexing");', 120000);
      await typePage(chunk * 50 - 10);
      await waitJs(
        `return Number(/\\(p\\.(\\d+)\\)/.exec(document.querySelector('[data-testid="archivist-status"]').textContent)?.[1] ?? 0) >= arguments[0];`,
        180000,
        Math.min(total, chunk * 50 + 50) - 5,
      );
    }
    await waitJs('return !document.querySelector(\'[data-testid="archivist-status"]\').textContent.includes("Indexing");', 120000);
    const sentNow = await requests();
    console.log(`the whole novel: ${total} pages, indexed up to ${await indexedUpTo()}, ${sentNow} requests to /archivist`);
    assert.ok((await indexedUpTo()) >= total - 5, `indexed up to ${await indexedUpTo()} of ${total}`);
    assert.ok(sentNow <= Math.ceil(total / 5), `${sentNow} requests for ${total} pages`);
  });

  test('reopening the book sends nothing again', async () => {
    // The first chunk's final save is done once the status settles.
    await sleep(3000);
    await session().click(await session().find(`${PANEL} header button[aria-label="Close"]`));
    await session().click(await session().waitFor('[data-testid="alchemist-panel"] > button'));
    await session().waitFor(LIBRARY);
    await openBook();
    await sleep(8000);
    assert.deepEqual(await sent(), []);
    await openPanel();
    await waitJs(`return /Index Ready \\(p\\.\\d+\\)/i.test(document.querySelector('[data-testid="archivist-status"]').textContent);`, 15000);
    assert.ok((await js(`return document.querySelectorAll('[data-testid="character-card"]').length;`)) >= 1);
  });

  const shown = () => js(SHOWN);
  // The screen once it has held still for a moment and passes the check.
  const settled = async (what, check = () => true, ms = 30000) => {
    const deadline = Date.now() + ms;
    const same = (a, b) => a && b && a.screen === b.screen && a.width === b.width && a.box === b.box && a.words.join(' ') === b.words.join(' ');
    let last = null;
    for (let still = 0; still < 5;) {
      // What the screen showed when it did not settle is kept for a look.
      if (Date.now() > deadline) await session().screenshot(join(artifacts, 'archivist-epub-unsettled.png'));
      assert.ok(Date.now() < deadline, `${what} (now ${JSON.stringify(last && { ...last, words: last.words.slice(0, 8) })})`);
      await sleep(100);
      const now = await shown();
      still = same(now, last) && check(now) ? still + 1 : 0;
      last = now;
    }
    return last;
  };
  const panelOpen = () => js(`return !!document.querySelector('${PANEL}');`);
  const closePanel = async () => {
    await session().click(await session().find(`${PANEL} header button[aria-label="Close"]`));
    await waitJs(`return !document.querySelector('${PANEL}');`);
  };
  const BACK = '[data-testid="alchemist-panel"] > button';
  const backToLibrary = async () => {
    if (await js(`return !!document.querySelector('${LIBRARY}');`)) return;
    // Where the panel lies over the way back, it is closed first.
    const covered = await js(`const box = document.querySelector('${BACK}').getBoundingClientRect();
      return !document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('${BACK}');`);
    if (covered && (await panelOpen())) await closePanel();
    await session().click(await session().waitFor(BACK));
    await session().waitFor(LIBRARY);
  };
  const toSize = async ([width, height]) => {
    if (await js('return innerWidth === arguments[0] && innerHeight === arguments[1];', width, height)) return;
    await session().invoke('plugin:window|set_fullscreen', { label: 'main', value: false });
    await waitForFullscreen(session(), program.windowId, false);
    await x11('wmctrl', '-i', '-r', program.windowId, '-b', 'remove,maximized_vert,maximized_horz');
    await x11('xdotool', 'windowsize', program.windowId, String(width), String(height));
    await waitJs('return innerWidth === arguments[0] && innerHeight === arguments[1];', 10000, width, height);
  };
  // The switch is found by its English label, so the language is set last.
  const prefer = async (language, dark) => {
    await openPreferences(session());
    await session().click(await session().find('select option[value="English"]'));
    const mode = '[role="switch"][aria-label="Dark Mode"]';
    await session().waitFor(mode);
    if ((await js('return document.querySelector(arguments[0]).getAttribute("aria-checked");', mode)) !== String(dark)) {
      await session().click(await session().find(mode));
      await waitJs('return document.querySelector(arguments[0]).getAttribute("aria-checked") === arguments[1];', 5000, mode, String(dark));
    }
    await session().click(await session().find(`select option[value="${language}"]`));
    await session().click(await session().find('button[title="Preferences"]'));
  };
  // Whether the words a screen started with are on the screen shown: whole, or their beginning
  // as the last words shown (the reader's text runs on to the next page).
  const holds = (words, start) => words.some((_, i) => start.every((word, j) => i + j >= words.length || words[i + j] === word));
  const underPanel = async () => {
    const under = await bookTextUnderPanel(session());
    assert.ok(under.frames > 0 && under.seen > 0 && under.count === 0, `book text under the panel: ${JSON.stringify(under)}`);
  };

  for (const { size, language, dark } of [
    { size: [1440, 900], language: 'English', dark: true },
    { size: [1440, 900], language: 'عربي', dark: false },
    { size: [1024, 700], language: 'English', dark: false },
    { size: [1024, 700], language: 'عربي', dark: true },
  ]) {
    const name = `${size.join('x')}-${language === 'English' ? 'english' : 'arabic'}-${dark ? 'dark' : 'light'}`;
    test(`at ${size.join('×')} in ${language}: the open panel hides none of the book, which keeps the reader's place`, async () => {
      await backToLibrary();
      await toSize(size);
      await prefer(language, dark);
      await clickCard(session(), title);
      await session().waitFor(READER);
      await settled('the pages are counted', (s) => !s.counting, 180000);
      await typePage(30);
      const before = await settled('page 30', (s) => s.box === 30 && !s.counting);
      const start = before.words.slice(0, 6);

      await openPanel();
      let beside = await settled('the book beside the panel');
      await underPanel();
      assert.ok(
        holds(beside.words, start),
        `"${start.join(' ')}" beside the panel: ${beside.words.slice(0, 40).join(' ')} … ${beside.words.slice(-20).join(' ')}`,
      );
      if (beside.width === before.width) {
        // Room enough beside the panel: the same screens, so the same numbers.
        assert.deepEqual([beside.screen, beside.box, beside.total], [before.screen, before.box, before.total]);
      } else {
        // Narrower: the pages are those of the new width, counted there.
        beside = await settled('the pages beside the panel are counted', (s) => !s.counting, 180000);
        assert.notEqual(beside.total, before.total);
        assert.ok(beside.box <= Number(beside.total.replace('/ ', '')), JSON.stringify(beside.total));
        assert.ok(holds(beside.words, start), `"${start.join(' ')}" once counted beside the panel`);
      }
      await underPanel();
      console.log(
        `${name}: page ${before.box} ${before.total} at ${before.width} px; beside the panel page ${beside.box} ${beside.total} at ${beside.width} px`,
      );
      await waitForAnimations(session(), 15000);
      await session().screenshot(join(artifacts, `archivist-epub-beside-${name}.png`));

      // Closed, the book shows the very screen it showed, with the same page and count.
      await closePanel();
      const back = await settled('the book without the panel', (s) => s.width === before.width);
      assert.deepEqual([back.words.slice(0, 6), back.box, back.total], [start, before.box, before.total]);

      // Opened and closed over and over, faster than the book is laid out: the place still holds.
      for (let i = 0; i < 4; i++) {
        await js(`document.querySelector('button[title="The Archivist"]').click();`);
        await waitJs(`return !!document.querySelector('${PANEL} header button[aria-label="Close"]');`);
        await js(`document.querySelector('${PANEL} header button[aria-label="Close"]').click();`);
        await waitJs(`return !document.querySelector('${PANEL}');`);
      }
      await openPanel();
      await settled('beside the panel again');
      await underPanel();
      assert.ok(holds((await shown()).words, start), `"${start.join(' ')}" beside the panel after opening and closing it again`);

      // Left with the panel open (kept there, the place was shown beside it) and opened again,
      // without the panel, the book shows the screen it showed before the panel opened.
      await backToLibrary();
      await clickCard(session(), title);
      await session().waitFor(READER);
      const reopened = await settled('the book reopened', (s) => s.width === before.width && !s.counting);
      assert.deepEqual([reopened.words.slice(0, 6), reopened.box, reopened.total], [start, before.box, before.total]);
    });
  }
});

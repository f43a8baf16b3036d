// The Archivist with an EPUB novel in the real program: the pages the indexer sends are the
// pages the box counts (one a screen), each with its own share of the text, read ahead of the
// page shown; the panel lists characters and places with page badges that take the reader to
// the very page the badge names, and reopening the book sends nothing again.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickCard, programRunner, signIn, typePage as typePageIn, waitForAnimations } from './appFlows.mjs';
import { artifacts, controlServices, demo, freshDataHome, services, sleep } from './harness.mjs';
import { realBook } from './realBooks.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const PANEL = '[data-testid="archivist-panel"]';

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
});

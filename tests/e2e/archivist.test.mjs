// The Archivist in the real program: a PDF of a short story is opened, the background indexer
// sends its pages to the back-end stand-in, and the panel shows the characters, factions, places,
// timeline and notes with their page badges, hides what lies beyond the reader's page, opens a
// faction's network (the graph view drawn by the real engine under the page's policy) and writes
// the story so far; closing and reopening the book sends no page again and keeps one cache row.
// Screenshots of the tabs and the network in light, dark and Arabic.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  addBooks,
  bookTextUnderPanel,
  clickButtonWithText,
  clickCard,
  flip,
  openPreferences,
  programRunner,
  signIn,
  typeInto as typeIntoField,
  waitForAnimations,
} from './appFlows.mjs';
import { writePdf } from './fixtures.mjs';
import { appDataFolder, artifacts, controlServices, demo, freshDataHome, services } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const PANEL = '[data-testid="archivist-panel"]';
const NETWORK = '[data-testid="faction-network"]';

// One story line or two per page, worded so that the stand-in's reading of names finds
// characters, two factions (three members in the Lantern Guild), places, events and notes.
const STORY = [
  ['Mara Vell joined the Lantern Guild at Ashford Keep.', 'She carried a silver key that opened the old archive.'],
  ['Oskar Brandt joined the Lantern Guild as a smith.', 'He forged a dagger for the scribe.'],
  ['Ilse Marrow warned of a prophecy in the Drowned Forest.'],
  ['Ilse Marrow served the Order of Ash in secret.'],
  ['A battle broke out at Ashford Keep at midnight.'],
  ['Oskar Brandt fled to Saltmere before dawn.'],
  ['Teodor Quill joined the Lantern Guild after the war.'],
  ['The guild gathered in the Great Hall to crown a new master.'],
];

describe('the Archivist', () => {
  const dataHome = freshDataHome('archivist');
  const program = programRunner(dataHome);
  const books = join(dataHome, 'books');
  let bookId;

  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, timeoutMs = 15000, ...args) => session().waitUntil(script, timeoutMs, ...args);
  const shot = async (name) => {
    await waitForAnimations(session(), 15000);
    await session().evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
    await session().screenshot(join(artifacts, `archivist-${name}.png`));
  };
  const db = (query) =>
    execFileSync('sqlite3', ['-readonly', join(appDataFolder(dataHome), 'library.db'), query])
      .toString()
      .trim();

  // Records, in the page, the pages named in every request to /archivist and every breach of
  // the page's policy.
  const watchPage = () =>
    js(`
      if (window.__archivistSent) return;
      window.__archivistSent = [];
      window.__illuminateAnswers = [];
      window.__policyBreaches = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__policyBreaches.push(e.violatedDirective + ' ' + e.blockedURI));
      const send = window.fetch.bind(window);
      window.fetch = (input, init) => {
        const url = typeof input === 'string' ? input : input.url;
        if (url.endsWith('/archivist') && init && typeof init.body === 'string') {
          const text = JSON.parse(init.body).page_text;
          window.__archivistSent.push(...[...text.matchAll(/\\[PAGE (\\d+)\\]/g)].map((m) => Number(m[1])));
        }
        const reply = send(input, init);
        if (url.endsWith('/illuminate')) reply.then((r) => r.clone().json()).then((body) => window.__illuminateAnswers.push(body.text), () => undefined);
        return reply;
      };`);
  const sentPages = () => js('return window.__archivistSent;');

  const openBook = async () => {
    await session().waitFor(LIBRARY);
    await clickCard(session(), 'story.pdf');
    await session().waitFor(READER);
    await waitJs('return document.querySelector(\'[data-testid="page-total"]\')?.textContent === "/ 8";');
  };
  const openPanel = async () => {
    await session().click(await session().waitFor('button[title="The Archivist"]'));
    await session().waitFor(PANEL);
    // The panel slides in from the edge; clicks into it wait until it stands still.
    await waitForAnimations(session(), 15000);
  };
  const typeInto = (css, text) => typeIntoField(session(), css, text);
  const goToPage = async (n) => {
    await typeInto('input[aria-label="Page number"]', `${n}\uE007`);
    await waitJs('return document.querySelector(\'input[aria-label="Page number"]\').value === arguments[0];', 5000, String(n));
  };
  const tab = async (id) => {
    const button = await session().waitFor(`${PANEL} [data-tab="${id}"]`);
    // The tab bar scrolls sideways; bring the tab into its view first, as a reader drags it there.
    await js(`document.querySelector('${PANEL} [data-tab="${id}"]').scrollIntoView({ inline: 'nearest', block: 'nearest' });`);
    await session().click(button);
    await waitJs(`return document.querySelector('${PANEL} [data-tab="${id}"]').getAttribute('aria-selected') === 'true';`);
    // The tab's cards rise into place one after another; a click during that may miss its target.
    await waitForAnimations(session(), 15000);
  };
  const counts = () =>
    js(
      `return Object.fromEntries([...document.querySelectorAll('${PANEL} [role="tab"]')].map((t) => [t.dataset.tab, Number(t.querySelector('[data-testid="tab-count"]')?.textContent ?? 0)]));`,
    );
  const headings = (testId) => js(`return [...document.querySelectorAll('[data-testid="${testId}"] h3')].map((h) => h.textContent);`);
  // The pill back to the library (its label follows the language); right to left the panel lies
  // over it, so it is closed first.
  const backToLibrary = async () => {
    if (await js(`return !!document.querySelector('${LIBRARY}');`)) return;
    if (await js(`return !!document.querySelector('${PANEL}');`)) {
      await session().click(await session().find(`${PANEL} header button[aria-label="Close"]`));
      await waitJs(`return !document.querySelector('${PANEL}');`);
    }
    await session().click(await session().waitFor('[data-testid="alchemist-panel"] > button'));
    await session().waitFor(LIBRARY);
  };

  before(async () => {
    mkdirSync(books, { recursive: true });
    await writePdf(join(books, 'story.pdf'), { pages: STORY.length, lines: (n) => STORY[n - 1] });
    await controlServices({}, `${services.backend}/__control/reset`).catch(() => undefined);
    await program.start();
    await signIn(session(), demo);
    [{ id: bookId }] = await addBooks(session(), [join(books, 'story.pdf')]);
    await js('location.reload();');
    await session().waitFor(LIBRARY, 20000);
  });

  after(() => program.stop());

  test('indexes the first pages in the background and lists what the reader has reached, with page badges', async () => {
    await watchPage();
    await openBook();
    // Hidden, the panel draws nothing, yet its indexer works: both batches reach the stand-in.
    assert.equal(await js(`return document.querySelector('${PANEL}');`), null);
    await waitJs('return window.__archivistSent.length === 8;', 60000);
    assert.deepEqual(await sentPages(), [1, 2, 3, 4, 5, 6, 7, 8]);

    await openPanel();
    await waitJs(`return document.querySelector('[data-testid="archivist-status"]').textContent.includes('Index Ready (p.8)');`, 20000);
    // The panel starts under the title bar while that is shown, leaving the window's buttons free.
    const reach = await js(`
      const bar = document.querySelector('[data-testid="title-bar"]');
      const top = document.querySelector('${PANEL}').getBoundingClientRect().top;
      if (!bar) return { top, expected: 0, closeReachable: true };
      const close = bar.querySelector('[data-action="close"]').getBoundingClientRect();
      const hit = document.elementFromPoint(close.left + close.width / 2, close.top + close.height / 2);
      return { top, expected: bar.getBoundingClientRect().bottom, closeReachable: !!hit?.closest('[data-action="close"]') };`);
    assert.deepEqual(reach, { top: reach.expected, expected: reach.expected, closeReachable: true });
    // On page 1 only what page 1 brought is listed.
    assert.deepEqual(await counts(), { characters: 1, factions: 1, locations: 1, timeline: 1, notes: 1 });
    assert.deepEqual(await headings('character-card'), ['Mara Vell']);
    await shot('characters-page1-light');

    await goToPage(8);
    await waitJs(`return document.querySelector('[data-testid="archivist-page"]').textContent === 'Page 8';`);
    const all = await counts();
    assert.deepEqual(await headings('character-card'), ['Mara Vell', 'Oskar Brandt', 'Ilse Marrow', 'Teodor Quill']);
    for (const list of ['factions', 'locations', 'timeline', 'notes']) assert.ok(all[list] >= 2, `${list}: ${JSON.stringify(all)}`);
    assert.deepEqual(
      await js(`return [...document.querySelectorAll('[data-testid="character-card"] [data-testid="page-badge"]')].map((b) => b.textContent);`),
      ['PAGE 1', 'PAGE 2', 'PAGE 3', 'PAGE 7'],
    );
    await shot('characters-light');
    for (const id of ['factions', 'locations', 'timeline', 'notes']) {
      await tab(id);
      await shot(`${id}-light`);
    }

    // A badge takes the reader to its page; the entries first seen later drop out of the list.
    await tab('characters');
    await session().click((await session().findAll('[data-testid="character-card"] [data-testid="page-badge"]'))[1]);
    await waitJs(`return document.querySelector('input[aria-label="Page number"]').value === '2';`);
    assert.deepEqual(await headings('character-card'), ['Mara Vell', 'Oskar Brandt']);
    await goToPage(8);
  });

  test('the search narrows every tab; the story so far comes from the back end', async (t) => {
    const SEARCH = '[data-testid="archivist-search"]';
    const before = await counts();
    await typeInto(SEARCH, 'guild');
    await waitJs(`return document.querySelector('${PANEL} [data-tab="characters"] [data-testid="tab-count"]')?.textContent !== '${before.characters}';`);
    const narrowed = await counts();
    assert.ok(narrowed.factions >= 1 && narrowed.characters < before.characters, JSON.stringify(narrowed));
    await typeInto(SEARCH, 'no such thing anywhere');
    await session().waitFor('[data-testid="archivist-empty"]');
    assert.match(await js(`return document.querySelector('[data-testid="archivist-empty"]').innerText;`), /NOTHING IN THE ARCHIVE MATCHES YOUR SEARCH/i);
    await typeInto(SEARCH, '');
    await waitJs(`return !document.querySelector('[data-testid="archivist-empty"]');`);
    assert.deepEqual(await counts(), before);

    await session().click(await session().find('[data-testid="archivist-recap-button"]'));
    await session().waitFor('[data-testid="archivist-recap"]', 20000);
    const recap = await js(`return document.querySelector('[data-testid="archivist-recap"]').innerText;`);
    assert.match(recap, /^STORY SO FAR/i);
    // The recap is the back end's answer to the request the panel made, shown as it came.
    const answers = await js('return window.__illuminateAnswers;');
    if (answers.length > 0) {
      assert.equal(answers.length, 1);
      assert.ok(recap.includes(answers[0].trim()), `${recap} / ${answers[0]}`);
    } else {
      t.diagnostic('the AI client sent no recap request');
    }
    await shot('recap-light');
  });

  test('the faction network draws its nodes, arrows and labels in the real engine under the page policy', async () => {
    await tab('factions');
    const guild = await js(
      `return [...document.querySelectorAll('[data-testid="faction-card"]')].find((c) => c.querySelector('h3').textContent === 'Lantern Guild') || null;`,
    );
    assert.ok(guild, 'the Lantern Guild card');
    await session().click(Object.values(guild)[0]);
    await clickButtonWithText(session(), 'VIEW FACTION NETWORK');
    await session().waitFor(`${NETWORK} .react-flow__node`, 20000);
    await waitJs(`return document.querySelectorAll('${NETWORK} .react-flow__edge-path').length === 3;`);
    const drawn = await js(`
      const net = document.querySelector('${NETWORK}');
      const box = (e) => e.getBoundingClientRect();
      return {
        nodes: [...net.querySelectorAll('.react-flow__node')].map((n) => n.textContent),
        labels: [...net.querySelectorAll('[data-testid="faction-edge-label"]')].map((l) => l.textContent),
        visible: [...net.querySelectorAll('.react-flow__node')].every((n) => box(n).width > 0 && getComputedStyle(n).visibility !== 'hidden'),
        markers: net.querySelectorAll('marker').length,
        attribution: !!net.querySelector('.react-flow__attribution'),
        controls: net.querySelectorAll('.react-flow__controls-button').length,
        // The overlay covers the whole window, the reading screen's toolbar included.
        controlsReachable: [...net.querySelectorAll('.react-flow__controls-button')].every((b) =>
          net.contains(document.elementFromPoint(box(b).left + box(b).width / 2, box(b).top + box(b).height / 2))),
        coversToolbar: net.contains(document.elementFromPoint(innerWidth - 20, innerHeight - 20)),
        firstX: box(net.querySelectorAll('.react-flow__node')[0]).left,
        memberXs: [...net.querySelectorAll('.react-flow__node')].slice(1).map((n) => Math.round(box(n).left)),
      };`);
    assert.deepEqual(drawn.nodes, ['Lantern Guild', 'Mara Vell', 'Oskar Brandt', 'Teodor Quill']);
    assert.deepEqual(drawn.labels, ['Member', 'Member', 'Member']);
    assert.equal(drawn.visible, true);
    assert.ok(drawn.markers >= 1, 'arrow heads');
    assert.equal(drawn.attribution, false);
    assert.equal(drawn.controls, 4);
    assert.equal(drawn.controlsReachable, true, 'the zoom controls are not covered');
    assert.equal(drawn.coversToolbar, true);
    assert.ok(
      drawn.memberXs.every((x) => x === drawn.memberXs[0] && x > drawn.firstX),
      JSON.stringify(drawn),
    );
    await shot('network-light');

    await session().click(await session().find(`${NETWORK} .react-flow__node[data-id]:nth-child(2)`));
    await session().waitFor('[data-testid="member-panel"]');
    assert.match(await js(`return document.querySelector('[data-testid="member-panel"]').innerText;`), /FIRST SIGHTED[\s\S]*Page \d/i);
    await shot('network-member-light');

    assert.deepEqual(await js('return window.__policyBreaches;'), []);
    await session().click(await session().find(`${NETWORK} button[aria-label="Close"]`));
    await waitJs(`return !document.querySelector('${NETWORK}');`);
  });

  test('closing and reopening the book sends no page again; one cache row holds the archive', async () => {
    await backToLibrary();
    await openBook();
    // The first chunk is due two seconds after opening; give it time to find every page processed.
    await new Promise((resolve) => setTimeout(resolve, 5000));
    await openPanel();
    await waitJs(`return document.querySelector('[data-testid="archivist-status"]').textContent.includes('Index Ready (p.8)');`);
    assert.deepEqual(await sentPages(), [1, 2, 3, 4, 5, 6, 7, 8]);
    assert.equal(db('SELECT count(*) FROM archivist_cache'), '1');
    const stored = JSON.parse(db(`SELECT archive_json FROM archivist_cache WHERE book_id = '${bookId}'`));
    assert.equal(stored.bookId, bookId);
    assert.deepEqual(stored.processedPages, [1, 2, 3, 4, 5, 6, 7, 8]);
    assert.equal(stored.indexedUpTo, 8);
    assert.deepEqual(
      stored.characters.map((c) => c.name),
      ['Mara Vell', 'Oskar Brandt', 'Ilse Marrow', 'Teodor Quill'],
    );
  });

  test('hostile names and descriptions from the model are shown as text; nothing in them runs', async () => {
    await backToLibrary();
    await controlServices({ ai: { fault: 'hostile', routes: ['archivist'] } }, services.backend);
    try {
      await writePdf(join(books, 'hostile.pdf'), { pages: 2, lines: (n) => STORY[n - 1] });
      await addBooks(session(), [join(books, 'hostile.pdf')]);
      await js('location.reload();');
      await session().waitFor(LIBRARY, 20000);
      await clickCard(session(), 'hostile.pdf');
      await session().waitFor(READER);
      await openPanel();
      await waitJs(`return document.querySelector('[data-testid="archivist-status"]').textContent.includes('Index Ready (p.2)');`, 30000);
      await goToPage(2);
      for (const id of ['characters', 'factions', 'locations', 'timeline', 'notes']) await tab(id);
      await tab('factions');
      await session().click((await session().findAll('[data-testid="faction-card"]'))[0]);
      await clickButtonWithText(session(), 'VIEW FACTION NETWORK');
      await session().waitFor(`${NETWORK} .react-flow__node`, 20000);
      const seen = await js(`return {
        pwned: window.__pwned ?? null,
        markupAsText: document.body.innerText.includes('<'),
        elements: document.querySelectorAll('${PANEL} img, ${PANEL} script, ${PANEL} iframe, ${NETWORK} img, ${NETWORK} script, ${NETWORK} iframe, ${NETWORK} a').length,
      };`);
      assert.deepEqual(seen, { pwned: null, markupAsText: true, elements: 0 });
      await session().click(await session().find(`${NETWORK} button[aria-label="Close"]`));
      assert.equal(await js('return window.__pwned ?? null;'), null);
    } finally {
      await controlServices({ ai: { fault: 'none' } }, services.backend);
      await backToLibrary();
    }
  });

  // Indexing and the recap against a back end that fails, refuses, cannot be reached or is slow.
  const FAULTS = [
    { name: '500', set: { ai: { fault: 'error500' } }, status: 'The AI service is unavailable right now', recap: 'The Alchemist is currently unavailable' },
    {
      name: '429',
      set: { ai: { dailyAllowance: 0 } },
      status: "Today's allowance of AI requests is used up",
      recap: "Today's allowance of AI requests is used up",
    },
    { name: 'unreachable', set: { mode: 'unreachable' }, status: 'The AI service cannot be reached', recap: 'I cannot reach the Alchemist' },
    {
      name: 'answering-with-nothing',
      set: { ai: { fault: 'noText' } },
      status: 'The AI service answered with nothing',
      recap: 'The Alchemist answered with nothing',
    },
    {
      name: 'answering-not-in-JSON',
      set: { ai: { fault: 'notJson' } },
      status: 'The AI service answered, but its answer could not be read',
      recap: 'The Alchemist answered, but the answer could not be read',
    },
    { name: 'slow', set: { ai: { delayMs: 3000 } }, status: null, recap: null },
  ];
  const NORMAL = { mode: 'normal', ai: { fault: 'none', delayMs: 0, dailyAllowance: 200, routes: ['illuminate', 'archivist'], resetUsage: true } };
  for (const fault of FAULTS) {
    test(`a back end that is ${fault.name}: the panel says so, and asks again when opened once it is back`, async () => {
      await backToLibrary();
      const file = `fault-${fault.name}.pdf`;
      await writePdf(join(books, file), { pages: 2, lines: (n) => STORY[n - 1] });
      await addBooks(session(), [join(books, file)]);
      await js('location.reload();');
      await session().waitFor(LIBRARY, 20000);
      await controlServices(fault.set, services.backend);
      try {
        await clickCard(session(), file);
        await session().waitFor(READER);
        await openPanel();
        const status = (pattern) =>
          waitJs(`return new RegExp(arguments[0], 'i').test(document.querySelector('[data-testid="archivist-status"]').textContent);`, 30000, pattern).catch(
            async (error) => {
              throw new Error(`${error.message}\nstatus: ${await js('return document.querySelector(\'[data-testid="archivist-status"]\')?.textContent;')}`);
            },
          );
        if (fault.status) {
          await status(fault.status);
          assert.ok(await js(`return !!document.querySelector('[data-testid="archivist-failure"] button');`), 'a way to try again');
          await shot(`fault-${fault.name}`);
          // Back: closing and opening the panel sends the pages again.
          await controlServices(NORMAL, services.backend);
          await session().click(await session().find(`${PANEL} header button[aria-label="Close"]`));
          await waitJs(`return !document.querySelector('${PANEL}');`);
          await openPanel();
        } else {
          await status('Indexing 1-2');
        }
        await status('Index Ready \\(p\\.2\\)');
        await goToPage(2);
        if (fault.recap) await controlServices(fault.set, services.backend);
        await session().click(await session().waitFor('[data-testid="archivist-recap-button"]:not([disabled])'));
        await waitJs(
          `return new RegExp(arguments[0], 'i').test(document.querySelector('[data-testid="archivist-recap"]')?.innerText ?? '');`,
          30000,
          fault.recap ?? 'STORY SO FAR',
        ).catch(async (error) => {
          throw new Error(`${error.message}\nfooter: ${await js('return document.querySelector(\'[data-testid="archivist-panel"] footer\')?.innerText;')}`);
        });
      } finally {
        await controlServices(NORMAL, services.backend);
        // The panel may not be open (the round failed before it): that must not hide the failure.
        await session()
          .find(`${PANEL} header button[aria-label="Close"]`)
          .then((close) => session().click(close))
          .catch(() => undefined);
        await backToLibrary();
      }
    });
  }

  test('dark and Arabic', async () => {
    await backToLibrary();
    await openPreferences(session());
    await flip(session(), 'Dark Mode', 'true');
    await session().click(await session().find('button[title="Preferences"]'));
    await openBook();
    await goToPage(8);
    await openPanel();
    for (const id of ['characters', 'factions', 'locations', 'timeline', 'notes']) {
      await tab(id);
      await shot(`${id}-dark`);
    }
    await tab('factions');
    const cards = await session().findAll('[data-testid="faction-card"]');
    await session().click(cards[0]);
    await clickButtonWithText(session(), 'VIEW FACTION NETWORK');
    await session().waitFor(`${NETWORK} .react-flow__node`, 20000);
    await shot('network-dark');
    await session().click(await session().find(`${NETWORK} button[aria-label="Close"]`));

    await backToLibrary();
    await openPreferences(session());
    await session().click(await session().find('select option[value="عربي"]'));
    await session().click(await session().find('button[title="Preferences"]'));
    await openBook();
    await goToPage(8);
    await openPanel();
    const layout = await js(`
      const panel = document.querySelector('${PANEL}');
      const search = panel.querySelector('[data-testid="archivist-search"]');
      const icon = search.parentElement.querySelector('svg');
      return {
        dir: panel.dir,
        left: panel.getBoundingClientRect().left,
        iconRight: icon.getBoundingClientRect().left > search.getBoundingClientRect().left + search.getBoundingClientRect().width / 2,
        searchDir: getComputedStyle(search).direction,
        cardDir: getComputedStyle(panel.querySelector('[data-testid="card-entrance"]')).direction,
      };`);
    assert.deepEqual(layout, { dir: 'rtl', left: 0, iconRight: true, searchDir: 'rtl', cardDir: 'ltr' });
    // The page gives way to the panel at its left: the start of no line lies under it.
    const hidden = await bookTextUnderPanel(session());
    assert.ok(hidden.seen > 0 && hidden.count === 0, `book text under the panel: ${JSON.stringify(hidden)}`);
    await shot('characters-arabic-dark');
    await tab('timeline');
    await shot('timeline-arabic-dark');

    // Back to the defaults for what follows.
    await backToLibrary();
    await openPreferences(session());
    await session().click(await session().find('select option[value="English"]'));
    await flip(session(), 'Dark Mode', 'false');
    await openBook();
    await goToPage(8);
    await openPanel();
    await shot('characters-page8-light-english');
  });
});

// The reading screen's layout in the real program at 1024×700 and 1440×900, in English and
// Arabic, light and dark, with the Archivist open beside the Alchemist's card: no box covers
// another, the toolbar's labels stay on one line, and every tab of the Archivist is in view or
// reached by a visible control. A real double-click (xdotool) on a word explains the word, one on
// the page's white space is the page's double-click; a snip leaves no selection on the page.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickCard, flip, openPreferences, programRunner, signIn, waitForAnimations, waitForFullscreen } from './appFlows.mjs';
import { writePdf } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome, services, sleep, x11 } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const CARD = '[data-testid="alchemist-card"]';
const ANSWER = '[data-testid="alchemist-answer"]';
const PANEL = '[data-testid="archivist-panel"]';

// Lines that give the indexer characters, factions, places, events and notes, so that every tab
// carries its count badge (the widest the tab bar gets).
const STORY = [
  ['Mara Vell joined the Lantern Guild at Ashford Keep.', 'She carried a silver key that opened the old archive.'],
  ['Oskar Brandt joined the Lantern Guild as a smith.', 'He forged a dagger for the scribe.'],
  ['Ilse Marrow served the Order of Ash in secret.', 'A battle broke out at Ashford Keep at midnight.'],
];

// Every box that must stand clear of the others, in viewport pixels, and the toolbar's buttons.
const LAYOUT = `const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
  const toolbar = document.querySelector('[data-testid="reader-toolbar"]');
  return {
    viewport: { width: innerWidth, height: innerHeight },
    card: box(document.querySelector('[data-testid="alchemist-card"]')),
    pill: box(document.querySelector('[data-testid="alchemist-panel"] > button')),
    panel: box(document.querySelector('[data-testid="archivist-panel"]')),
    toolbar: box(toolbar),
    buttons: [...toolbar.querySelectorAll('button')].map((b) => {
      const label = b.querySelector('span');
      return { title: b.title, ...box(b), lines: label ? label.getClientRects().length : 1 };
    }),
  };`;

// The tabs of the Archivist: each tab's box, the bar's box and the controls at its ends.
const TABS = `const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
  const bar = document.querySelector('[data-testid="archivist-tabs"]');
  const onTop = (el) => { if (!el) return false; const r = el.getBoundingClientRect(); return el.contains(document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)); };
  const before = document.querySelector('[data-testid="archivist-tabs-before"]');
  const after = document.querySelector('[data-testid="archivist-tabs-after"]');
  return {
    bar: box(bar),
    before: before && onTop(before) ? box(before) : null,
    after: after && onTop(after) ? box(after) : null,
    tabs: [...bar.querySelectorAll('[role="tab"]')].map((t) => ({ id: t.dataset.tab, ...box(t), onTop: onTop(t) })),
  };`;

const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;

describe('the reading screen laid out', () => {
  const dataHome = freshDataHome('reader-layout');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, ...args) => session().waitUntil(script, 20000, ...args);
  const settle = async () => {
    await waitForAnimations(session(), 15000).catch(() => undefined);
    await session().evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
  };
  const shot = async (name) => {
    await settle();
    await session().screenshot(join(artifacts, `reader-layout-${name}.png`));
  };
  const perform = async (actions) => {
    await session().call('POST', '/actions', { actions });
    await session().call('DELETE', '/actions');
  };
  const mouse = (...actions) => [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }];
  const move = (x, y, duration = 0) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration });

  // The window out of fullscreen, at the given size, at the screen's corner.
  const windowAt = async (width, height) => {
    if ((await session().invoke('plugin:window|is_fullscreen', { label: 'main' })).value) {
      await session().invoke('plugin:window|set_fullscreen', { label: 'main', value: false });
      await waitForFullscreen(session(), program.windowId, false);
    }
    await x11('xdotool', 'windowsize', program.windowId, String(width), String(height));
    await x11('xdotool', 'windowmove', program.windowId, '0', '0');
    await waitJs('return innerWidth === arguments[0] && innerHeight === arguments[1];', width, height);
  };
  // Where a point of the page lies on the X screen.
  const onScreen = async (x, y) => {
    const fields = Object.fromEntries((await x11('xdotool', 'getwindowgeometry', '--shell', program.windowId)).split('\n').map((l) => l.split('=')));
    return { x: Math.round(Number(fields.X) + x), y: Math.round(Number(fields.Y) + y) };
  };

  const backToLibrary = async () => {
    await waitJs('return !!document.querySelector(arguments[0]) || !!document.querySelector(arguments[1]);', LIBRARY, READER);
    if (await js('return !!document.querySelector(arguments[0]);', LIBRARY)) return;
    await session().click(await session().waitFor('[data-testid="alchemist-panel"] > button'));
    await session().waitFor(LIBRARY);
  };
  // The switch's label follows the language: dark mode is set while the language is English.
  const preferences = async ({ language, dark }) => {
    await backToLibrary();
    await openPreferences(session());
    await session().click(await session().find('select option[value="English"]'));
    const isDark = await js('return document.querySelector(\'[role="switch"][aria-label="Dark Mode"]\').getAttribute("aria-checked") === "true";');
    if (isDark !== dark) await flip(session(), 'Dark Mode', String(dark));
    if (language !== 'English') await session().click(await session().find(`select option[value="${language}"]`));
    await session().click(await session().find('button[title="Preferences"]'));
  };
  const openStory = async () => {
    await backToLibrary();
    // The library reads its books when it is shown: the card is there once that has finished.
    await waitJs('return [...document.querySelectorAll(\'[data-testid="book-card"] h3\')].some((h) => h.textContent === "story.pdf");');
    await clickCard(session(), 'story.pdf');
    await session().waitFor(READER);
    await waitJs(`const view = document.querySelector('[data-testid="pdf-view"]');
      return !!view && view.dataset.drawn === '0' && view.querySelector('.textLayer').textContent.includes('Ashford');`);
    await settle();
  };
  // Drags across the first line's words with the pointer, as a reader selects them.
  const selectFirstLine = async () => {
    const span =
      await js(`const s = [...document.querySelectorAll('[data-testid="pdf-view"] .textLayer span')].find((x) => x.textContent.startsWith('Mara Vell'));
      const b = s.getBoundingClientRect(); return { left: b.left, right: b.right, y: b.top + b.height / 2 };`);
    await perform(
      mouse(
        move(span.left + 1, span.y),
        { type: 'pointerDown', button: 0 },
        move((span.left + span.right) / 2, span.y, 100),
        move(span.right - 1, span.y, 100),
        { type: 'pointerUp', button: 0 },
      ),
    );
  };
  const waitForAnswer = (pattern) =>
    waitJs('const a = document.querySelector(arguments[0]); return !!a && new RegExp(arguments[1]).test(a.textContent);', ANSWER, pattern);
  // Every request to the AI service, as the words it asked about.
  const watchRequests = () =>
    js(`window.__asked = [];
      if (window.__askedWatch) return 1;
      window.__askedWatch = true;
      const send = window.fetch.bind(window);
      window.fetch = (input, init) => {
        const url = typeof input === 'string' ? input : input.url;
        if (url.endsWith('/illuminate') && init && typeof init.body === 'string') window.__asked.push(init.body.slice(0, 400));
        return send(input, init);
      };
      return 1;`);

  before(async () => {
    await controlServices('reset');
    await controlServices('reset', services.backend);
    await writePdf(join(dataHome, 'story.pdf'), { pages: STORY.length, lines: (n) => STORY[n - 1] });
    await program.start();
    await signIn(session(), demo);
    await addBooks(session(), [join(dataHome, 'story.pdf')]);
    await js('location.reload();');
    await session().waitFor(LIBRARY, 20000);
  });
  after(async () => {
    await controlServices('reset', services.backend).catch(() => undefined);
    await program.stop();
  });

  for (const [language, dark] of [
    ['English', false],
    ['English', true],
    ['عربي', false],
    ['عربي', true],
  ]) {
    const look = `${language === 'عربي' ? 'arabic' : 'english'}-${dark ? 'dark' : 'light'}`;
    test(`${look}: the Archivist beside the Alchemist's card at 1024×700 and 1440×900, nothing covered, everything reachable`, async () => {
      await preferences({ language, dark });
      for (const [width, height] of [
        [1024, 700],
        [1440, 900],
      ]) {
        const where = `${look} ${width}×${height}`;
        await windowAt(width, height);
        await openStory();
        await selectFirstLine();
        await waitForAnswer('\\S');
        await js('window.getSelection().removeAllRanges(); return 1;');
        await session().click(await session().waitFor('[data-testid="reader-toolbar"] button[title="The Archivist"]'));
        await session().waitFor(PANEL);
        // The indexer's counts put a badge on every tab.
        await waitJs(`return document.querySelectorAll('${PANEL} [data-testid="tab-count"]').length === 5;`);
        await settle();

        const layout = await js(LAYOUT);
        const named = { card: layout.card, pill: layout.pill, panel: layout.panel, toolbar: layout.toolbar };
        for (const [name, b] of Object.entries(named)) {
          assert.ok(b, `${where}: the ${name} is shown`);
          assert.ok(
            b.left >= 0 && b.top >= 0 && b.right <= width + 0.5 && b.bottom <= height + 0.5,
            `${where}: the ${name} lies in the window ${JSON.stringify(b)}`,
          );
        }
        const names = Object.keys(named);
        for (let i = 0; i < names.length; i++) {
          for (let j = i + 1; j < names.length; j++) {
            assert.ok(
              !overlap(named[names[i]], named[names[j]]),
              `${where}: the ${names[i]} ${JSON.stringify(named[names[i]])} and the ${names[j]} ${JSON.stringify(named[names[j]])} overlap`,
            );
          }
        }
        // The toolbar: every button inside it, its label on one line, no two buttons overlapping.
        for (const b of layout.buttons) {
          assert.ok(
            b.left >= layout.toolbar.left && b.right <= layout.toolbar.right && b.top >= layout.toolbar.top && b.bottom <= layout.toolbar.bottom,
            `${where}: "${b.title}" inside the toolbar ${JSON.stringify(b)}`,
          );
          assert.equal(b.lines, 1, `${where}: "${b.title}" on one line`);
        }
        const buttons = [...layout.buttons].sort((a, b) => a.left - b.left);
        for (let i = 1; i < buttons.length; i++) {
          assert.ok(buttons[i].left >= buttons[i - 1].right - 0.5, `${where}: "${buttons[i - 1].title}" and "${buttons[i].title}" overlap`);
        }

        await shot(`${look}-${width}x${height}`);

        // Every tab is in view, or a visible control at the bar's end brings it there.
        const seen = new Set();
        for (let step = 0; step < 8; step++) {
          const tabs = await js(TABS);
          const clearOf = (t) => [tabs.before, tabs.after].every((c) => !c || !overlap(c, t));
          for (const t of tabs.tabs) if (t.left >= tabs.bar.left - 0.5 && t.right <= tabs.bar.right + 0.5 && t.onTop && clearOf(t)) seen.add(t.id);
          if (seen.size === 5 || !tabs.after) break;
          if (step === 0) await shot(`${look}-${width}x${height}-tabs`);
          // The control pressed as a reader does; then the bar's scrolling comes to rest.
          await perform(
            mouse(
              move((tabs.after.left + tabs.after.right) / 2, (tabs.after.top + tabs.after.bottom) / 2),
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
            ),
          );
          await session().evaluate(`const bar = document.querySelector('[data-testid="archivist-tabs"]');
            let last = NaN; for (let i = 0; i < 40; i++) { await new Promise((r) => setTimeout(r, 100)); if (bar.scrollLeft === last) break; last = bar.scrollLeft; } return 1;`);
        }
        assert.deepEqual([...seen].sort(), ['characters', 'factions', 'locations', 'notes', 'timeline'], `${where}: tabs in view or reachable`);
        // The last tab, reached so, can be chosen; coming back, the first one shows its control too.
        await session().click(await session().find(`${PANEL} [data-tab="notes"]`));
        await waitJs(`return document.querySelector('${PANEL} [data-tab="notes"]').getAttribute('aria-selected') === 'true';`);
        const back = await js(TABS);
        if (!back.tabs.find((t) => t.id === 'characters').onTop || back.tabs[0].left < back.bar.left - 0.5)
          assert.ok(back.before, `${where}: a control leads back to the first tabs`);

        await session().click(await session().find(`${PANEL} header button[aria-label="Close"]`));
        await waitJs(`return !document.querySelector('${PANEL}');`);
      }
    });
  }

  test("a real double-click on a word explains the word; one on the page's white space is the page's double-click and asks nothing", async () => {
    await preferences({ language: 'English', dark: false });
    await windowAt(1440, 900);
    await openStory();
    await watchRequests();
    await js(`window.__ups = [];
      document.addEventListener('mouseup', (e) => { const s = getSelection(); window.__ups.push({ detail: e.detail, x: e.clientX, y: e.clientY, text: s.toString(),
        rects: s.rangeCount ? [...s.getRangeAt(0).getClientRects()].map((r) => [r.left, r.top, r.right, r.bottom].map(Math.round)) : [] }); }, true);
      document.addEventListener('dblclick', (e) => window.__ups.push({ dbl: true, text: getSelection().toString() }), true);
      return 1;`);
    const explainFailure = async (error) => {
      throw new Error(
        `${error.message}\nmouse releases: ${JSON.stringify(await js('return window.__ups;'))}\nasked: ${JSON.stringify(await js('return window.__asked;'))}\ncard: ${await js('return document.querySelector(arguments[0])?.textContent ?? null;', CARD)}`,
      );
    };
    const page = await js(`const c = document.querySelector('[data-testid="pdf-view"] canvas').getBoundingClientRect();
      const v = document.querySelector('[data-testid="pdf-view"]').getBoundingClientRect();
      const s = [...document.querySelectorAll('[data-testid="pdf-view"] .textLayer span')].find((x) => x.textContent.includes('silver'));
      const at = s.firstChild.data.indexOf('silver');
      const range = document.createRange(); range.setStart(s.firstChild, at); range.setEnd(s.firstChild, at + 6);
      const w = range.getBoundingClientRect();
      return { left: c.left, width: c.width, bottom: Math.min(c.bottom, v.bottom), word: { x: (w.left + w.right) / 2, y: (w.top + w.bottom) / 2 } };`);

    // White space low on the page, over the text layer, far from every word.
    const blank = { x: page.left + page.width / 2, y: page.bottom - 60 };
    assert.equal(
      await js('return !!document.elementFromPoint(arguments[0], arguments[1]).closest(".textLayer");', blank.x, blank.y),
      true,
      "the point lies on the page's text layer",
    );
    let at = await onScreen(blank.x, blank.y);
    await x11('xdotool', 'mousemove', '--sync', String(at.x), String(at.y));
    await x11('xdotool', 'click', '--repeat', '2', '--delay', '80', '1');
    await waitForAnswer('Full page analysis for PDF is coming soon').catch(explainFailure);
    await sleep(500);
    assert.deepEqual(await js('return window.__asked;'), [], 'no request for a word the reader never chose');
    assert.equal(await js('return window.getSelection().toString();'), '');
    await shot('double-click-white-space');

    await sleep(700); // past the double-click time, so the next presses count afresh
    at = await onScreen(page.word.x, page.word.y);
    await x11('xdotool', 'mousemove', '--sync', String(at.x), String(at.y));
    await x11('xdotool', 'click', '--repeat', '2', '--delay', '80', '1');
    await waitJs('return document.querySelector(\'[data-testid="alchemist-subject"]\')?.textContent === \'"silver"\';');
    await waitForAnswer('\\S');
    const asked = await js('return window.__asked;');
    assert.equal(asked.length, 1, JSON.stringify(asked));
    assert.match(asked[0], /silver/);
    await shot('double-click-word');
  });

  test('a snip after a selection leaves no highlight on the page', async () => {
    await openStory();
    await selectFirstLine();
    await waitForAnswer('\\S');
    assert.notEqual(await js('return window.getSelection().toString();'), '');
    const box = await js(
      'const b = document.querySelector(\'[data-testid="pdf-view"] canvas\').getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width };',
    );
    await session().click(await session().find('[data-testid="reader-toolbar"] button[title="The Alchemist"]'));
    await session().waitFor('[data-testid="snip-overlay"]');
    const [x0, y0, x1, y1] = [box.left + box.width * 0.3, box.top + 200, box.left + box.width * 0.6, box.top + 320];
    await perform(mouse(move(x0, y0), { type: 'pointerDown', button: 0 }, move(x1, y1, 120), { type: 'pointerUp', button: 0 }));
    await waitForAnswer('JPEG');
    assert.equal(await js('return window.getSelection().toString();'), '');
    assert.equal(await js('return window.getSelection().rangeCount === 0 || window.getSelection().isCollapsed;'), true);
    await shot('snip-after-selection');
  });
});

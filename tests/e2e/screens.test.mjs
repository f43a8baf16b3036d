// What a reader sees in the real program: readable sign-in errors from a refusing or unreachable
// auth service; in Arabic, figures that stay with their units and the preferences header's order;
// the preferences button above the vault ledger's veil; keys of the reading screen that do not
// type into the page box; and the view's tooltip following what lies under the pointer.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  addBooks,
  clickButtonWithText,
  clickCard,
  clickFound,
  openPreferences,
  programRunner,
  signIn,
  submitSignIn,
  waitForAnimations,
  waitForCards,
} from './appFlows.mjs';
import { writeBookFixtures } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome, rootScreenshot, sleep, x11 } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const LEDGER = '[role="dialog"][aria-label="Cloud Vault Ledger"]';
const GEAR = 'button[title="Preferences"]';

// Left edges, in the viewport, of each given piece of an element's text: where the reader's eye
// finds it. Each piece is looked for in the element's text nodes.
const PIECE_LEFTS = `const [selector, pieces] = arguments;
  const root = document.querySelector(selector);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes = [];
  while (walker.nextNode()) nodes.push(walker.currentNode);
  return pieces.map((piece) => {
    for (const node of nodes) {
      const at = node.data.indexOf(piece);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + piece.length);
      return Math.round(range.getBoundingClientRect().left);
    }
    return null;
  });`;

describe('what a reader sees', () => {
  const dataHome = freshDataHome('screens');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const settle = async () => {
    await waitForAnimations(session()).catch(() => undefined);
    await session().evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
  };
  const shot = async (name) => {
    await settle();
    await session().screenshot(join(artifacts, `screens-${name}.png`));
  };
  const language = async (value) => {
    await openPreferences(session());
    await session().click(await session().find(`select option[value="${value}"]`));
    await session().waitUntil('return document.querySelector(arguments[0]).dir === arguments[1];', 5000, LIBRARY, value === 'عربي' ? 'rtl' : 'ltr');
  };
  let books;

  before(async () => {
    await controlServices('reset');
    books = await writeBookFixtures(join(dataHome, 'books'), { pdf: 'pages.pdf', epub: 'lantern.epub', txt: 'evening.txt', png: 'plate.png' });
    await program.start();
  });
  after(async () => {
    await controlServices({ mode: 'normal' }).catch(() => undefined);
    await program.stop();
  });

  test('a refusing or unreachable auth service shows a readable error, never "{}"', async () => {
    const cases = [
      [{ mode: 'refuse', status: 500 }, 'Service unavailable'],
      [{ mode: 'refuse', status: 502 }, 'Bad Gateway (502)'],
      [{ mode: 'refuse', status: 503 }, 'Service Unavailable (503)'],
      [{ mode: 'refuse', status: 504 }, 'Gateway Timeout (504)'],
      [{ mode: 'unreachable' }, 'The sign-in service cannot be reached. Check your connection and try again.'],
    ];
    await session().waitFor('#login-email', 20000);
    // The card stays where it stands when an error appears.
    const cardTop = () => js("return Math.round(document.querySelector('#login-email').closest('[data-enter]').getBoundingClientRect().top);");
    const topBefore = await cardTop();
    for (const [mode, expected] of cases) {
      await controlServices(mode);
      await submitSignIn(session(), demo.email, demo.password);
      // The box of this submit: the previous one is cleared when the request starts.
      await session().waitUntil(
        'return !document.querySelector(\'form button[type="submit"]\').disabled && !!document.querySelector(\'[role="alert"]\');',
        15000,
      );
      const text = await js('return document.querySelector(\'[role="alert"]\').innerText.trim();');
      if (expected) assert.equal(text, expected, JSON.stringify(mode));
      else assert.match(text, /^[^{[]*\w[^{}]*$/, `unreachable shows the network failure in words: ${text}`);
      if (mode.status === 503) await shot('sign-in-503');
      assert.equal(await cardTop(), topBefore, `the card moved with ${JSON.stringify(mode)}`);
    }
    await shot('sign-in-unreachable');
    await controlServices({ mode: 'normal' });
    await signIn(session(), demo);
  });

  test('in Arabic the usage line and the ledger footer keep each number with its unit, and the preferences header puts the gear at the left edge', async () => {
    await language('عربي');
    // The card's header: gear at the card's left edge, the title to its right.
    const header = await js(`const card = document.querySelector('[data-testid="preferences-card"]').getBoundingClientRect();
      const title = document.querySelector('[data-testid="preferences-card"] h3').getBoundingClientRect();
      const gear = document.querySelector('[data-testid="preferences-card"] svg').getBoundingClientRect();
      return { card: [card.left, card.right], gear: [gear.left, gear.right], title: [title.left, title.right] };`);
    assert.ok(header.gear[0] - header.card[0] < 32 && header.card[1] - header.title[1] > 64, `gear at the left edge: ${JSON.stringify(header)}`);
    assert.ok(header.title[0] >= header.gear[1], `title right of the gear: ${JSON.stringify(header)}`);
    await shot('arabic-preferences');
    await session().click(await session().find(GEAR));

    await clickButtonWithText(session(), 'الحساب');
    await session().waitFor('[data-testid="usage-figures"]');
    const usage = await js(PIECE_LEFTS, '[data-testid="usage-figures"]', ['0', 'B', '500', 'MB']);
    assert.deepEqual(
      [...usage].sort((a, b) => a - b),
      usage,
      `"0 B of 500 MB" left to right: ${usage}`,
    );
    await shot('arabic-account-menu');

    await clickFound(
      session(),
      'return [...document.querySelectorAll(\'[data-testid="account-menu"] button\')].find((b) => b.innerText.trim() === arguments[0]);',
      'إدارة الخزنة',
    );
    await session().waitUntil('return document.querySelector(arguments[0])?.textContent.includes("Records");', 10000, LEDGER);
    const footer = await js(PIECE_LEFTS, '[data-testid="ledger-records"]', ['0', 'Records']);
    assert.ok(footer[0] < footer[1], `"0 Records": ${footer}`);
    await shot('arabic-ledger');
  });

  test("the preferences button stays above the vault ledger's veil and opens its card", async () => {
    await session().waitFor(LEDGER);
    const onTop = await js(
      `const gear = document.querySelector(arguments[0]); const box = gear.getBoundingClientRect();
      return gear.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));`,
      GEAR,
    );
    assert.equal(onTop, true, 'nothing covers the gear');
    // The driver refuses a click on a covered element.
    await openPreferences(session());
    await shot('ledger-preferences');
    await session().click(await session().find(GEAR));
    await clickFound(session(), 'return document.querySelector(arguments[0] + \' button[aria-label="Close"]\');', LEDGER);
    await session().waitUntil('return !document.querySelector(arguments[0]);', 5000, LEDGER);
    await language('English');
    await session().click(await session().find(GEAR));
  });

  test('holding M in the page box shows the lens and types nothing into the box', async () => {
    await addBooks(session(), [books.pdf]);
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), 1);
    await clickCard(session(), 'pages.pdf');
    await session().waitFor(READER);
    await session().waitUntil('return document.querySelector(\'[data-testid="page-total"]\')?.textContent === "/ 5";');
    await session().click(await session().find('input[aria-label="Page number"]'));
    assert.equal(await js('return document.activeElement?.getAttribute("aria-label");'), 'Page number');
    // A real held key: the X server repeats it until it is released.
    await x11('xdotool', 'windowactivate', '--sync', program.windowId).catch(() => undefined);
    await js('window.__repeatsSeen = 0; addEventListener("keydown", (e) => { if (e.repeat) window.__repeatsSeen++; }); return 1;');
    await x11('xdotool', 'keydown', 'm');
    try {
      await session().waitUntil('return !!document.querySelector(".magnifier-lens");', 5000);
      await sleep(1500);
      await rootScreenshot('screens-held-m');
      assert.equal(await js('return document.querySelector(\'input[aria-label="Page number"]\').value;'), '1');
      assert.ok((await js('return window.__repeatsSeen;')) > 0, 'the held key repeated');
    } finally {
      await x11('xdotool', 'keyup', 'm');
    }
    await session().waitUntil('return !document.querySelector(".magnifier-lens");', 5000);
    assert.equal(await js('return document.querySelector(\'input[aria-label="Page number"]\').value;'), '1');
    // Other keys still type: the box takes a page number.
    await x11('xdotool', 'key', 'End');
    await x11('xdotool', 'type', '--delay', '50', '3');
    assert.equal(await js('return document.querySelector(\'input[aria-label="Page number"]\').value;'), '13');
  });

  // The view's tooltip, a small window of the program's own besides its main window.
  const tooltipShown = async () => {
    const ids = (await x11('xdotool', 'search', '--onlyvisible', '--class', 'lectern').catch(() => '')).split('\n').filter(Boolean);
    return ids.some((id) => id !== program.windowId);
  };
  const waitTooltip = async (wanted, what, timeoutMs = 6000) => {
    const deadline = Date.now() + timeoutMs;
    while ((await tooltipShown()) !== wanted) {
      if (Date.now() > deadline) {
        await rootScreenshot(`screens-tooltip-${wanted ? 'missing' : 'stale'}`);
        assert.fail(`${what}: the tooltip should be ${wanted ? 'shown' : 'hidden'}`);
      }
      await sleep(100);
    }
  };
  // Moves the real pointer onto the middle of an element (viewport coordinates to the screen).
  const pointAt = async (script, ...args) => {
    const box = await js(
      `const el = (() => { ${script} })(); const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
      ...args,
    );
    const geometry = await x11('xdotool', 'getwindowgeometry', '--shell', program.windowId);
    const at = Object.fromEntries(geometry.split('\n').map((l) => l.split('=')));
    const x = Math.round(Number(at.X) + box.x);
    const y = Math.round(Number(at.Y) + box.y);
    for (const [dx, dy] of [
      [-6, -4],
      [-3, -2],
      [0, 0],
    ]) {
      await x11('xdotool', 'mousemove', String(x + dx), String(y + dy));
      await sleep(150);
    }
  };
  // Chooses a language in the preferences list from the page itself, with the pointer left where it is.
  const chooseLanguageInPlace = async (value) => {
    await session().waitFor('[data-testid="preferences-card"] select');
    await js(
      `const select = document.querySelector('[data-testid="preferences-card"] select');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[0]);
      select.dispatchEvent(new Event('change', { bubbles: true }));
      return 1;`,
      value,
    );
  };

  test("the view's tooltip goes when what lies under the pointer changes or the screen switches", async () => {
    await clickButtonWithText(session(), 'BACK TO LIBRARY');
    await session().waitFor(LIBRARY, 20000);
    await chooseLanguageInPlace('Français');
    await session().waitUntil(
      'return document.querySelector(\'button[aria-label="Téléverser vers le Coffre"], [data-testid="book-card"] button[title]\')',
      5000,
    );
    await settle();
    const upload = 'return document.querySelector(\'[data-testid="book-card"] button[title]\');';
    const uploadTitle = await js('return document.querySelector(\'[data-testid="book-card"] button[title]\').title;');
    await pointAt(upload);
    await waitTooltip(true, `hovering the card's ${uploadTitle} button`);
    await rootScreenshot('screens-tooltip-french');

    // The language changes under a still pointer: the French tooltip goes.
    await chooseLanguageInPlace('عربي');
    await session().waitUntil('return document.querySelector(arguments[0]).dir === "rtl";', 5000, LIBRARY);
    await waitTooltip(false, 'after the language changed');
    await settle();
    await rootScreenshot('screens-tooltip-after-language');
    // The next move of the pointer brings the tooltip of what is under it now.
    await pointAt(upload);
    await waitTooltip(true, 'hovering the button again');

    // The book opens under a still pointer: the card's tooltip does not stay over the reader.
    await js('document.querySelector(\'[data-testid="book-card"]\').click(); return 1;');
    await session().waitFor(READER);
    await waitTooltip(false, 'after the book opened');
    await settle();
    await sleep(1000);
    assert.equal(await tooltipShown(), false, 'the tooltip stays away while the pointer rests');
    await rootScreenshot('screens-tooltip-reader');
  });
});

// Steps that several end-to-end files share: starting and restarting the program, signing in,
// adding books, reading the window state, driving the native file dialog, finding cards and
// buttons, and waiting for texts and animations on the page.
import assert from 'node:assert/strict';

import { findWindow, rootScreenshot, sleep, startProgram, x11 } from './harness.mjs';

// The program on one user data folder, kept across restarts with its window id; `env` is added to
// its environment.
export function programRunner(dataHome, env = {}) {
  const runner = {
    program: null,
    windowId: null,
    get session() {
      return runner.program.session;
    },
    async start() {
      runner.program = await startProgram(dataHome, env);
      runner.windowId = await findWindow('Lectern');
    },
    async restart() {
      await runner.program.stop();
      await runner.start();
    },
    async stop() {
      await runner.program?.stop();
    },
  };
  return runner;
}

// Adds the files through the real commands, scan_book then add_book for each; resolves with
// the stored books in the same order.
export async function addBooks(session, paths) {
  const added = [];
  for (const path of paths) {
    const scanned = await session.invoke('scan_book', { path });
    assert.equal(scanned.ok, true, `scan_book ${path}: ${scanned.error}`);
    const stored = await session.invoke('add_book', { book: scanned.value });
    assert.equal(stored.ok, true, `add_book ${path}: ${stored.error}`);
    added.push(stored.value);
  }
  return added;
}

export const pageText = (session) => session.execute('return document.body.innerText;');

// Waits until the page shows the text (anywhere in its rendered text).
export function waitForText(session, text, timeoutMs = 15000) {
  return session.waitUntil('return document.body.innerText.includes(arguments[0]);', timeoutMs, text);
}

export async function isFullscreen(session) {
  const reply = await session.invoke('plugin:window|is_fullscreen', { label: 'main' });
  if (!reply.ok) throw new Error(`is_fullscreen failed: ${reply.error}`);
  return reply.value;
}

// Waits until the window's fullscreen state is the wanted one, both as the shell reports it and
// as the window manager has it (_NET_WM_STATE).
export async function waitForFullscreen(session, windowId, wanted, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let shell;
  let wm;
  while (Date.now() < deadline) {
    shell = await isFullscreen(session);
    wm = (await x11('xprop', '-id', windowId, '_NET_WM_STATE')).includes('_NET_WM_STATE_FULLSCREEN');
    if (shell === wanted && wm === wanted) return;
    await sleep(100);
  }
  throw new Error(`fullscreen should be ${wanted}; shell says ${shell}, window manager says ${wm}`);
}

// Types into the sign-in form and submits it.
export async function submitSignIn(session, email, password) {
  const emailField = await session.waitFor('#login-email');
  const passwordField = await session.find('#login-password');
  await session.clear(emailField);
  await session.type(emailField, email);
  await session.clear(passwordField);
  await session.type(passwordField, password);
  await session.click(await session.find('form button[type="submit"]'));
}

export async function signIn(session, { email, password }) {
  await submitSignIn(session, email, password);
  await session.waitFor('[data-testid="library-view"]', 20000);
}

// Clicks a button found by its visible text (first match). The button is found in the page, by
// the same text the wait saw: the driver's own text of an element still fading in can be empty.
export async function clickButtonWithText(session, text, scope = 'button') {
  const match = `[...document.querySelectorAll(arguments[1])].find((b) => b.getClientRects().length > 0 && b.innerText.trim() === arguments[0])`;
  await session.waitUntil(`return !!${match};`, 15000, text, scope);
  const ref = await session.execute(`return ${match} || null;`, text, scope);
  if (!ref) throw new Error(`no ${scope} with text ${text}`);
  await session.click(Object.values(ref)[0]);
}

// Answers GTK's "Open File" dialog with a full path: the location bar (Ctrl+L), the path, Return.
// Keys go to the focused window through XTEST (GTK ignores synthetic events sent to a window).
// Resolves once the dialog has gone; a path the dialog refused (an error box) is typed again.
const visibleDialog = async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Open File$').catch(() => '')).split('\n').filter(Boolean).pop();

export async function chooseInFileDialog(path, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let id;
  while (!(id = await visibleDialog()) && Date.now() < deadline) await sleep(100);
  if (!id) throw new Error('the file dialog did not open');
  for (let attempt = 0; attempt < 3 && Date.now() < deadline; attempt++) {
    await x11('xdotool', 'windowactivate', '--sync', id).catch(() => x11('xdotool', 'windowfocus', '--sync', id));
    await sleep(300);
    await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+l');
    await sleep(300);
    await x11('xdotool', 'key', '--clearmodifiers', 'ctrl+a');
    await x11('xdotool', 'type', '--delay', '20', '--clearmodifiers', path);
    await sleep(300);
    await x11('xdotool', 'key', '--clearmodifiers', 'Return');
    const settle = Date.now() + 4000;
    while (Date.now() < settle) {
      if (!(await visibleDialog())) return;
      await sleep(100);
    }
    // Still open: most likely GTK's error box over it; its OK button has the focus.
    await x11('xdotool', 'key', '--clearmodifiers', 'Return').catch(() => undefined);
    await sleep(300);
  }
  await rootScreenshot('file-dialog-stuck').catch(() => undefined);
  throw new Error('the file dialog did not close (see file-dialog-stuck.png)');
}

// Waits until no transition or finite animation is running (before screenshots and clicks).
export function waitForAnimations(session, timeoutMs = 5000) {
  return session.waitUntil(
    'return document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity);',
    timeoutMs,
  );
}

// Clicks the element that a page script returns.
export async function clickFound(session, script, ...args) {
  const ref = await session.execute(script, ...args);
  if (!ref) throw new Error(`nothing found by ${script}`);
  await session.click(Object.values(ref)[0]);
}

// Clicks the library card with the given title, or the control in it that `inner` selects.
// A stored session draws the library before its books are listed: the card is waited for, as a
// reader waits for it to appear.
export async function clickCard(session, title, inner = null, timeoutMs = 15000) {
  const find = () =>
    session.execute(
      `const card = [...document.querySelectorAll('[data-testid="book-card"]')].find((c) => c.querySelector('h3')?.textContent === arguments[0]);
       return (card && arguments[1] ? card.querySelector(arguments[1]) : card) || null;`,
      title,
      inner,
    );
  const deadline = Date.now() + timeoutMs;
  let ref;
  while (!(ref = await find()) && Date.now() < deadline) await sleep(100);
  assert.ok(ref, `a card titled ${title}${inner ? ` with ${inner}` : ''}`);
  // A card found while the grid is laid out again (the window just resized) may not take a click
  // for a moment: it is brought into view and clicked again once it does, as a reader would.
  for (;;) {
    try {
      await session.click(Object.values(ref)[0]);
      return;
    } catch (error) {
      if (error.webdriver?.error !== 'element not interactable' || Date.now() > deadline) throw error;
      await sleep(200);
      ref = (await find()) ?? ref;
      await session.execute("arguments[0].scrollIntoView({ block: 'center' });", ref).catch(() => undefined);
    }
  }
}

// The titles of the library's cards, in the order shown.
export const cardTitles = (session) => session.execute('return [...document.querySelectorAll(\'[data-testid="book-card"] h3\')].map((h) => h.textContent);');

export function waitForCards(session, count, timeoutMs = 15000) {
  return session.waitUntil('return document.querySelectorAll(\'[data-testid="book-card"]\').length === arguments[0];', timeoutMs, count);
}

// Opens the preferences card and waits for its opening animation to end, so that clicks land
// where the controls finally are.
export async function openPreferences(session) {
  await session.click(await session.find('button[title="Preferences"]'));
  await session.waitUntil(`const card = document.querySelector('[data-testid="preferences-card"]');
    return card.dataset.open === "true" && getComputedStyle(card).opacity === "1" && ["none", "matrix(1, 0, 0, 1, 0, 0)"].includes(getComputedStyle(card).transform);`);
}

export async function flip(session, label, expected) {
  const selector = `[role="switch"][aria-label="${label}"]`;
  await session.click(await session.find(selector));
  await session.waitUntil('return document.querySelector(arguments[0]).getAttribute("aria-checked") === arguments[1];', 5000, selector, expected);
}

/**
 * The book's text that lies under the open Archivist panel, as the words whose boxes meet the
 * panel's box: the PDF text layer's spans and the text of the EPUB frames, each counted only where
 * it is shown (within the page area and, for an EPUB, its container).
 */
export async function bookTextUnderPanel(session) {
  return session.execute(`
    const panel = document.querySelector('[data-testid="archivist-panel"]').getBoundingClientRect();
    const area = document.querySelector('[data-page-turn]').parentElement.getBoundingClientRect();
    const meets = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
    const shown = (box, frame) => box.width > 0 && box.height > 0 && meets(box, area) && (!frame || meets(box, frame));
    const under = [];
    let seen = 0;
    let frames = 0;
    for (const span of document.querySelectorAll('.textLayer span')) {
      const box = span.getBoundingClientRect();
      if (!span.textContent.trim() || !shown(box)) continue;
      seen += 1;
      if (meets(box, panel)) under.push(span.textContent.trim());
    }
    for (const frame of document.querySelectorAll('[data-testid="epub-view"] iframe')) {
      const at = frame.getBoundingClientRect();
      // The frame holds the whole chapter's columns; what is shown is what its container lets through.
      const clip = (frame.closest('.epub-container') ?? frame).getBoundingClientRect();
      const doc = frame.contentDocument;
      if (!doc?.body) continue;
      frames += 1;
      const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = doc.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) {
          const box = new DOMRect(at.left + r.left, at.top + r.top, r.width, r.height);
          if (!shown(box, clip)) continue;
          seen += 1;
          if (meets(box, panel)) under.push(node.textContent.trim().slice(0, 40));
        }
      }
    }
    const box = (r) => [r.left, r.top, r.right, r.bottom].map(Math.round);
    return { seen, frames, under: under.slice(0, 5), count: under.length, panel: box(panel), area: box(area) };`);
}

/**
 * Types into a field as a reader does: focus it, select what it holds, then the keys (which
 * replace the selection; an empty text with a backspace empties the field).
 */
export async function typeInto(session, css, text) {
  // A field made afresh between finding and clicking it (the page box is, whenever its number
  // changes) is found again.
  for (let attempt = 0; ; attempt++) {
    try {
      await session.click(await session.waitFor(css));
      break;
    } catch (error) {
      if (attempt > 3 || error?.webdriver?.error !== 'stale element reference') throw error;
    }
  }
  const keys = [...(text === '' ? '\uE003' : text)].flatMap((c) => [
    { type: 'keyDown', value: c },
    { type: 'keyUp', value: c },
  ]);
  await session.call('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: '\uE009' },
          { type: 'keyDown', value: 'a' },
          { type: 'keyUp', value: 'a' },
          { type: 'keyUp', value: '\uE009' },
          ...keys,
        ],
      },
    ],
  });
  await session.call('DELETE', '/actions');
}

/** Types a page number into the reading screen's page box and presses Enter. */
export const typePage = (session, n) => typeInto(session, 'input[aria-label="Page number"]', `${n}\uE007`);

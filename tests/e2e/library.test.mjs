// The library in the real program: imports through the native file dialog, the grid newest
// first and across a restart, deletion, three files dropped at once, and the cloud vault (upload,
// the usage in the account menu, the ledger and burning a file) against the local stand-ins.
import assert from 'node:assert/strict';
import { statSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  cardTitles,
  chooseInFileDialog,
  clickButtonWithText,
  clickCard,
  clickFound,
  flip,
  openPreferences,
  pageText,
  programRunner,
  signIn,
  waitForAnimations,
  waitForCards,
  waitForText,
} from './appFlows.mjs';
import { textBookBody, writeBookFixtures, writePng } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome, services } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';

// The sizes as the screens write them (1536 → "1.5 KB").
function formatBytes(n) {
  if (n === 0) return '0 B';
  const index = Math.floor(Math.log(n) / Math.log(1024));
  return `${parseFloat((n / 1024 ** index).toFixed(2))} ${['B', 'KB', 'MB', 'GB', 'TB'][index]}`;
}

// One of a card's two hover buttons (upload or remove), by the card's title.
const clickCardButton = (session, title, label) => clickCard(session, title, `button[aria-label="${label}"]`);

// Waits for running transitions and animations (card entrance, colours) to end, for pictures.
const settle = (session) => waitForAnimations(session).catch(() => undefined);

function waitForToast(session, message, timeoutMs = 15000) {
  return session.waitUntil(
    'const toast = document.querySelector(\'[role="status"]\'); return !!toast && toast.innerText.includes(arguments[0]);',
    timeoutMs,
    message,
  );
}

// The session's access token, from the auth client's own storage entry (for checking the
// vault stand-in directly).
async function accessToken(session) {
  const raw = await session.execute('const key = Object.keys(localStorage).find((k) => k.endsWith("-auth-token")); return key && localStorage.getItem(key);');
  return JSON.parse(raw).access_token;
}

async function vaultFiles(session) {
  const response = await fetch(`${services.backend}/storage/files`, {
    headers: { Authorization: `Bearer ${await accessToken(session)}` },
  });
  assert.equal(response.status, 200);
  return response.json();
}

describe('library', () => {
  const dataHome = freshDataHome('library');
  const bookDir = join(dataHome, 'books');
  const program = programRunner(dataHome);
  let files;

  const shot = (name) => program.session.screenshot(join(artifacts, `${name}.png`));
  const restart = () => program.restart();

  before(async () => {
    await controlServices('reset');
    files = await writeBookFixtures(bookDir);
    await program.start();
    await signIn(program.session, demo);
    assert.match(await pageText(program.session), /Your shelves are bare/);
  });
  after(() => program.stop());

  test('imports a PDF, an EPUB, a text file and a PNG through the file dialog, newest first, and keeps them across a restart', async () => {
    const { session } = program;
    const order = [files.pdf, files.epub, files.txt, files.png];
    for (const [index, path] of order.entries()) {
      await clickButtonWithText(session, 'Import Material');
      await chooseInFileDialog(path);
      await waitForToast(session, `Added "${basename(path)}" to library`);
      await waitForCards(session, index + 1);
    }
    const newestFirst = order.map((p) => basename(p)).reverse();
    assert.deepEqual(await cardTitles(session), newestFirst);
    // The dialog was answered by keys as a person types them (Ctrl+L, the path, Return): GTK had
    // nothing to complain of.
    assert.deepEqual(
      program.program.driver
        .log()
        .split('\n')
        .filter((line) => /Gtk-(CRITICAL|WARNING)/.test(line)),
      [],
    );
    // Each card names its kind and shows its kind's icon; fresh imports have no progress bar.
    const cards = await session.execute(`return [...document.querySelectorAll('[data-testid="book-card"]')].map((c) => ({
      kind: c.querySelector('p').textContent.split(' • ')[0],
      icon: c.querySelector('[data-icon]').dataset.icon,
      author: c.querySelectorAll('p')[1].textContent,
      progress: !!c.querySelector('[data-testid="progress-bar"]'),
    }));`);
    assert.deepEqual(cards, [
      { kind: 'MANGA', icon: 'image', author: 'Unknown Author', progress: false },
      { kind: 'TEXT', icon: 'file-text', author: 'Unknown Author', progress: false },
      { kind: 'EPUB', icon: 'book-open', author: 'Unknown Author', progress: false },
      { kind: 'PDF', icon: 'book-open', author: 'Unknown Author', progress: false },
    ]);
    // Stored as scanned: whole file name as title, the path, the extension and the size.
    const stored = await session.invoke('get_library', {});
    assert.equal(stored.ok, true);
    const pdf = stored.value.find((b) => b.title === basename(files.pdf));
    assert.deepEqual([pdf.path, pdf.format, pdf.size], [files.pdf, 'pdf', statSync(files.pdf).size]);

    await settle(session);
    await shot('library-light');

    await restart();
    await program.session.waitFor(LIBRARY, 20000);
    await waitForCards(program.session, 4);
    const titles = await cardTitles(program.session);
    assert.deepEqual([...titles].sort(), [...newestFirst].sort());
    // Newest first by import time (imports within one second may stand in either order).
    const addedAt = Object.fromEntries(stored.value.map((b) => [b.title, b.added_at]));
    const times = titles.map((t) => addedAt[t]);
    assert.deepEqual(
      times,
      [...times].sort((a, b) => b - a),
    );
  });

  test('removes one book, and imports three files dropped at once', async () => {
    const { session } = program;
    await waitForCards(session, 4);
    await clickCardButton(session, basename(files.txt), 'Remove from archive');
    await waitForToast(session, 'Book deleted');
    await waitForCards(session, 3);
    assert.equal((await cardTitles(session)).includes(basename(files.txt)), false);
    // The book's row is gone, its file stays where it was.
    const stored = await session.invoke('get_library', {});
    assert.equal(
      stored.value.some((b) => b.title === basename(files.txt)),
      false,
    );
    assert.ok(statSync(files.txt).size > 0);
    // The card's remove button did not open the book.
    assert.ok(await session.find(LIBRARY));

    const dropped = ['Dropped Notes.md', '2 Dropped Letter.txt', 'Dropped Plate.jpeg'].map((name) => join(bookDir, name));
    writeFileSync(dropped[0], '# Notes\n\nA few notes.\n');
    writeFileSync(dropped[1], textBookBody);
    writePng(dropped[2], 40, 60);
    await session.execute('window.__LECTERN_IPC__.emit("drag-drop", { paths: arguments[0], position: { x: 400, y: 400 } }); return 1;', dropped);
    await waitForCards(session, 6);
    const titles = await cardTitles(session);
    for (const path of dropped) assert.ok(titles.slice(0, 3).includes(basename(path)), `${basename(path)} in ${titles}`);
    assert.deepEqual(titles.slice(3), [basename(files.png), basename(files.epub), basename(files.pdf)]);
    // A drop with no paths does nothing.
    await session.execute('window.__LECTERN_IPC__.emit("drag-drop", { paths: [], position: { x: 0, y: 0 } }); return 1;');
    assert.equal((await session.invoke('get_library', {})).value.length, 6);

    await settle(session);
    await openPreferences(session);
    await flip(session, 'Dark Mode', 'true');
    await session.click(await session.find('button[title="Preferences"]'));
    await session.waitUntil('return getComputedStyle(document.querySelector(arguments[0])).backgroundColor === "rgb(26, 24, 22)";', 5000, LIBRARY);
    await session.waitUntil('return getComputedStyle(document.querySelector(\'[data-testid="preferences-card"]\')).opacity === "0";');
    await settle(session);
    await shot('library-dark');
    await openPreferences(session);
    await flip(session, 'Dark Mode', 'false');
    await session.click(await session.find('select option[value="عربي"]'));
    await session.waitUntil('return document.querySelector(arguments[0]).dir === "rtl";', 5000, LIBRARY);
    await session.click(await session.find('button[title="Preferences"]'));
    await session.waitUntil('return getComputedStyle(document.querySelector(\'[data-testid="preferences-card"]\')).opacity === "0";');
    await session.waitUntil('return getComputedStyle(document.querySelector(arguments[0])).backgroundColor === "rgb(247, 245, 240)";', 5000, LIBRARY);
    await settle(session);
    await shot('library-arabic');
    assert.match(await pageText(session), /استيراد مادة/);
    // A title that starts with a number still reads in its own order: the number first, at the left.
    const order =
      await session.execute(`const h3 = [...document.querySelectorAll('[data-testid="book-card"] h3')].find((h) => h.textContent === '2 Dropped Letter.txt');
      const range = document.createRange();
      const x = (from, to) => { range.setStart(h3.firstChild, from); range.setEnd(h3.firstChild, to); return range.getBoundingClientRect().left; };
      return { number: x(0, 1), word: x(2, 9) };`);
    assert.ok(order.number < order.word, `the number at ${order.number}, the word after it at ${order.word}`);
    await openPreferences(session);
    await session.click(await session.find('select option[value="English"]'));
    await session.waitUntil('return document.querySelector(arguments[0]).dir === "ltr";', 5000, LIBRARY);
    await session.click(await session.find('button[title="Preferences"]'));
  });

  test('uploads a book to the vault, shows the usage in the account menu, lists it in the ledger and burns it there', async () => {
    const { session } = program;
    const name = basename(files.pdf);
    const size = statSync(files.pdf).size;
    await clickCardButton(session, name, 'Upload to Cloud Vault');
    await waitForToast(session, `Successfully uploaded ${name} to the cloud!`);
    assert.ok(await session.find(LIBRARY), 'the upload button does not open the book');
    assert.deepEqual(
      (await vaultFiles(session)).map((f) => [f.key, f.size]),
      [[name, size]],
    );

    // A second upload of the same name is refused with the vault's own text.
    await clickCardButton(session, name, 'Upload to Cloud Vault');
    await waitForToast(session, 'File already exists in the vault.');

    await clickButtonWithText(session, 'Account');
    await session.waitFor('[data-testid="account-menu"]');
    await session.waitUntil(
      'return document.querySelector(\'[data-testid="usage-figures"]\')?.textContent === arguments[0];',
      10000,
      `${formatBytes(size)} of 500 MB`,
    );
    const menu = await session.execute('return document.querySelector(\'[data-testid="account-menu"]\').innerText;');
    assert.match(menu, /reader@lectern\.local/);
    assert.match(menu, /Free/);
    assert.match(menu, /0\.0%/);
    await shot('library-account-menu');

    await clickButtonWithText(session, 'Manage Vault');
    const ledger = '[role="dialog"][aria-label="Cloud Vault Ledger"]';
    await session.waitFor(ledger);
    await session.waitUntil('return document.querySelector(arguments[0]).textContent.includes("1 Records");', 10000, ledger);
    const row = await session.execute('return [...document.querySelectorAll(arguments[0] + " tbody td")].map((td) => td.innerText.trim());', ledger);
    assert.deepEqual(row.slice(0, 2), [name, formatBytes(size)]);
    assert.match(row[2], /\d/, 'the date column shows a local date');
    assert.match(await session.execute('return document.querySelector(arguments[0]).textContent;', ledger), new RegExp(`Total: ${formatBytes(size)}`));
    await shot('library-ledger');

    // Cancel sends nothing; Confirm Burn deletes the file and the usage returns to nothing.
    await clickFound(session, 'return document.querySelector(\'button[aria-label="Burn from Vault"]\');');
    await waitForText(session, 'Burn this Manuscript?');
    await shot('library-ledger-confirm');
    await clickButtonWithText(session, 'Cancel');
    await session.waitUntil('return !document.querySelector(\'[role="alertdialog"]\');');
    assert.equal((await vaultFiles(session)).length, 1);
    await clickFound(session, 'return document.querySelector(\'button[aria-label="Burn from Vault"]\');');
    await waitForText(session, `Are you sure you want to permanently delete "${name}" from the vault?`);
    await clickButtonWithText(session, 'Confirm Burn');
    await waitForText(session, 'The Vault is Empty');
    assert.match(await session.execute('return document.querySelector(arguments[0]).textContent;', ledger), /0 Records[\s\S]*Total: 0 B/);
    assert.deepEqual(await vaultFiles(session), []);

    await clickFound(session, 'return document.querySelector(arguments[0] + \' button[aria-label="Close"]\');', ledger);
    await session.waitUntil('return !document.querySelector(arguments[0]);', 5000, ledger);
    await clickButtonWithText(session, 'Account');
    await session.waitUntil('return document.querySelector(\'[data-testid="usage-figures"]\')?.textContent === "0 B of 500 MB";', 10000);
    // The library itself is untouched by the vault.
    assert.equal((await cardTitles(session)).length, 6);
  });

  test('the cards are keyboard controls: Tab goes through them in the order shown, Enter opens, Remove from the keys asks for a second Enter', async () => {
    const { session } = program;
    await waitForCards(session, 6);
    await waitForAnimations(session, 10000).catch(() => undefined);
    const keys = async (...values) => {
      await session.call('POST', '/actions', {
        actions: [
          {
            type: 'key',
            id: 'keyboard',
            actions: values.flatMap((value) => [
              { type: 'keyDown', value },
              { type: 'keyUp', value },
            ]),
          },
        ],
      });
      await session.call('DELETE', '/actions');
    };
    const TAB = '\uE004';
    const ENTER = '\uE007';
    const focused = () =>
      session.execute(`const a = document.activeElement; const card = a.closest('[data-testid="book-card"]');
        return card ? [Number(card.dataset.index), a.dataset.testid || a.getAttribute('aria-label')] : null;`);
    await session.execute('document.querySelector(\'[data-testid="book-card"][data-index="0"] [data-testid="open-book"]\').focus(); return 1;');
    const order = [await focused()];
    for (let i = 0; i < 3; i++) {
      await keys(TAB);
      order.push(await focused());
    }
    assert.deepEqual(order, [
      [0, 'open-book'],
      [0, 'Upload to Cloud Vault'],
      [0, 'Remove from archive'],
      [1, 'open-book'],
    ]);
    const second = (await cardTitles(session))[1];
    await keys(ENTER);
    await session.waitFor('[data-testid="reader-view"]', 20000);
    // The focused card's book is the one open. (Back in the library, books imported in one second
    // stand in the order the host lists them, which can differ from the order their imports ended.)
    // The title bar names it (a picture book's page shows no title of its own).
    await session.waitUntil('return document.body.textContent.includes(arguments[0]);', 10000, second);
    await clickButtonWithText(session, 'BACK TO LIBRARY');
    await session.waitFor(LIBRARY);
    await waitForCards(session, 6);

    await session.execute('document.querySelector(\'[data-testid="book-card"][data-index="2"] button[aria-label="Remove from archive"]\').focus(); return 1;');
    await keys(ENTER);
    await session.waitUntil('return document.activeElement.getAttribute("aria-label") === "Press again to remove this book";', 5000);
    assert.equal((await cardTitles(session)).length, 6);
    await keys(ENTER);
    await waitForCards(session, 5);
  });
});

// The data folder on a small disk of its own (a tmpfs) that fills up while a book is read: the
// page goes on answering, the reader is told once that the place could not be saved, an import
// that cannot be stored says why, a map that cannot be stored is drawn and said over the overlay,
// and once there is room again the newest place is saved.
// Needs root (for the mount); skipped otherwise.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, openSync, closeSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  addBooks,
  chooseInFileDialog,
  clickButtonWithText,
  clickCard,
  programRunner,
  signIn,
  waitForAnimations,
  waitForCards,
  waitForText,
} from './appFlows.mjs';
import { writeBookFixtures } from './fixtures.mjs';
import { appDataFolder, artifacts, controlServices, demo, freshDataHome, services, sleep } from './harness.mjs';

const READER = '[data-testid="reader-view"]';
const LIBRARY = '[data-testid="library-view"]';
const PLACE_NOT_SAVED = 'Your place could not be saved: the disk is full. It is kept and will be saved as soon as it can be.';
const MAP_NOT_SAVED = 'The map could not be saved: the disk is full. It is kept while the book is open.';
const OVERLAY = '[data-testid="cartographer-overlay"]';
const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// Fills the disk under folder with one file until the system refuses more.
function fill(file) {
  const fd = openSync(file, 'w');
  const block = Buffer.alloc(64 * 1024, 1);
  try {
    for (;;) writeSync(fd, block);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  } finally {
    closeSync(fd);
  }
}

describe('a full disk under the data folder', { skip: !asRoot && 'needs root to mount a tmpfs' }, () => {
  const dataHome = freshDataHome('full-disk');
  const data = appDataFolder(dataHome);
  const filler = join(data, 'filler.bin');
  const program = programRunner(dataHome);
  const session = () => program.session;
  let files;
  let bookId;

  const stored = async () => (await session().invoke('get_library', {})).value.find((b) => b.id === bookId);
  const toasts = () => session().execute('return document.body.innerText.split(arguments[0]).length - 1;', PLACE_NOT_SAVED);
  const pageBox = () => session().execute('return document.querySelector(\'input[aria-label="Page number"]\')?.value;');
  const nextPage = async () => session().click(await session().waitFor('[data-testid="reader-toolbar"] button[title="Next Page"]'));
  // The PDF view has drawn page n and the page box shows it.
  const waitForPage = (n) =>
    session().waitUntil(
      `const input = document.querySelector('input[aria-label="Page number"]');
       const view = document.querySelector('[data-testid="pdf-view"]');
       return !!(input && input.value === String(arguments[0]) && view && view.dataset.drawn === String(arguments[0] - 1));`,
      15000,
      n,
    );

  // The toolbar's buttons end their entrance before anything is clicked.
  const openCard = async () => {
    await session().waitFor(LIBRARY);
    await clickCard(session(), 'pages.pdf');
    await session().waitFor(READER);
    await session().waitUntil(
      `const r = document.querySelector(arguments[0]); return r && r.getAnimations({ subtree: true }).every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);`,
      15000,
      READER,
    );
  };

  before(async () => {
    mkdirSync(data, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'tmpfs', data]);
    await controlServices('reset');
    await controlServices('reset', services.backend);
    files = await writeBookFixtures(join(dataHome, 'books'), { pdf: 'pages.pdf', txt: 'evening.txt' });
    await program.start();
    await signIn(session(), demo);
    [{ id: bookId }] = await addBooks(session(), [files.pdf]);
    await program.restart();
    await waitForCards(session(), 1);
  });
  after(async () => {
    await program.stop();
    try {
      execFileSync('umount', [data]);
    } catch {
      // already gone
    }
    rmSync(dataHome, { recursive: true, force: true });
  });

  test('page turns on a full disk: told once, the page answers, and the newest place is saved once there is room', async () => {
    await openCard();
    await waitForPage(1);
    fill(filler);

    await nextPage();
    await waitForPage(2);
    await waitForText(session(), PLACE_NOT_SAVED, 20000);
    // More turns while the disk stays full: the page answers, nothing more is said.
    await nextPage();
    await waitForPage(3);
    assert.equal((await session().invoke('greet', { name: 'still here' })).ok, true);
    await sleep(7000);
    assert.ok((await toasts()) <= 1, 'the reader is told once');
    assert.equal((await stored()).current_page, 0, 'nothing could be stored meanwhile');

    // Closing keeps the place: the library's card and a reopening show page 3.
    await clickButtonWithText(session(), 'BACK TO LIBRARY');
    await session().waitFor(LIBRARY);
    await openCard();
    await waitForPage(3);
    assert.equal(await pageBox(), '3');
    await clickButtonWithText(session(), 'BACK TO LIBRARY');
    await session().waitFor(LIBRARY);

    // Room again: the kept place is saved on the next try, without the book open.
    rmSync(filler);
    await session().waitUntil(
      `return window.__LECTERN_IPC__.invoke('get_library', {}).then((books) => books.find((b) => b.id === arguments[0])?.current_page === 2);`,
      20000,
      bookId,
    );
  });

  test('an import that cannot be stored says why', async () => {
    // A program started afresh has no write-ahead log yet: the import needs new room on the disk.
    await program.restart();
    await waitForCards(session(), 1);
    fill(filler);
    try {
      await clickButtonWithText(session(), 'Import Material');
      await chooseInFileDialog(files.txt);
      await waitForText(session(), 'Failed to process file: the disk is full', 20000);
      await waitForCards(session(), 1);
    } finally {
      rmSync(filler, { force: true });
    }
  });

  // After a start, the book reopened where the first case left it, the disk filled and the
  // Cartographer's overlay open over the page.
  const mapOnFullDisk = async () => {
    await program.restart();
    await openCard();
    await waitForPage(3);
    fill(filler);
    await session().click(await session().waitFor('[data-testid="reader-toolbar"] button[title="The Cartographer"]'));
    await session().waitFor(OVERLAY);
  };

  test("a page's map that cannot be stored is drawn, and the reader is told over the overlay", async () => {
    try {
      await mapOnFullDisk();
      await session().waitUntil('return document.querySelectorAll(".react-flow__node").length > 0;', 30000);
      await waitForText(session(), MAP_NOT_SAVED, 20000);
      // The toast is the topmost thing where it stands, not hidden under the overlay.
      const onTop = await session().execute(
        `const toast = [...document.querySelectorAll('[role="status"]')].find((t) => t.innerText.includes(arguments[0]));
        const box = toast.getBoundingClientRect();
        return toast.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));`,
        MAP_NOT_SAVED,
      );
      assert.equal(onTop, true);
      await waitForAnimations(session());
      await session().screenshot(join(artifacts, 'full-disk-map-not-saved.png'));
      assert.equal((await session().invoke('greet', { name: 'still here' })).ok, true);
    } finally {
      rmSync(filler, { force: true });
    }
  });

  test('in Arabic and dark mode the same toast reads from the right', async () => {
    await session().execute("localStorage.setItem('alchemistLanguage', 'عربي'); localStorage.setItem('darkMode', 'true'); return 1;");
    try {
      await mapOnFullDisk();
      await waitForText(session(), 'تعذّر حفظ الخريطة: القرص ممتلئ.', 30000);
      const direction = await session().execute(
        `const toast = [...document.querySelectorAll('[role="status"]')].find((t) => t.innerText.includes(arguments[0]));
        return getComputedStyle(toast.querySelector('p')).direction;`,
        'تعذّر حفظ الخريطة',
      );
      assert.equal(direction, 'rtl');
      await waitForAnimations(session());
      await session().screenshot(join(artifacts, 'full-disk-map-not-saved-arabic-dark.png'));
    } finally {
      rmSync(filler, { force: true });
      await session().execute("localStorage.removeItem('alchemistLanguage'); localStorage.removeItem('darkMode'); return 1;");
    }
  });
});

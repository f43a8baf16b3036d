// The page's web process ends while a book is read (it is killed, as a crash would end it): the
// page is started again and the place turned to just before is kept and saved. (The driver's
// session ends with the process; the notice the page then shows is tested in ui/shell.)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickCard, programRunner, signIn, waitForCards } from './appFlows.mjs';
import { writeBookFixtures } from './fixtures.mjs';
import { appDataFolder, controlServices, demo, freshDataHome, sleep, x11 } from './harness.mjs';

const READER = '[data-testid="reader-view"]';
const LIBRARY = '[data-testid="library-view"]';

describe('the end of the web process', () => {
  const dataHome = freshDataHome('page-ended');
  const program = programRunner(dataHome);
  const session = () => program.session;
  let bookId;

  const waitForPage = (n) =>
    session().waitUntil(
      `const input = document.querySelector('input[aria-label="Page number"]');
       const view = document.querySelector('[data-testid="pdf-view"]');
       return !!(input && input.value === String(arguments[0]) && view && view.dataset.drawn === String(arguments[0] - 1));`,
      15000,
      n,
    );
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
    await controlServices('reset');
    const files = await writeBookFixtures(join(dataHome, 'books'), { pdf: 'pages.pdf' });
    await program.start();
    await signIn(session(), demo);
    [{ id: bookId }] = await addBooks(session(), [files.pdf]);
    await program.restart();
    await waitForCards(session(), 1);
  });
  after(() => program.stop());

  test('the last page turned to is kept and saved, and the page is started again', async () => {
    await openCard();
    await waitForPage(1);
    const next = await session().waitFor('[data-testid="reader-toolbar"] button[title="Next Page"]');
    for (let page = 2; page <= 4; page++) {
      await session().click(next);
      await waitForPage(page);
    }
    // At once, before the place is saved (a second after the last turn).
    const lectern = (await x11('pgrep', '-P', String(program.program.driver.child.pid))).split('\n').filter(Boolean)[0];
    const web = (await x11('pgrep', '-P', lectern, '-f', 'WebKitWebProcess')).split('\n').filter(Boolean);
    assert.ok(web.length > 0, 'a web process');
    for (const pid of web) process.kill(Number(pid), 'SIGKILL');

    // The driver's session ends with the web process; the program's own output and its database
    // show the rest: the page was loaded again, listed the library and saved the kept place.
    const database = join(appDataFolder(dataHome), 'library.db');
    const storedPage = () => {
      try {
        return execFileSync('sqlite3', ['-readonly', database, `SELECT current_page FROM books WHERE id = '${bookId}'`])
          .toString()
          .trim();
      } catch {
        return '';
      }
    };
    const deadline = Date.now() + 30000;
    while (storedPage() !== '3') {
      assert.ok(Date.now() < deadline, `the kept place (page 4) is saved; stored: ${storedPage()}`);
      await sleep(250);
    }
    const log = readFileSync(program.program.log, 'utf8');
    assert.match(log, /web process terminated \(crashed, reason \d+\); reloading\n(.*\n)*Fetching library\.\.\./);
  });
});

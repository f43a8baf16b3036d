// Real EPUB manuals from Debian packages (two handbooks in ten languages), each opened, paged and
// closed in the real program. Nothing may fail unseen: the harness fails the file on any promise
// rejection that the page left unhandled. Where they cannot be had, the test fails, naming them
// and the command that fetches them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickButtonWithText, clickCard, programRunner, signIn, waitForCards } from './appFlows.mjs';
import { controlServices, demo, freshDataHome, sleep } from './harness.mjs';
import { liveManuals } from './realBooks.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const NEXT = '[data-testid="reader-toolbar"] button[title="Next Page"]';

describe('the live manuals', () => {
  const dataHome = freshDataHome('live-manuals');
  const program = programRunner(dataHome);
  const session = () => program.session;
  let paths = [];

  before(async () => {
    paths = await liveManuals();
    await controlServices('reset');
    await program.start();
    await signIn(session(), demo);
    await addBooks(session(), paths);
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), paths.length);
  });
  after(() => program.stop());

  test('each manual opens, turns pages and closes, with no failure left unhandled', async () => {
    for (const path of paths) {
      const name = path.split('/').pop();
      await clickCard(session(), name);
      await session().waitFor(READER, 20000);
      await session().waitUntil(
        'return !!document.querySelector(\'[data-testid="epub-view"] iframe\') || !!document.querySelector(\'[role="alert"]\');',
        30000,
      );
      assert.equal(await session().execute('return document.querySelector(\'[data-testid="epub-view"] [role="alert"]\')?.textContent ?? null;'), null, name);
      for (let turn = 0; turn < 3; turn++) {
        await session().click(await session().find(NEXT));
        await sleep(150);
      }
      // Closed while its positions may still be worked out.
      await clickButtonWithText(session(), 'BACK TO LIBRARY');
      await session().waitFor(LIBRARY, 20000);
    }
    await sleep(2000);
  });
});

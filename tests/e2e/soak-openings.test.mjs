// The reading screen under load in the real program: two hundred openings and closings of
// 1-3 MB books, each drawn before it is closed, with the program still running at the end.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, programRunner, signIn } from './appFlows.mjs';
import { textBookBody, writeLargePdf } from './fixtures.mjs';
import { demo, freshDataHome } from './harness.mjs';

describe('books opened and closed in a row', () => {
  const dataHome = freshDataHome('soak-open');
  const books = join(dataHome, 'books');
  const program = programRunner(dataHome);
  const session = () => program.session;

  before(async () => {
    mkdirSync(books);
    await program.start();
  });
  after(async () => {
    await program.stop();
  });

  test('two hundred openings and closings of 1-3 MB books', async () => {
    await signIn(session(), demo);
    const titles = [];
    const paths = [];
    for (const megabytes of [1, 2, 3]) {
      const path = join(books, `Soak ${megabytes} MB.pdf`);
      await writeLargePdf(path, megabytes);
      paths.push(path);
      titles.push(`Soak ${megabytes} MB.pdf`);
    }
    const text = join(books, 'Soak text.txt');
    writeFileSync(text, textBookBody.repeat(Math.ceil(1_500_000 / textBookBody.length)));
    paths.push(text);
    titles.push('Soak text.txt');
    await addBooks(session(), paths);
    // The library screen lists what it was given at sign-in: a reload shows the new books.
    await session().execute('location.reload();');
    await session().waitFor('[data-testid="library-view"]', 20000);

    // One call a cycle, so that a slow machine never meets the driver's script time-out.
    const started = Date.now();
    for (let cycle = 0; cycle < 200; cycle++) {
      const title = titles[cycle % titles.length];
      await session().evaluate(
        `const [title] = args;
         const until = async (test, what) => {
           const deadline = performance.now() + 20000;
           while (!test()) {
             if (performance.now() > deadline) throw new Error('timed out waiting for ' + what);
             await new Promise((r) => setTimeout(r, 20));
           }
         };
         await until(() => document.querySelector('[data-testid="library-view"]'), 'the library');
         const card = [...document.querySelectorAll('[data-testid="book-card"]')].find((c) => c.querySelector('h3')?.textContent === title);
         if (!card) throw new Error('no card ' + title);
         card.click();
         await until(() => document.querySelector('[data-testid="pdf-view"][data-drawn]') || document.querySelector('[data-testid="text-view"]')?.textContent.length > 1000, title + ' drawn');
         const back = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Back to Library');
         if (!back) throw new Error('no way back from ' + title);
         back.click();
         await until(() => document.querySelector('[data-testid="library-view"]'), 'the library again');
         return 1;`,
        title,
      );
    }
    console.log(`200 openings and closings in ${Date.now() - started} ms`);
    const reply = await session().invoke('greet', { name: 'still here' });
    assert.equal(reply.ok, true, 'the program answers after the load');
  });
});

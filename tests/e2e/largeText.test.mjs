// A 100 MB plain-text book in the real program: its first screen shows, the page keeps answering
// while it opens and is scrolled, a screen of scrolling moves the text by a screen, the end of the
// text can be scrolled to; and a file too large to hold is refused, with its reason, before it is read.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createWriteStream } from 'node:fs';
import { once } from 'node:events';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickButtonWithText, clickCard, programRunner, signIn, waitForCards } from './appFlows.mjs';
import { controlServices, demo, freshDataHome } from './harness.mjs';

const MB = 1024 * 1024;
const LAST_LINE = 'Here the corpus ends, and nothing follows.';

async function writeCorpus(path, megabytes) {
  const out = createWriteStream(path);
  let written = 0;
  for (let line = 0; written < megabytes * MB;) {
    let chunk = '';
    for (let i = 0; i < 4000; i++, line++) chunk += `Line ${line} of the corpus, with some words after its number to fill it.\n`;
    written += chunk.length;
    if (!out.write(chunk)) await once(out, 'drain');
  }
  out.end(LAST_LINE + '\n');
  await once(out, 'finish');
}

describe('a large text book', () => {
  const dataHome = freshDataHome('large-text');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);

  before(async () => {
    await controlServices('reset');
    await writeCorpus(join(dataHome, 'Corpus.txt'), 100);
    // A sparse file: its size says 600 MB, and nothing of it needs to be written.
    execFileSync('truncate', ['-s', '600M', join(dataHome, 'Huge.txt')]);
    await program.start();
    await signIn(session(), demo);
    await addBooks(session(), [join(dataHome, 'Corpus.txt'), join(dataHome, 'Huge.txt')]);
    await program.restart();
    await waitForCards(session(), 2, 20000);
  });
  after(() => program.stop());

  test('100 MB: the first screen shows, the page answers throughout, and the end can be reached', async () => {
    // The page's thread is sampled every 50 ms from the press on; the samples show it answered.
    await js(`window.__textProbe = { gaps: [], last: performance.now() };
      window.__textProbe.timer = setInterval(() => { const now = performance.now(); window.__textProbe.gaps.push(now - window.__textProbe.last); window.__textProbe.last = now; }, 50);
      return 1;`);
    await clickCard(session(), 'Corpus.txt');
    await session().waitUntil(
      'const b = document.querySelector(\'[data-testid="text-body"]\'); return !!b && b.textContent.includes("Line 0 of the corpus");',
      60000,
    );
    // Only what is near the view is laid out.
    const drawn = await js('return document.querySelector(\'[data-testid="text-body"]\').textContent.length;');
    assert.ok(drawn < 100_000, `${drawn} characters laid out`);

    // A screen of scrolling moves the text by about a screen: the line at the top moves on.
    const topLine = () =>
      js(`const view = document.querySelector('[data-testid="text-view"]');
        const box = view.getBoundingClientRect();
        const hit = document.caretRangeFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        const text = hit && hit.startContainer.textContent;
        const at = hit ? hit.startOffset : 0;
        const before = text ? text.lastIndexOf('Line ', at) : -1;
        return before < 0 ? null : Number(/^Line (\\d+)/.exec(text.slice(before))?.[1]);`);
    const first = await topLine();
    for (let i = 0; i < 10; i++) {
      await js('const v = document.querySelector(\'[data-testid="text-view"]\'); v.scrollTop += v.clientHeight; return 1;');
      await session().evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
    }
    const later = await topLine();
    assert.ok(later > first + 50 && later < first + 1000, `ten screens moved from line ${first} to line ${later}`);

    // The end of the scroll bar is the end of the text.
    await js('const v = document.querySelector(\'[data-testid="text-view"]\'); v.scrollTop = v.scrollHeight; return 1;');
    await session().waitUntil(
      `const view = document.querySelector('[data-testid="text-view"]');
      const box = view.getBoundingClientRect();
      return [...view.querySelectorAll('[data-item]')].some((b) => { const r = b.getBoundingClientRect(); return b.textContent.includes(arguments[0]) && r.bottom > box.top && r.top < box.bottom; });`,
      10000,
      LAST_LINE,
    );
    assert.ok((await js('return document.querySelector(\'[data-testid="text-view"]\').scrollHeight;')) < 33_554_432);
    const gaps = await js('clearInterval(window.__textProbe.timer); return window.__textProbe.gaps.length;');
    assert.ok(gaps > 10, 'the page answered its timer while the book opened and scrolled');
    await clickButtonWithText(session(), 'BACK TO LIBRARY');
    await session().waitFor('[data-testid="library-view"]');
  });

  test('a text file too large to hold is refused with its size and the limit, and the library stays', async () => {
    await clickCard(session(), 'Huge.txt');
    await session().waitUntil('return document.body.innerText.includes("This text file is too large to open: 600 MB (the limit is 512 MB).");', 10000);
    assert.equal(await js('return !!document.querySelector(\'[data-testid="reader-view"]\');'), false);
    assert.ok(await js('return !!document.querySelector(\'[data-testid="library-view"]\');'));
  });
});

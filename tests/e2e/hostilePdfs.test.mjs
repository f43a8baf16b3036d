// PDFs that once froze or flooded the reader, in the real program: a page that never finishes
// (its work ends when the reader goes back), pages that cannot be drawn (said where the page
// would be), a page too large for any canvas, an image bomb, a page that eats memory (given up
// on when the web process passes its memory limit, here a low one), a broken cross-reference
// table, protected files whose passwords are not ASCII, a font the engine draws blank at large
// sizes and a page of tens of thousands of text runs.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickButtonWithText, clickCard, programRunner, signIn, waitForAnimations, waitForCards } from './appFlows.mjs';
import { failingHintsWords, hostilePdfs, plainPageText, writeHostilePdfs } from './hostilePdfs.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const VIEW = '[data-testid="pdf-view"]';
// The web process's memory limit in this run: well above what the sound pages here take.
const MEMORY_LIMIT_MIB = 1024;

// The web processes of the program this run's driver started, read from /proc.
function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      if (Number(fields[1]) === pid) found.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close) });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
function webProcesses(program) {
  const ui = childrenOf(program.driver.child.pid).find((p) => p.name === 'lectern');
  return ui ? childrenOf(ui.pid).filter((p) => p.name.startsWith('WebKitWebProces')) : [];
}
// CPU seconds (user + system) and resident MiB of the web processes together.
function webUsage(program) {
  let cpu = 0;
  let rss = 0;
  for (const { pid } of webProcesses(program)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      cpu += (Number(fields[11]) + Number(fields[12])) / 100;
      rss += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return { cpu, rss };
}

describe('hostile PDFs', () => {
  const dataHome = freshDataHome('hostile-pdfs');
  const program = programRunner(dataHome, { LECTERN_WEB_MEMORY_LIMIT_MIB: String(MEMORY_LIMIT_MIB) });
  const ids = {};
  const passwords = Object.fromEntries(hostilePdfs({ textRuns: 1 }).map((file) => [file.name, file.password]));

  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, timeout = 15000, ...args) => session().waitUntil(script, timeout, ...args);
  const shot = async (name) => {
    await waitForAnimations(session());
    await session().screenshot(join(artifacts, `hostile-${name}.png`));
  };
  const backToLibrary = async () => {
    await clickButtonWithText(session(), 'BACK TO LIBRARY');
    await session().waitFor(LIBRARY);
  };
  const openCard = async (title) => {
    if (await js('return !!document.querySelector(arguments[0]);', READER)) await backToLibrary();
    await session().waitFor(LIBRARY);
    await clickCard(session(), title);
    await session().waitFor(READER);
  };
  const pageBox = () => js('return document.querySelector(\'input[aria-label="Page number"]\')?.value ?? null;');
  const press = async (title) => session().click(await session().waitFor(`${READER} button[title="${title}"]`));
  const turnNext = () => press('Next Page');
  const drawnPage = () => js('return document.querySelector(arguments[0])?.getAttribute("data-drawn") ?? null;', VIEW);
  const notice = () =>
    js(`const n = document.querySelector('${VIEW} [data-testid="pdf-page-failure"], ${VIEW} [data-testid="pdf-page-drawing"]');
        return n ? n.getAttribute('data-testid') + ': ' + n.textContent : null;`);
  // Whether the words of the page's notice stand inside the window, where the reader looks.
  const noticeInView = () =>
    js(`const n = document.querySelector('${VIEW} [data-testid="pdf-page-failure"], ${VIEW} [data-testid="pdf-page-drawing"]');
        if (!n) return false;
        const range = document.createRange();
        range.selectNodeContents(n);
        const r = range.getBoundingClientRect();
        return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;`);
  // The text of the page's text layer (the words pdf.js laid over the drawn page).
  const layerText = () => js(`return document.querySelector('${VIEW} .textLayer')?.textContent ?? '';`);
  const canvasPixels = () => js(`const c = document.querySelector('${VIEW} canvas'); return c ? [c.width, c.height] : null;`);

  before(async () => {
    await controlServices('reset');
    const dir = join(dataHome, 'books');
    mkdirSync(dir, { recursive: true });
    const paths = await writeHostilePdfs(dir);
    await program.start();
    await signIn(session(), demo);
    const names = Object.keys(paths);
    const added = await addBooks(session(), Object.values(paths));
    names.forEach((name, i) => (ids[name] = added[i].id));
    // Each opens on its hostile page.
    for (const [name, page, total] of [
      ['cycle.pdf', 1, 3],
      ['huge canvas.pdf', 1, 3],
      ['image bomb.pdf', 1, 3],
      ['failing operators.pdf', 1, 3],
      ['cycle again.pdf', 1, 3],
    ])
      await session().invoke('update_progress', { id: ids[name], currentPage: page, totalPages: total });
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), names.length);
  });
  after(async () => {
    await program.stop();
  });

  test('a page that never finishes says it is being drawn, and Back to Library ends its work at once', async () => {
    await openCard('cycle.pdf');
    assert.match(await waitJs(`return document.querySelector('${VIEW} [data-testid="pdf-page-drawing"]')?.textContent;`, 5000), /Drawing this page/);
    assert.equal(await pageBox(), '2');
    await sleep(2000);
    const busy = webUsage(program.program);
    await sleep(2000);
    const stillBusy = webUsage(program.program);
    await shot('cycle-drawing');
    await backToLibrary();
    // Settling down after the reading screen closes, then what the web processes do meanwhile.
    await sleep(1500);
    const start = webUsage(program.program);
    await sleep(4000);
    const end = webUsage(program.program);
    const cpu = end.cpu - start.cpu;
    console.log(
      `while drawing: ${(stillBusy.cpu - busy.cpu).toFixed(2)} CPU s in 2 s, ${busy.rss.toFixed(0)} → ${stillBusy.rss.toFixed(0)} MiB; after Back: ${cpu.toFixed(2)} CPU s in 4 s, ${start.rss.toFixed(0)} → ${end.rss.toFixed(0)} MiB`,
    );
    // A worker left running would take a whole core (4 CPU s) and grow; the library screen
    // takes far less, also on a busy machine.
    assert.ok(cpu < 3, `the web processes used ${cpu.toFixed(2)} CPU seconds in the 4 s after Back to Library`);
    assert.ok(end.rss - start.rss < 64, `the web processes grew from ${start.rss.toFixed(0)} to ${end.rss.toFixed(0)} MiB after Back to Library`);
    // The book opens again, on the same page; turning away from it ends its work, and the page
    // before draws.
    await openCard('cycle.pdf');
    await waitJs(`return !!document.querySelector('${VIEW} [data-testid="pdf-page-drawing"]');`, 5000);
    await sleep(2000);
    await press('Previous Page');
    await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "0";', 15000, VIEW);
    assert.equal(await notice(), null);
    assert.match(await layerText(), new RegExp(plainPageText(1)));
    // Left on it, the page is given up on: it says so, and the pages around it still draw.
    await press('Next Page');
    const said = await waitJs(`return document.querySelector('${VIEW} [data-testid="pdf-page-failure"]')?.textContent;`, 30000);
    assert.equal(said, 'This page could not be drawn.');
    assert.equal(await noticeInView(), true, 'the notice stands inside the window');
    await shot('cycle-given-up');
    await press('Next Page');
    await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "2";', 15000, VIEW);
    assert.match(await layerText(), new RegExp(plainPageText(3)));
    await backToLibrary();
  });

  test('a page that cannot be read says so where the page would be, and never shows the page before', async () => {
    await openCard('failing operators.pdf');
    // Page 2's operators fail one by one: the page is drawn with what can be drawn.
    await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "1";', 15000, VIEW);
    assert.equal(await notice(), null);
    assert.match(await layerText(), new RegExp(plainPageText(2)));
    const started = Date.now();
    await turnNext();
    const said = await waitJs(`return document.querySelector('${VIEW} [data-testid="pdf-page-failure"]')?.textContent;`, 8000);
    assert.equal(said, 'This page could not be drawn.');
    console.log(`page 3 said it could not be drawn after ${Date.now() - started} ms`);
    assert.equal(await pageBox(), '3');
    assert.deepEqual(await canvasPixels(), [0, 0], 'the canvas holds no picture of page 2');
    assert.equal(await layerText(), '');
    assert.equal(await noticeInView(), true, 'the notice stands inside the window');
    await shot('failing-page');
    // The page before draws again.
    await press('Previous Page');
    await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "1";', 15000, VIEW);
    assert.equal(await notice(), null);
    await backToLibrary();
  });

  test('a page over a million points a side and a 1.6-gigapixel picture are drawn within bounds', async () => {
    for (const name of ['huge canvas.pdf', 'image bomb.pdf']) {
      const before = webUsage(program.program).rss;
      let peak = before;
      await openCard(name);
      const deadline = Date.now() + 30000;
      while ((await drawnPage()) !== '1' && Date.now() < deadline) {
        peak = Math.max(peak, webUsage(program.program).rss);
        await sleep(200);
      }
      assert.equal(await drawnPage(), '1', `${name}: page 2 drawn`);
      assert.equal(await notice(), null, name);
      const [width, height] = await canvasPixels();
      console.log(`${name}: canvas ${width} × ${height}, web processes ${before.toFixed(0)} → peak ${peak.toFixed(0)} MiB`);
      assert.ok(width * height <= 2 ** 25, `${name}: canvas of ${width} × ${height} pixels`);
      assert.ok(peak - before < 1024, `${name}: the web processes grew by ${(peak - before).toFixed(0)} MiB`);
      await shot(name.replace(/\W+/g, '-'));
      // The next page draws as usual.
      await turnNext();
      await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "2";', 15000, VIEW);
      assert.match(await layerText(), new RegExp(plainPageText(3)));
      await backToLibrary();
    }
  });

  test('a page that eats memory is given up on once the web process passes its limit, and the memory comes back', async () => {
    const notices = () =>
      program.program.driver
        .log()
        .split('\n')
        .filter((line) => line.startsWith('web process memory: ')).length;
    const noticesBefore = notices();
    for (const opening of [1, 2]) {
      const before = webUsage(program.program).rss;
      let peak = before;
      await openCard('cycle again.pdf');
      const started = Date.now();
      // Before the 20 s after which any page is given up on.
      while (!(await js(`return !!document.querySelector('${VIEW} [data-testid="pdf-page-failure"]');`)) && Date.now() - started < 19000) {
        peak = Math.max(peak, webUsage(program.program).rss);
        await sleep(100);
      }
      const saidAfter = Date.now() - started;
      assert.ok(saidAfter < 19000, `opening ${opening}: page 2 was still being drawn after ${saidAfter} ms`);
      // The document opens again with a new worker, and the page says so again.
      assert.equal(
        await waitJs(`return document.querySelector('${VIEW} [data-testid="pdf-page-failure"]')?.textContent;`, 10000),
        'This page could not be drawn.',
        `opening ${opening}`,
      );
      assert.equal(await pageBox(), '2');
      // The ended worker's memory goes back: the web processes fall under the level at which they
      // are watched again.
      let rss = webUsage(program.program).rss;
      const fallDeadline = Date.now() + 15000;
      while (rss > MEMORY_LIMIT_MIB * 0.75 && Date.now() < fallDeadline) {
        await sleep(250);
        rss = webUsage(program.program).rss;
      }
      console.log(
        `cycle again.pdf, opening ${opening}: said after ${saidAfter} ms; web processes ${before.toFixed(0)} → peak ${peak.toFixed(0)} → ${rss.toFixed(0)} MiB`,
      );
      assert.ok(rss < MEMORY_LIMIT_MIB * 0.75, `opening ${opening}: the web processes still hold ${rss.toFixed(0)} MiB`);
      assert.equal(notices() - noticesBefore, opening, 'one notice for each crossing');
      if (opening === 1) await shot('memory-given-up');
      // The pages around it draw.
      await turnNext();
      await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "2";', 15000, VIEW);
      assert.match(await layerText(), new RegExp(plainPageText(3)));
      await press('Previous Page');
      assert.equal(
        await waitJs(`return document.querySelector('${VIEW} [data-testid="pdf-page-failure"]')?.textContent;`, 5000),
        'This page could not be drawn.',
      );
      await press('Previous Page');
      await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "0";', 15000, VIEW);
      assert.match(await layerText(), new RegExp(plainPageText(1)));
      // Left on page 2 again, so that the next opening starts there.
      await turnNext();
      await backToLibrary();
    }
    // Another book draws as usual.
    await openCard('broken xref.pdf');
    await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "0";', 15000, VIEW);
    await backToLibrary();
  });

  test('a PDF whose cross-reference table is wrong opens and draws', async () => {
    await openCard('broken xref.pdf');
    await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "0";', 15000, VIEW);
    assert.match(await layerText(), new RegExp(plainPageText(1)));
    await turnNext();
    await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "1";', 15000, VIEW);
    await backToLibrary();
  });

  test('protected PDFs open with their non-ASCII passwords, typed in the prompt', async () => {
    for (const name of ['locked aes256.pdf', 'locked r5.pdf', 'locked aes128.pdf', 'rc4 r4.pdf']) {
      await openCard(name);
      const field = await session().waitFor('input#pdf-password-field');
      await session().type(field, passwords[name]);
      assert.equal(await js('return document.querySelector("#pdf-password-field").value;'), passwords[name], `${name}: the field holds what was typed`);
      await session().click(await session().find('[data-testid="pdf-password"] button[type="submit"]'));
      await waitJs(
        'return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "0" || !!document.querySelector("#pdf-password-wrong");',
        15000,
        VIEW,
      );
      assert.equal(await js('return !!document.querySelector("#pdf-password-wrong");'), false, `${name}: the right password was refused`);
      assert.match(await layerText(), new RegExp(plainPageText(1)), name);
      await backToLibrary();
    }
  });

  test('a protected PDF whose encryption dictionary is miswritten opens as other readers open it', async () => {
    // Revision 2 with a 128-bit Length needs no password: no prompt, the page draws. (Revision 4
    // under algorithm 2 is opened by its password with the files above.)
    await openCard('rc4 length.pdf');
    await waitJs(
      'return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "0" || !!document.querySelector("#pdf-password-field");',
      15000,
      VIEW,
    );
    assert.equal(await js('return !!document.querySelector("#pdf-password-field");'), false, 'no password asked for');
    assert.match(await layerText(), new RegExp(plainPageText(1)));
    await backToLibrary();
  });

  // The engine takes the font as a loaded face and draws none of its glyphs at the sizes where its
  // hinting program fails: those words are drawn from the font's outlines instead.
  test('a font whose hinting fails at large sizes: every word is drawn, the heading as well as the body', async () => {
    await openCard('failing hints.pdf');
    await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "0";', 15000, VIEW);
    await waitJs(
      `return arguments[0].every((words) => [...document.querySelectorAll('${VIEW} .textLayer span')].some((s) => s.textContent === words));`,
      15000,
      failingHintsWords,
    );
    await shot('failing-hints');
    // Share of dark canvas pixels inside each word's box of the text layer.
    const ink = await js(
      `const canvas = document.querySelector('${VIEW} canvas');
       const box = canvas.getBoundingClientRect();
       const sx = canvas.width / box.width;
       const sy = canvas.height / box.height;
       const ctx = canvas.getContext('2d');
       return arguments[0].map((words) => {
         const span = [...document.querySelectorAll('${VIEW} .textLayer span')].find((s) => s.textContent === words);
         if (!span) return [words, null];
         const r = span.getBoundingClientRect();
         const x = Math.round((r.left - box.left) * sx), y = Math.round((r.top - box.top) * sy);
         const w = Math.max(1, Math.round(r.width * sx)), h = Math.max(1, Math.round(r.height * sy));
         const { data } = ctx.getImageData(x, y, w, h);
         let dark = 0;
         for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 300 && data[i + 3] > 0) dark++;
         return [words, dark / (w * h)];
       });`,
      failingHintsWords,
    );
    console.log(`failing hints: dark share of each word's box ${JSON.stringify(ink)}`);
    for (const [words, share] of ink) {
      assert.notEqual(share, null, `"${words}" is in the text layer`);
      assert.ok(share > 0.05, `"${words}" drawn: ${share} of its box is dark`);
    }
    assert.equal(await notice(), null);
    await backToLibrary();
  });

  test('a page of 20,000 text runs is drawn and every run is selectable', async () => {
    await openCard('many runs.pdf');
    const started = Date.now();
    try {
      // Laid out in slices between frames: on a busy machine this takes a while.
      await waitJs('return document.querySelector(arguments[0])?.getAttribute("data-drawn") === "0";', 240000, VIEW);
    } finally {
      console.log(
        `many runs after ${Date.now() - started} ms: ${await js(`return document.querySelectorAll('${VIEW} .textLayer span').length;`)} spans, canvas ${await canvasPixels()}`,
      );
    }
    const spans = await js(`return document.querySelectorAll('${VIEW} .textLayer span').length;`);
    console.log(`many runs: ${spans} spans, drawn after ${Date.now() - started} ms`);
    assert.ok(spans >= 20000, `${spans} spans in the text layer`);
    await backToLibrary();
  });
});

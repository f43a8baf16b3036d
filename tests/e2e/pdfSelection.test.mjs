// Selecting PDF text with the real pointer (xdotool): a drag that starts beside the words (in the
// margin, between two lines, in the gutter between two columns) selects the text between its
// two ends, on a page of a real manual and on a two-column page; a drag on bare paper still
// turns the page.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickCard, programRunner, signIn, typePage, waitForAnimations } from './appFlows.mjs';
import { writePdf } from './fixtures.mjs';
import { realBook } from './realBooks.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep, x11 } from './harness.mjs';

const VIEW = '[data-testid="pdf-view"]';
const LIBRARY = '[data-testid="library-view"]';

const COLUMNS = Array.from({ length: 8 }, (_, i) => [`Left column line ${i + 1} of the page`, `Right column line ${i + 1} here`]);

// The page's lines as the reader sees them: the text layer's runs grouped by their height on
// screen, each line with its box and its text in the order of its runs.
const LINES = `const runs = [...document.querySelectorAll('.textLayer span')]
    .filter((s) => !s.classList.contains('markedContent') && s.textContent.trim())
    .map((s) => ({ r: s.getBoundingClientRect(), text: s.textContent }))
    .filter(({ r }) => r.width > 0 && r.height > 0);
  const lines = [];
  for (const run of runs) {
    const middle = (run.r.top + run.r.bottom) / 2;
    let line = lines.find((l) => Math.abs(l.middle - middle) < 2 && (arguments[0] === null || (run.r.left < arguments[0]) === (l.left < arguments[0])));
    if (!line) lines.push((line = { middle, left: run.r.left, right: run.r.right, top: run.r.top, bottom: run.r.bottom, text: '' }));
    line.left = Math.min(line.left, run.r.left);
    line.right = Math.max(line.right, run.r.right);
    line.top = Math.min(line.top, run.r.top);
    line.bottom = Math.max(line.bottom, run.r.bottom);
    line.text += run.text;
  }
  const sheet = document.querySelector('.pdf-page-box').getBoundingClientRect();
  return { lines: lines.sort((a, b) => a.middle - b.middle || a.left - b.left), sheet: { left: sheet.left, right: sheet.right, top: sheet.top, bottom: sheet.bottom } };`;

// Text compared without its spacing: the layer's runs and the selection space words apart in
// their own ways.
const bare = (text) => text.replace(/\s+/g, '');

describe('selecting PDF text with the pointer', () => {
  const dataHome = freshDataHome('pdf-selection');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);

  const onScreen = async (x, y) => {
    const fields = Object.fromEntries((await x11('xdotool', 'getwindowgeometry', '--shell', program.windowId)).split('\n').map((l) => l.split('=')));
    return { x: Math.round(Number(fields.X) + x), y: Math.round(Number(fields.Y) + y) };
  };
  // A person's drag: press, travel in steps, release.
  const drag = async (from, to, steps = 12) => {
    const start = await onScreen(from.x, from.y);
    const end = await onScreen(to.x, to.y);
    await x11('xdotool', 'mousemove', '--sync', String(start.x), String(start.y));
    await x11('xdotool', 'mousedown', '1');
    for (let i = 1; i <= steps; i++) {
      const x = Math.round(start.x + ((end.x - start.x) * i) / steps);
      const y = Math.round(start.y + ((end.y - start.y) * i) / steps);
      await x11('xdotool', 'mousemove', '--sync', String(x), String(y));
      await sleep(15);
    }
    await x11('xdotool', 'mouseup', '1');
    await sleep(150);
  };
  // The selected text; the Alchemist's card that a selection opens is then closed with Escape,
  // as a reader would before the next drag, since it may lie over the page.
  const selected = async () => {
    const text = await js('return window.getSelection().toString();');
    await x11('xdotool', 'key', 'Escape');
    await session().waitUntil('return !document.querySelector(arguments[0]);', 5000, '[data-testid="alchemist-card"]');
    return text;
  };
  const shownPage = (index) =>
    session().waitUntil(
      'return document.querySelector(arguments[0])?.getAttribute("data-drawn") === arguments[1] && document.querySelectorAll(".textLayer span").length > 0;',
      20000,
      VIEW,
      String(index),
    );
  const lines = (gutter = null) => js(LINES, gutter);
  let manualTitle;
  let columnsTitle;
  const backToLibrary = async () => {
    await session().click(await session().waitFor('[data-testid="alchemist-panel"] > button'));
    await session().waitFor(LIBRARY);
  };

  before(async () => {
    await controlServices('reset');
    const manual = (await realBook('manual')).path;
    const columns = join(dataHome, 'columns.pdf');
    await writePdf(columns, { pages: 2, lines: () => COLUMNS });
    await program.start();
    await signIn(session(), demo);
    [{ title: manualTitle }, { title: columnsTitle }] = await addBooks(session(), [manual, columns]);
    await js('location.reload();');
    await session().waitFor(LIBRARY, 20000);
  });
  after(() => program.stop());

  test('on a page of a real manual, a drag from the margin or from between lines selects one line', async () => {
    await clickCard(session(), manualTitle);
    await shownPage(0);
    await typePage(session(), 5);
    await shownPage(4);
    await waitForAnimations(session(), 10000).catch(() => undefined);
    const { lines: found, sheet } = await lines();
    // A line of the contents in the page's middle, with a line below it, text to read and room to
    // its left on the sheet.
    const middle = (sheet.top + sheet.bottom) / 2;
    const candidates = found.filter((l, i) => found[i + 1] && bare(l.text).length >= 12 && l.left - sheet.left > 50 && found[i + 1].top - l.bottom > 1);
    const at = candidates.reduce((best, l) => (Math.abs(l.middle - middle) < Math.abs(best.middle - middle) ? l : best), candidates[0]);
    assert.ok(at, `a contents line to drag across: ${JSON.stringify(found.slice(0, 5))}`);
    const next = found[found.indexOf(at) + 1];

    await drag({ x: at.left - 40, y: at.middle }, { x: at.right + 15, y: at.middle });
    await session().screenshot(join(artifacts, 'pdf-selection-manual-line.png'));
    assert.equal(bare(await selected()), bare(at.text), 'from 40 px left of the line across it: that line');

    // Between this line and the next, nearer to this one.
    const between = at.bottom + (next.top - at.bottom) / 3;
    await drag({ x: at.left - 40, y: between }, { x: at.right + 15, y: between });
    assert.equal(bare(await selected()), bare(at.text), 'from between two lines: the nearer line');

    // From the right margin leftwards to the left margin: the same line.
    await drag({ x: at.right + 30, y: at.middle }, { x: at.left - 30, y: at.middle });
    assert.equal(bare(await selected()), bare(at.text), 'from the right margin leftwards: that line');

    // A click beside the text ends the selection and selects nothing.
    await drag({ x: at.left - 40, y: at.middle }, { x: at.left - 40, y: at.middle }, 1);
    assert.equal(await selected(), '', 'a click beside the text leaves nothing selected');
    await backToLibrary();
  });

  test('on a two-column page a drag from the gutter or the margin selects one column’s line; a drag on bare paper turns the page', async () => {
    await clickCard(session(), columnsTitle);
    await shownPage(0);
    await waitForAnimations(session(), 10000).catch(() => undefined);
    // The right column starts where its first run does; the lines are told apart there.
    const rightStart = await js(
      "return Math.min(...[...document.querySelectorAll('.textLayer span')].filter((s) => s.textContent.startsWith('Right')).map((s) => s.getBoundingClientRect().left));",
    );
    const { lines: split, sheet } = await lines(rightStart - 1);
    const row = (side, n) => split.find((l) => l.text.startsWith(`${side} column line ${n} `));
    const left = row('Left', 5);
    const right = row('Right', 5);
    assert.ok(left && right && right.left > left.right + 20, `two columns with a gutter: ${JSON.stringify({ left, right })}`);
    const gutter = (left.right + right.left) / 2;

    await drag({ x: gutter, y: right.middle }, { x: right.right + 15, y: right.middle });
    await session().screenshot(join(artifacts, 'pdf-selection-columns.png'));
    assert.equal(bare(await selected()), bare(COLUMNS[4][1]), 'from the gutter rightwards: the right column’s line');

    await drag({ x: left.left - 40, y: left.middle }, { x: gutter, y: left.middle });
    assert.equal(bare(await selected()), bare(COLUMNS[4][0]), 'from the left margin to the gutter: the left column’s line');

    await drag({ x: right.right + 30, y: right.middle }, { x: gutter, y: right.middle });
    assert.equal(bare(await selected()), bare(COLUMNS[4][1]), 'from the right margin leftwards to the gutter: the right column’s line');

    // The paper below the text is bare: a drag to the left there turns to the next page.
    const last = Math.max(...split.map((l) => l.bottom));
    const paper = (last + Math.min(sheet.bottom, (await js('return innerHeight;')) - 120)) / 2;
    assert.ok(paper - last > 100, `bare paper below the text: ${JSON.stringify({ last, paper, sheet })}`);
    await drag({ x: (sheet.left + sheet.right) / 2 + 120, y: paper }, { x: (sheet.left + sheet.right) / 2 - 120, y: paper });
    await shownPage(1);
    assert.equal(await selected(), '', 'the drag that turned the page selected nothing');
    await backToLibrary();
  });
});

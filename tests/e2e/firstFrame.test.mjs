// The start of the program filmed from the screen: with each stored theme (light, dark) and
// interface language (English, Arabic) and a session kept, every frame from the window's first
// one to the library shows the stored theme, and every frame that shows the library's card shows it
// on the side the language reads from.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, signIn, waitForAnimations, waitForCards } from './appFlows.mjs';
import { textBookBody } from './fixtures.mjs';
import { appDataFolder, artifacts, binary, controlServices, demo, freshDataHome, sleep, startProgram } from './harness.mjs';

const watcherBinary = join(dirname(binary), 'tests', 'e2e', 'e2e_frame_watch');
const LIBRARY = '[data-testid="library-view"]';
const CELL = 40;

// Starts filming; stop() ends it and resolves with the frames.
function film() {
  const child = spawn(watcherBinary, ['--interval-ms', '30', '--cell', String(CELL), '--timeout-s', '90'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk));
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return {
    async stop() {
      child.stdin.end();
      await ended;
      return text
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line));
    },
  };
}

// What a frame shows, from its cells' mean luminance: the share of cells in the light theme's
// paper (#F7F5F0 and its surfaces) and in the dark theme's (#141212 to #2E2A28), and where the
// ink of the grid's band stands.
function readFrame(frame) {
  const { cols, rows, cells } = frame;
  let light = 0;
  let dark = 0;
  for (const value of cells) {
    if (value >= 215) light++;
    else if (value >= 12 && value <= 55) dark++;
  }
  return { ms: frame.ms, light: light / cells.length, dark: dark / cells.length, cols, rows };
}

// Where the book cards stand: the cells of the band below the header that differ from the
// frame's background, counted in the left and in the right half of the window. The grid fills
// its first row from the side the language reads from.
function cardSides(frame, background) {
  const { cols, rows, cells } = frame;
  const top = Math.floor(rows * 0.3);
  const bottom = Math.floor(rows * 0.8);
  let left = 0;
  let right = 0;
  for (let y = top; y < bottom; y++) {
    for (let x = 0; x < cols; x++) {
      if (Math.abs(cells[y * cols + x] - background) < 8) continue;
      if (x < cols / 2) left++;
      else right++;
    }
  }
  return { left, right };
}

describe('the first frames of a start', () => {
  const dataHome = freshDataHome('first-frame');
  let program = null;

  const store = (values) => program.session.execute('for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v); return 1;', values);

  before(async () => {
    await controlServices('reset');
    program = await startProgram(dataHome);
    await signIn(program.session, demo);
    // Three books fill half of the grid's first row: on the left in English, on the right in Arabic.
    const books = ['Evening.txt', 'Morning.txt', 'Noon.txt'].map((name) => join(dataHome, name));
    for (const book of books) writeFileSync(book, textBookBody);
    await addBooks(program.session, books);
  });
  after(async () => {
    await program?.stop();
  });

  for (const dark of [false, true]) {
    for (const language of ['English', 'عربي']) {
      const rtl = language !== 'English';
      test(`${dark ? 'dark' : 'light'}, ${rtl ? 'Arabic' : 'English'}: no frame of the other theme or direction`, async () => {
        await store({ darkMode: String(dark), alchemistLanguage: language });
        // The page tells the window shell its theme as it starts (and at each change in the
        // preferences); the shell keeps it for the window's first frames at the next start.
        await program.session.execute('location.reload(); return 1;');
        await program.session.waitFor(LIBRARY, 20000);
        const kept = join(appDataFolder(dataHome), 'window-theme');
        const keeps = () => existsSync(kept) && readFileSync(kept, 'utf8') === `${dark ? 'dark' : 'light'}\n`;
        for (let waited = 0; !keeps() && waited < 10000; waited += 100) await sleep(100);
        assert.ok(keeps(), `the shell did not keep the ${dark ? 'dark' : 'light'} theme`);
        await program.stop();
        program = null;
        const camera = film();
        let frames;
        try {
          program = await startProgram(dataHome);
          const { session } = program;
          await session.waitFor(LIBRARY, 20000);
          await waitForCards(session, 3);
          await waitForAnimations(session, 10000);
          await sleep(400);
          await session.screenshot(join(artifacts, `first-frame-${dark ? 'dark' : 'light'}-${rtl ? 'ar' : 'en'}.png`));
        } finally {
          frames = await camera.stop();
        }
        const name = `first-frame-${dark ? 'dark' : 'light'}-${rtl ? 'ar' : 'en'}`;
        writeFileSync(join(artifacts, `${name}.jsonl`), frames.map((f) => JSON.stringify(f)).join('\n'));
        assert.ok(frames.length > 20, `only ${frames.length} frames filmed`);

        // The last frame is the library as it stays: the stored theme, the card on its side.
        const last = frames.at(-1);
        const settled = readFrame(last);
        assert.ok(dark ? settled.dark > 0.6 : settled.light > 0.6, `the library's theme: ${JSON.stringify(settled)}`);
        const background = dark ? 20 : 245;
        const finalSides = cardSides(last, background);
        assert.ok(rtl ? finalSides.right > finalSides.left : finalSides.left > finalSides.right, `the card's side at the end: ${JSON.stringify(finalSides)}`);

        // Every frame, from the window's first (painted by the toolkit and the engine before any
        // page, in the theme the shell kept) to the library.
        assert.ok(
          frames.some((f) => {
            const r = readFrame(f);
            return dark ? r.dark > 0.6 : r.light > 0.6;
          }),
          'no frame in the stored theme',
        );
        const wrong = [];
        for (const frame of frames) {
          const r = readFrame(frame);
          const wrongTheme = dark ? r.light > 0.3 : r.dark > 0.3;
          const sides = cardSides(frame, background);
          const wrongSide = rtl ? sides.left > sides.right + 3 : sides.right > sides.left + 3;
          if (wrongTheme || wrongSide) wrong.push({ ms: frame.ms, light: r.light.toFixed(2), dark: r.dark.toFixed(2), ...sides });
        }
        assert.deepEqual(wrong, [], `${wrong.length} of ${frames.length} frames in the wrong theme or direction (frames in ${name}.jsonl)`);
      });
    }
  }
});

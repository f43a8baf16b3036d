// Large plain-text books in the real program, at 10, 100 and 300 MB: the time from a press on the
// card to the first screen of text, the longest stall of the page's thread while the book opens
// and in the seconds after (while the rest of it is read and decoded),
// scrolling through it a screen at a time (the longest step and frame gap), jumps to the middle
// and to the end (and whether the end is shown), and the web process's memory once open.
// Prints figures only; nothing here passes or fails.
//   bash tests/e2e/run.sh bench/reader/text.mjs        (LECTERN_BENCH_TEXT_MB=10,100 for fewer)
import { createWriteStream, existsSync, mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { test } from 'node:test';

import { addBooks, signIn, waitForCards } from '../../tests/e2e/appFlows.mjs';
import { demo, freshDataHome, startProgram } from '../../tests/e2e/harness.mjs';

const MB = 1024 * 1024;
const SIZES = (process.env.LECTERN_BENCH_TEXT_MB || '10,100,300').split(',').map(Number);
const END_MARK = 'THE LAST LINE OF THE CORPUS.';
const report = (line) => console.log(`[bench text] ${line}`);
const ms = (value) => `${Math.round(value)} ms`;

// A corpus of numbered lines of prose of varied length, ending in END_MARK; made once per size.
async function corpus(megabytes) {
  const dir = join(process.env.LECTERN_BENCH_BOOKS || join(tmpdir(), 'lectern-bench-books'), 'text');
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `corpus-${megabytes}mb.txt`);
  if (existsSync(path) && statSync(path).size >= megabytes * MB) return path;
  const words = 'the reading room was quiet and the candles burned low while pages turned slowly under the lamp'.split(' ');
  const out = createWriteStream(path);
  let written = 0;
  let line = 0;
  while (written < megabytes * MB) {
    let chunk = '';
    // Lines are ASCII: a chunk's length is its size, and it stops at the size asked for.
    for (let i = 0; i < 2000 && written + chunk.length < megabytes * MB; i++, line++) {
      const length = 6 + ((line * 7919) % 40);
      let text = `${line}:`;
      for (let w = 0; w < length; w++) text += ' ' + words[(line + w * 13) % words.length];
      chunk += text + (line % 9 === 0 ? '.\n\n' : '.\n');
    }
    written += Buffer.byteLength(chunk);
    if (!out.write(chunk)) await once(out, 'drain');
  }
  out.end(END_MARK + '\n');
  await once(out, 'finish');
  return path;
}

function webProcessMb(program) {
  const children = (pid) =>
    readdirSync('/proc')
      .filter((e) => /^\d+$/.test(e))
      .map((e) => {
        try {
          const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
          const close = stat.lastIndexOf(')');
          return { pid: Number(e), name: stat.slice(stat.indexOf('(') + 1, close), parent: Number(stat.slice(close + 2).split(' ')[1]) };
        } catch {
          return null;
        }
      })
      .filter((p) => p && p.parent === pid);
  const ui = children(program.driver.child.pid).find((p) => p.name === 'lectern');
  if (!ui) return null;
  return children(ui.pid)
    .filter((p) => p.name.startsWith('WebKitWebProces'))
    .reduce((sum, p) => sum + Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p.pid}/status`, 'utf8'))[1]) / 1024, 0);
}

// Presses the card and polls every few milliseconds until the sheet shows text; the longest gap
// between two polls is the longest the page's thread was held. The polls go on for a while after
// (the rest of the book is read and decoded meanwhile): the longest hold over that while, and when
// the whole file had arrived and its text was whole, if the page marked those moments. The figures
// are left in the page (a large book takes longer than one script call may) and fetched by OPENED.
const OPEN = `
  const [title, windowMs] = args;
  const card = [...document.querySelectorAll('[data-testid="book-card"]')].find((c) => c.querySelector('h3')?.textContent === title);
  if (!card) throw new Error('no card ' + title);
  const started = performance.now();
  const result = (window.__textOpen = { done: false });
  let longest = 0;
  let last = performance.now();
  const moment = (name) => {
    const mark = performance.getEntriesByName(name).at(-1);
    return mark && mark.startTime >= started ? mark.startTime - started : null;
  };
  const after = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (now - started < windowMs) return setTimeout(after, 2);
    Object.assign(result, { done: true, longestHoldMs: longest, wholeBytesMs: moment('open:bytes'), wholeTextMs: moment('open:text-whole') });
  };
  const check = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    const body = document.querySelector('[data-testid="text-body"]');
    if (body && body.textContent.length > 100) {
      requestAnimationFrame(() => {
        Object.assign(result, { firstScreenMs: performance.now() - started, longestStallMs: longest });
        after();
      });
      return;
    }
    const alert = document.querySelector('[role="alert"]');
    if (alert && !document.querySelector('[data-testid="reader-view"]')) return Object.assign(result, { done: true, error: alert.textContent });
    setTimeout(check, 2);
  };
  card.click();
  check();
  return true;
`;
const OPENED = 'return window.__textOpen && window.__textOpen.done ? window.__textOpen : null;';

// How long after the press the page's thread is watched (the rest of a 300 MB book is in by then).
const WATCH_MS = 6000;

async function openAndWait(session, title) {
  await session.evaluate(OPEN, title, WATCH_MS);
  const deadline = Date.now() + 300000;
  for (;;) {
    const result = await session.execute(OPENED);
    if (result) {
      if (result.error) throw new Error(result.error);
      return result;
    }
    if (Date.now() > deadline) throw new Error('no text within 300 s');
    await new Promise((r) => setTimeout(r, 250));
  }
}

// Scrolls a screen at a time for `steps` screens, then jumps to the middle and to the end; each
// move waits for its next two frames. The longest frame gap covers the whole walk.
const SCROLL = `
  const [steps, endMark] = args;
  const view = document.querySelector('[data-testid="text-view"]');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  let gap = 0, last = performance.now(), on = true;
  const watch = (now) => { gap = Math.max(gap, now - last); last = now; if (on) requestAnimationFrame(watch); };
  requestAnimationFrame(watch);
  const stepTimes = [];
  for (let i = 0; i < steps; i++) {
    const t = performance.now();
    view.scrollTop += view.clientHeight * 0.9;
    await frame(); await frame();
    stepTimes.push(performance.now() - t);
  }
  const jump = async (to) => { const t = performance.now(); view.scrollTop = to; await frame(); await frame(); await frame(); return performance.now() - t; };
  const middleMs = await jump(view.scrollHeight / 2);
  const endMs = await jump(view.scrollHeight);
  const box = view.getBoundingClientRect();
  const ends = [...view.querySelectorAll('[data-testid="text-body"] > *')].filter((b) => b.textContent.includes(endMark));
  const endShown = ends.some((b) => { const r = b.getBoundingClientRect(); return r.top < box.bottom && r.bottom > box.top; });
  on = false;
  stepTimes.sort((a, b) => a - b);
  return { stepMedianMs: stepTimes[Math.floor(stepTimes.length / 2)], stepMaxMs: stepTimes.at(-1), longestFrameGapMs: gap, middleMs, endMs, endShown, scrollHeight: view.scrollHeight };
`;

test('large text books', { timeout: 60 * 60 * 1000 }, async () => {
  for (const megabytes of SIZES) {
    const path = await corpus(megabytes);
    const title = path.split('/').at(-1);
    const program = await startProgram(freshDataHome(`bench-text-${megabytes}`));
    try {
      const { session } = program;
      await signIn(session, demo);
      await addBooks(session, [path]);
      // The library lists its books at start: the page is loaded again to show the new one.
      await session.execute('location.reload(); return 1;');
      await session.waitFor('[data-testid="library-view"]', 20000);
      await waitForCards(session, 1, 20000);
      const opened = await openAndWait(session, title);
      const memory = webProcessMb(program);
      const walk = await session.evaluate(SCROLL, 30, END_MARK);
      report(
        `${megabytes} MB: first screen ${ms(opened.firstScreenMs)} after the press (goal ≈ 1 s), longest stall while opening ${ms(opened.longestStallMs)} (goal < 200 ms); ` +
          `longest hold in the ${WATCH_MS / 1000} s after the press ${ms(opened.longestHoldMs)}` +
          (opened.wholeBytesMs === null ? '' : `, whole file in at ${ms(opened.wholeBytesMs)}`) +
          (opened.wholeTextMs === null ? '' : `, whole text at ${ms(opened.wholeTextMs)}`) +
          '; ' +
          `30 screens scrolled: median step ${ms(walk.stepMedianMs)}, slowest ${ms(walk.stepMaxMs)}, longest frame gap ${ms(walk.longestFrameGapMs)} (goal < 200 ms); ` +
          `jump to the middle ${ms(walk.middleMs)}, to the end ${ms(walk.endMs)}, end shown: ${walk.endShown}; scroll range ${walk.scrollHeight} px; web process ${memory === null ? '?' : Math.round(memory)} MB`,
      );
    } catch (error) {
      report(`${megabytes} MB: failed: ${error.message}`);
    } finally {
      await program.stop().catch((error) => report(`${megabytes} MB: closing: ${error.message}`));
    }
  }
});

// Hostile PDFs in the real program: the web process's memory over 200 openings of different PDFs
// that each embed a large unsubset font (against its level after 20), what a page that never
// finishes costs after Back to Library, the longest the page's thread is held while pages of
// many text runs, a huge page and an image bomb are drawn, and while a page of many runs is left
// (turned from, or Back to Library); and the peak memory of the web process while pages that eat
// memory are drawn (under the memory limit the program chose, or the one given in
// LECTERN_WEB_MEMORY_LIMIT_MIB). Prints figures only.
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { addBooks, clickButtonWithText, signIn, waitForCards } from '../../tests/e2e/appFlows.mjs';
import { buildPdf, manyRuns, textPage, writeHostilePdfs } from '../../tests/e2e/hostilePdfs.mjs';
import { demo, freshDataHome, sleep, startProgram } from '../../tests/e2e/harness.mjs';

const OPENINGS = Number(process.env.LECTERN_BENCH_FONT_OPENINGS || 200);
const FONT = process.env.LECTERN_BENCH_FONT || '/usr/share/fonts/truetype/noto/NotoSerifTangut-Regular.ttf';

function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      if (Number(stat.slice(close + 2).split(' ')[1]) === pid) found.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close) });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
function web(program) {
  const ui = childrenOf(program.driver.child.pid).find((p) => p.name === 'lectern');
  let rss = 0;
  let cpu = 0;
  for (const { pid } of ui ? childrenOf(ui.pid).filter((p) => p.name.startsWith('WebKitWebProces')) : []) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      cpu += (Number(fields[11]) + Number(fields[12])) / 100;
      rss += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return { rss, cpu };
}

// Opens the card and waits until the page named by `page` (0-based) is drawn, watching the
// page's thread meanwhile: the longest gap between two of its timer ticks.
const OPEN_AND_WATCH = `
  const [title, page, limit] = args;
  // The library lists its books again after each closing: the card may come a moment later.
  const findCard = () => [...document.querySelectorAll('[data-testid="book-card"]')].find((c) => c.querySelector('h3')?.textContent === title);
  let card = findCard();
  for (let waited = 0; !card && waited < 20000; waited += 100) {
    await new Promise((r) => setTimeout(r, 100));
    card = findCard();
  }
  if (!card) throw new Error('no card ' + title);
  let longest = 0, last = performance.now();
  const started = last;
  card.click();
  return await new Promise((resolve) => {
    const check = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      const view = document.querySelector('[data-testid="pdf-view"]');
      const state = view?.getAttribute('data-drawn') === String(page) ? 'drawn' : view?.querySelector('[data-testid="pdf-page-failure"]') ? 'failed' : null;
      if (state || now - started > limit) return resolve({ state: state ?? 'unfinished', ms: now - started, longest });
      setTimeout(check, 4);
    };
    check();
  });`;

// The longest gap between two ticks of a timer in the page, from `start` until `stop`: how long
// the page's thread was held meanwhile.
const WATCH_START = `
  const watch = { longest: 0, last: performance.now(), on: true };
  window.benchWatch = watch;
  const tick = () => {
    const now = performance.now();
    watch.longest = Math.max(watch.longest, now - watch.last);
    watch.last = now;
    if (watch.on) setTimeout(tick, 4);
  };
  tick();`;
const WATCH_STOP = `const watch = window.benchWatch; watch.on = false; return Math.max(watch.longest, performance.now() - watch.last);`;

async function back(session) {
  await clickButtonWithText(session, 'BACK TO LIBRARY');
  // A page still being laid out may hold the page's thread a while.
  await session.waitFor('[data-testid="library-view"]', 120000);
}

async function main() {
  const dataHome = freshDataHome('bench-hostile');
  const folder = join(dataHome, 'books');
  mkdirSync(folder, { recursive: true });
  const hostile = await writeHostilePdfs(folder);
  delete hostile['locked aes256.pdf'];
  delete hostile['locked r5.pdf'];
  delete hostile['locked aes128.pdf'];
  hostile['many runs, then plain.pdf'] = join(folder, 'many runs, then plain.pdf');
  writeFileSync(hostile['many runs, then plain.pdf'], buildPdf([{ content: `${textPage(1)}${manyRuns(20000)}` }, { content: textPage(2) }]));
  const font = readFileSync(FONT);
  const fontPaths = [];
  for (let i = 0; i < OPENINGS; i++) {
    const path = join(folder, `font ${String(i + 1).padStart(3, '0')}.pdf`);
    writeFileSync(
      path,
      buildPdf(
        [{ content: `BT /F2 36 Tf 72 600 Td (Opening ${i + 1}) Tj ET\nBT /F1 24 Tf 72 700 Td (Plain page 1) Tj ET\n`, fonts: '/F2 6 0 R' }],
        [
          `<< /Type /Font /Subtype /TrueType /BaseFont /Face${i} /FirstChar 32 /LastChar 126 /Widths [${Array(95).fill(600).join(' ')}] /Encoding /WinAnsiEncoding /FontDescriptor 7 0 R >>`,
          `<< /Type /FontDescriptor /FontName /Face${i} /Flags 32 /FontBBox [0 -300 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -300 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>`,
          [Buffer.from(`<< /Length1 ${font.length} /Length ${font.length} >>\nstream\n`), font, Buffer.from('\nendstream')],
        ],
      ),
    );
    fontPaths.push(path);
  }
  console.log(`${OPENINGS} PDFs of one page, each embedding ${FONT.split('/').pop()} (${(font.length / 1048576).toFixed(1)} MB) unsubset`);

  let program = await startProgram(dataHome);
  await signIn(program.session, demo);
  const added = await addBooks(program.session, Object.values(hostile));
  // The hard pages are the books' second pages: each opens there.
  const names = Object.keys(hostile);
  for (const name of ['huge canvas.pdf', 'image bomb.pdf', 'cycle.pdf', 'picture pile.pdf'])
    await program.session.invoke('update_progress', { id: added[names.indexOf(name)].id, currentPage: 1, totalPages: 3 });
  await program.stop();
  program = await startProgram(dataHome);
  const { session } = program;
  try {
    await session.call('POST', '/timeouts', { script: 180000 });
    await session.waitFor('[data-testid="library-view"]', 20000);
    await waitForCards(session, Object.keys(hostile).length);
    await sleep(1000);

    // Openings of different PDFs with large fonts: memory after 20 and after all of them, each
    // sampled once the closing's memory release has run.
    const marks = {};
    const start = Date.now();
    // The library holds one of these books at a time: each is added while the one before is
    // read, and removed while it is read itself, so that its card is the one new card.
    let current = (await addBooks(session, [fontPaths[0]]))[0];
    await session.evaluate(OPEN_AND_WATCH, 'broken xref.pdf', 0, 30000);
    await back(session);
    for (let i = 0; i < OPENINGS; i++) {
      const run = await session.evaluate(OPEN_AND_WATCH, `font ${String(i + 1).padStart(3, '0')}.pdf`, 0, 30000);
      if (run.state !== 'drawn') console.log(`  font ${i + 1}: ${run.state}`);
      await session.invoke('delete_book', { id: current.id });
      if (i + 1 < OPENINGS) current = (await addBooks(session, [fontPaths[i + 1]]))[0];
      await back(session);
      if (i + 1 === 1 || i + 1 === 20 || i + 1 === OPENINGS) {
        await sleep(4000);
        marks[i + 1] = web(program).rss;
      }
    }
    console.log(
      `web RSS after openings of different large-font PDFs: ${Object.entries(marks)
        .map(([n, rss]) => `${n}: ${rss.toFixed(0)} MiB`)
        .join(
          ', ',
        )}; ${OPENINGS} minus 20: ${(marks[OPENINGS] - marks[20]).toFixed(0)} MiB (goal within 50 MB); ${((marks[OPENINGS] - marks[20]) / (OPENINGS - 20)).toFixed(2)} MiB an opening; ${((Date.now() - start) / 1000).toFixed(0)} s`,
    );
    // The page's thread while a page of many runs is left: turned from (to a plain page), and
    // closed by Back to Library; watched a few seconds on, for work left to later frames.
    const drawnAt = (page) => `return document.querySelector('[data-testid="pdf-view"]')?.getAttribute('data-drawn') === '${page}';`;
    const twice = await session.evaluate(OPEN_AND_WATCH, 'many runs, then plain.pdf', 0, 60000);
    await session.execute(WATCH_START);
    const turnStarted = Date.now();
    await session.click(await session.find('[data-testid="reader-toolbar"] button[title="Next Page"]'));
    await session.waitUntil(drawnAt(1), 60000);
    const turnMs = Date.now() - turnStarted;
    await sleep(3000);
    const turnHold = await session.execute(WATCH_STOP);
    await back(session);
    await sleep(2500);
    const many = await session.evaluate(OPEN_AND_WATCH, 'many runs.pdf', 0, 60000);
    await session.execute(WATCH_START);
    await back(session);
    await sleep(3000);
    const backHold = await session.execute(WATCH_STOP);
    console.log(
      `many runs.pdf left: turned from after ${twice.ms.toFixed(0)} ms to draw (${twice.state}), next page drawn ${turnMs} ms after the click, longest hold ${turnHold.toFixed(0)} ms; Back to Library after ${many.ms.toFixed(0)} ms to draw (${many.state}), longest hold ${backHold.toFixed(0)} ms`,
    );
    await sleep(2500);

    // The page's thread while hard pages are drawn (each opened on the page named).
    for (const [name, page] of [
      ['many runs.pdf', 0],
      ['huge canvas.pdf', 1],
      ['image bomb.pdf', 1],
      ['large font.pdf', 0],
    ]) {
      const before = web(program).rss;
      const run = await session.evaluate(OPEN_AND_WATCH, name, page, 60000);
      console.log(
        `${name}: page ${page + 1} ${run.state} after ${run.ms.toFixed(0)} ms; longest hold of the page's thread ${run.longest.toFixed(0)} ms; web RSS ${before.toFixed(0)} → ${web(program).rss.toFixed(0)} MiB`,
      );
      await back(session);
      await sleep(2500);
    }

    // A page that never finishes, then Back to Library: what the web processes do afterwards.
    const cycleRun = await session.evaluate(OPEN_AND_WATCH, 'cycle.pdf', 1, 5000);
    const atBack = web(program);
    await back(session);
    const samples = [];
    for (let s = 0; s < 3; s++) {
      await sleep(5000);
      samples.push(web(program));
    }
    const cpu = samples.at(-1).cpu - atBack.cpu;
    console.log(
      `cycle.pdf: page 2 ${cycleRun.state} after ${cycleRun.ms.toFixed(0)} ms (longest hold ${cycleRun.longest.toFixed(0)} ms); web RSS at Back ${atBack.rss.toFixed(0)} MiB, then ${samples.map((m) => m.rss.toFixed(0)).join(', ')} MiB at 5 s steps; ${cpu.toFixed(1)} CPU s in the 15 s after Back`,
    );
    await sleep(3000);

    // Pages that eat memory: the web process's peak while each is drawn (until it is given up on,
    // drawn, or 25 s have passed), and its memory 5 s later.
    for (const name of ['picture pile.pdf', 'cycle.pdf']) {
      const before = web(program).rss;
      let peak = before;
      const sampler = setInterval(() => {
        peak = Math.max(peak, web(program).rss);
      }, 100);
      let run;
      try {
        run = await session.evaluate(OPEN_AND_WATCH, name, 1, 25000);
      } finally {
        clearInterval(sampler);
      }
      await sleep(5000);
      const later = web(program).rss;
      console.log(
        `${name}: page 2 ${run.state} after ${run.ms.toFixed(0)} ms; web RSS ${before.toFixed(0)} → peak ${peak.toFixed(0)} MiB, ${later.toFixed(0)} MiB 5 s later`,
      );
      await back(session);
      await sleep(3000);
    }
  } finally {
    await program.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

await main();

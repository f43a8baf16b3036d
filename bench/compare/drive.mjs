// Drives Lectern through WebKitWebDriver for the figures a screen watcher cannot take alone:
// card click -> first page drawn, PSS of the process tree in each state, page turns by a real
// pointer click, and the 2,000-book library. Prints one JSON object as its last line.
//   node drive.mjs MODE JSON
//   setup {books:[paths], later:[paths], synthetic:N, syntheticPath}  sign in and add the books
//                                                        (later: a second after, the newest)
//   open  {title, turns, zooms, close, reopen}           click the card, time it, turn pages at
//                                                        each zoom, close, measure
//   whole {title}                                        process start -> card -> first page
//   grid  {count, scrollMs}                              list arrived -> first frame; scrolling
//   cycles {title, cycles}                               PSS before and after opening and closing
//                                                        the book again and again
//   many  {titles}                                       the same, each book opened once
// Environment: LECTERN_BINARY, DISPLAY, XDG_DATA_HOME (the data folder).
import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

import { Driver } from '../../tests/e2e/webdriver.mjs';

const binary = process.env.LECTERN_BINARY;
const [mode, argText] = process.argv.slice(2);
const opts = JSON.parse(argText || '{}');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const out = { mode, ok: false };

function procTable() {
  const table = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const s = readFileSync(`/proc/${d}/stat`, 'utf8');
      const close = s.lastIndexOf(')');
      const f = s.slice(close + 2).split(' ');
      table.set(Number(d), { ppid: Number(f[1]), name: s.slice(s.indexOf('(') + 1, close), start: Number(f[19]) });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}
function tree(pid, table = procTable()) {
  const pids = [];
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    pids.push(p);
    for (const [q, v] of table) if (v.ppid === p) todo.push(q);
  }
  return pids;
}
function pss(pid) {
  let kb = 0;
  for (const p of tree(pid)) {
    try {
      kb += Number(/\nPss:\s+(\d+)/.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      // ended meanwhile
    }
  }
  return +(kb / 1024).toFixed(1);
}
// Where the memory is: each process of the tree, its PSS split into anonymous, file and shared.
function pssByProcess(pid) {
  const table = procTable();
  return tree(pid, table).map((p) => {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const field = (name) => +(Number(new RegExp(`\\n${name}:\\s+(\\d+)`).exec(text)?.[1] ?? 0) / 1024).toFixed(1);
      return { name: table.get(p)?.name, pss: field('Pss'), anon: field('Pss_Anon'), file: field('Pss_File'), shmem: field('Pss_Shmem') };
    } catch {
      return { name: table.get(p)?.name, gone: true };
    }
  });
}
const PAGE_STATE = `return { fonts: document.fonts.size, canvases: document.querySelectorAll('canvas').length,
  sheets: document.styleSheets.length, nodes: document.getElementsByTagName('*').length, idle: typeof requestIdleCallback, links: [...document.querySelectorAll('link')].map((l) => l.rel + ':' + l.href.split('/').pop()),
  loaded: performance.getEntriesByType('resource').map((e) => e.name.split('/').pop() + '@' + Math.round(e.startTime)).filter((n) => /ReaderView|pdf|index/.test(n)) };`;

// Wall-clock ms at which a process started (10 ms resolution).
function startedAt(pid) {
  const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
  const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const start = Number(s.slice(s.lastIndexOf(')') + 2).split(' ')[19]) / ticks;
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - start) * 1000;
}

let program = null;
async function start() {
  const driver = await Driver.start();
  program = { driver };
  const session = await driver.newSession(binary, []);
  await session.call('POST', '/timeouts', { script: 300000 });
  const table = procTable();
  const pid = [...table].find(([, v]) => v.ppid === driver.child.pid && v.name === 'lectern')?.[0];
  Object.assign(program, { session, pid });
  out.pid = pid;
  return program;
}
async function stop() {
  if (!program?.session) return;
  const kids = program.pid ? tree(program.pid) : [];
  await Promise.race([program.session.close(), sleep(10000)]);
  await program.driver.stop();
  for (const k of kids) {
    try {
      process.kill(k, 'SIGKILL');
    } catch {
      // ended
    }
  }
}

// In the page: click the card titled args[0] (waiting for it when args[1]), then time until the
// first page is drawn (PDF: data-drawn; EPUB: the section frame shown with text) and two frames
// more (painted), with the longest gap between 4 ms timers meanwhile (the longest task).
const OPEN = `
  const [title, wait] = args;
  const wall = () => performance.timeOrigin + performance.now();
  const find = () => [...document.querySelectorAll('[data-testid="book-card"]')].find((c) => c.querySelector('h3')?.textContent === title);
  const m = {};
  let card = find();
  if (!card && wait) {
    await new Promise((resolve, reject) => {
      // the card, or the grid's first cards (a large library draws only those near the view)
      const o = new MutationObserver(() => { if ((card = find()) || document.querySelector('[data-testid="book-card"]')) { o.disconnect(); resolve(); } });
      o.observe(document.documentElement, { childList: true, subtree: true });
      setTimeout(() => reject(new Error('no card ' + title)), 60000);
    });
    m.cardAppeared = wall();
  }
  if (!card) {
    // A large library draws only the cards near the view: scroll to it as a reader would.
    const pane = document.querySelector('[data-testid="library-view"] [role="region"]');
    for (let top = 0; pane && !card && top <= pane.scrollHeight; top += Math.max(100, pane.clientHeight * 0.8)) {
      pane.scrollTop = top;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      card = find();
    }
    if (card) await new Promise((r) => setTimeout(r, 300));
  }
  if (!card) throw new Error('no card ' + title);
  let longest = 0, last = performance.now(), on = true;
  const tick = () => { const n = performance.now(); longest = Math.max(longest, n - last); last = n; if (on) setTimeout(tick, 4); };
  setTimeout(tick, 4);
  const t0 = performance.now();
  m.clickWall = wall();
  card.click();
  const rel = () => performance.now() - t0;
  await new Promise((resolve, reject) => {
    const check = () => {
      const pdf = document.querySelector('[data-testid="pdf-view"]');
      if (pdf && pdf.hasAttribute('data-drawn')) return resolve();
      const epub = document.querySelector('[data-testid="epub-view"] iframe');
      if (epub) {
        const d = epub.contentDocument;
        const view = epub.closest('.epub-view');
        const shown = getComputedStyle(epub).visibility !== 'hidden' && (!view || getComputedStyle(view).visibility !== 'hidden');
        if (d && d.body && d.body.innerText.trim() && shown && epub.getBoundingClientRect().width > 100) return resolve();
      }
      const picture = document.querySelector('[data-testid="manga-view"] img');
      if (picture && picture.complete && picture.naturalWidth > 0) return resolve();
      const text = document.querySelector('[data-testid="text-body"]');
      if (text && text.textContent.trim()) return resolve();
      const alert = document.querySelector('[role="alert"]');
      if (alert && /Could not|Error/.test(alert.textContent)) return reject(new Error(alert.textContent));
      if (rel() > 120000) return reject(new Error('not drawn in 120 s'));
      setTimeout(check, 2);
    };
    check();
  });
  m.drawn = rel();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  m.painted = rel();
  on = false;
  // The reading screen's own moments (bytes read, view mounted, document parsed, canvas drawn,
  // text layer done), from the click.
  m.phases = {};
  for (const e of performance.getEntriesByType('mark')) {
    if (e.name.startsWith('open:') && e.startTime >= t0) m.phases[e.name.slice(5)] = Math.round(e.startTime - t0);
  }
  m.longestTask = longest;
  return m;`;

async function backToLibrary(session) {
  await session.evaluate(`
    const back = [...document.querySelectorAll('button')].find((b) => /back to library/i.test(b.textContent));
    // a book that could not be read leaves the library where it was
    if (!back && document.querySelector('[data-testid="library-view"]')) return true;
    if (!back) throw new Error('no Back to Library button');
    back.click();
    const t = performance.now();
    while (!document.querySelector('[data-testid="library-view"]')) {
      if (performance.now() - t > 20000) throw new Error('the library did not come back');
      await new Promise((r) => setTimeout(r, 20));
    }
    return true;`);
}

async function setZoom(session, wanted) {
  return session.evaluate(
    `
    const wanted = Math.round(args[0] * 100);
    const level = () => parseInt(document.querySelector('[data-testid="zoom-level"]').textContent, 10);
    for (let i = 0; i < 30 && level() !== wanted; i++) {
      document.querySelector('button[title="' + (level() > wanted ? 'Zoom Out' : 'Zoom In') + '"]').click();
      await new Promise((r) => setTimeout(r, 30));
    }
    await new Promise((r) => setTimeout(r, 500));
    const view = document.querySelector('[data-testid="pdf-view"]');
    const t = performance.now();
    while (!view.hasAttribute('data-drawn')) {
      if (performance.now() - t > 20000) throw new Error('not redrawn');
      await new Promise((r) => setTimeout(r, 10));
    }
    return level();`,
    wanted,
  );
}

// One turn: a real pointer press (XTEST) on the toolbar's Next Page button, timed in the page from
// the press to the next page drawn and two frames more, and on screen by the watcher
// (LECTERN_BENCH_WATCH), which makes the press itself and reads the page's rectangle from the X
// server until it stands still: press -> first change, press -> the next page as it stays.
async function turn(session) {
  const at = await session.execute(`
    const b = document.querySelector('[data-testid="reader-toolbar"] button[title="Next Page"]');
    const r = b.getBoundingClientRect();
    window.__turnPress = null;
    if (!window.__turnHooked) {
      window.__turnHooked = true;
      window.addEventListener('pointerdown', () => { window.__turnPress = performance.now(); }, true);
    }
    // The page's own pixels: its canvas, below the floating Back button and above the toolbar
    // (whose page number and pressed button change on a turn too).
    const c = document.querySelector('[data-testid="pdf-view"] canvas').getBoundingClientRect();
    const bar = document.querySelector('[data-testid="reader-toolbar"]').getBoundingClientRect();
    const x0 = Math.max(0, c.left), y0 = Math.max(0, c.top, 100);
    const x1 = Math.min(window.innerWidth, c.right), y1 = Math.min(window.innerHeight, c.bottom, bar.top) - 4;
    return { x: Math.round(r.left + r.width / 2 + window.screenX), y: Math.round(r.top + r.height / 2 + window.screenY),
             rect: [x0 + window.screenX, y0 + window.screenY, x1 + window.screenX, y1 + window.screenY].map(Math.round),
             page: document.querySelector('[data-testid="pdf-view"]').getAttribute('data-drawn') };`);
  const wanted = String(Number(at.page) + 1);
  const waiter = session.evaluate(
    `
    const view = document.querySelector('[data-testid="pdf-view"]');
    let longest = 0, last = performance.now(), on = true;
    const tick = () => { const n = performance.now(); longest = Math.max(longest, n - last); last = n; if (on) setTimeout(tick, 4); };
    setTimeout(tick, 4);
    const begun = performance.now();
    await new Promise((resolve, reject) => {
      const check = () => {
        if (window.__turnPress !== null && view.getAttribute('data-drawn') === args[0]) return resolve();
        if (performance.now() - begun > 20000) return reject(new Error('page ' + args[0] + ' not drawn'));
        setTimeout(check, 1);
      };
      check();
    });
    const drawn = performance.now() - window.__turnPress;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    on = false;
    return { drawn, painted: performance.now() - window.__turnPress, longestTask: longest };`,
    wanted,
  );
  await sleep(30);
  const watch = process.env.LECTERN_BENCH_WATCH;
  let screen = null;
  if (watch) {
    const w = await new Promise((resolve) => {
      execFile(watch, ['--press', `${at.x},${at.y}`, '--rect', at.rect.join(',')], { env: process.env }, (error, stdout) =>
        resolve(error ? { error: String(error) } : JSON.parse(stdout.trim().split('\n').pop())),
      );
    });
    screen = w;
  } else {
    spawnSync('xdotool', ['mousemove', String(at.x), String(at.y), 'click', '1']);
  }
  const m = await waiter;
  if (screen && !screen.error) {
    m.screenFirst = screen.first_change_ms;
    m.screen = screen.final_ms;
  }
  return m;
}

async function signIn(session) {
  await session.type(await session.waitFor('#login-email', 30000), 'reader@lectern.local');
  await session.type(await session.find('#login-password'), 'lectern-demo');
  await session.click(await session.find('form button[type="submit"]'));
  await session.waitFor('[data-testid="library-view"]', 30000);
}

async function main() {
  const { session, pid } = await start();
  if (mode === 'setup') {
    await signIn(session);
    const later = opts.later || [];
    for (const path of [...(opts.books || []), ...later]) {
      // the books named later are added a second after the others, so they are the newest
      if (later.length && path === later[0]) await sleep(1100);
      const scanned = await session.invoke('scan_book', { path });
      if (!scanned.ok) throw new Error(`scan_book ${path}: ${scanned.error}`);
      const stored = await session.invoke('add_book', { book: scanned.value });
      if (!stored.ok) throw new Error(`add_book ${path}: ${stored.error}`);
    }
    if (opts.synthetic) {
      await session.evaluate(
        `
        const [path, count] = args;
        const now = Math.floor(Date.now() / 1000) - 100000;
        for (let i = 0; i < count; i++) {
          await window.__LECTERN_IPC__.invoke('add_book', { book: {
            id: crypto.randomUUID(), title: 'Grid Book ' + i + '.txt', author: null, path, cover: null,
            format: 'txt', size: 120, added_at: now - i, current_page: 0, total_pages: 0 } });
        }
        return true;`,
        opts.syntheticPath,
        opts.synthetic,
      );
    }
    await sleep(1500);
  } else if (mode === 'open') {
    await session.waitUntil(`return document.querySelector('[data-testid="library-view"] [data-testid="book-card"]') !== null;`, 60000);
    await sleep(2000);
    out.pss_library = pss(pid);
    const libraryProcs = pssByProcess(pid);
    if (opts.probe) out.probe = { library: { procs: pssByProcess(pid), page: await session.execute(PAGE_STATE) } };
    out.first = await session.evaluate(OPEN, opts.title, false);
    await sleep(5000);
    out.pss_open = pss(pid);
    out.pss_open_procs = pssByProcess(pid);
    if (opts.probe) out.probe.open = { procs: out.pss_open_procs };
    if (opts.turns) {
      // The turns at each zoom named (175 % by default), one after another on from the same page.
      out.turns = [];
      for (const zoom of opts.zooms || [opts.zoom || 1.75]) {
        const level = await setZoom(session, zoom);
        await sleep(300);
        for (let i = 0; i < opts.turns; i++) {
          out.turns.push({ zoom: level, ...(await turn(session)) });
          await sleep(150);
        }
      }
    }
    if (opts.reopen || opts.close) {
      await backToLibrary(session);
      await sleep(3000);
      out.pss_after_close = pss(pid);
      out.pss_library_procs = libraryProcs;
      out.pss_closed_procs = pssByProcess(pid);
      if (opts.probe) {
        out.probe.closed = { procs: pssByProcess(pid), page: await session.execute(PAGE_STATE) };
        await sleep(10000);
        out.probe.closed13s = { procs: pssByProcess(pid), page: await session.execute(PAGE_STATE) };
      }
      if (opts.reopen) out.second = await session.evaluate(OPEN, opts.title, false);
    }
  } else if (mode === 'cycles') {
    await session.waitUntil(`return document.querySelector('[data-testid="library-view"] [data-testid="book-card"]') !== null;`, 60000);
    await sleep(3000);
    out.pss_before = pss(pid);
    out.opens = [];
    for (let i = 0; i < (opts.cycles || 10); i++) {
      out.opens.push((await session.evaluate(OPEN, opts.title, false)).painted);
      await backToLibrary(session);
      await sleep(500);
    }
    await sleep(5000);
    out.pss_after = pss(pid);
  } else if (mode === 'many') {
    // Each book opened once, closed, and the next: PSS before, every ten, and 5 s after the last.
    await session.waitUntil(`return document.querySelector('[data-testid="library-view"] [data-testid="book-card"]') !== null;`, 60000);
    await sleep(3000);
    out.pss_before = pss(pid);
    out.pss_every10 = [];
    out.opens = [];
    out.failed = [];
    for (const [i, title] of (opts.titles || []).entries()) {
      try {
        out.opens.push((await session.evaluate(OPEN, title, false)).painted);
      } catch (error) {
        // A book that says it cannot be shown is closed like any other.
        out.failed.push(`${title}: ${String(error.message || error).slice(0, 120)}`);
      }
      await backToLibrary(session);
      await sleep(500);
      if ((i + 1) % 10 === 0) out.pss_every10.push(pss(pid));
    }
    await sleep(5000);
    out.pss_after = pss(pid);
  } else if (mode === 'whole') {
    const begun = startedAt(pid);
    const m = await session.evaluate(OPEN, opts.title, true);
    out.first = m;
    out.start_to_card_ms = (m.cardAppeared ?? m.clickWall) - begun;
    out.start_to_drawn_ms = m.clickWall + m.drawn - begun;
    out.start_to_painted_ms = m.clickWall + m.painted - begun;
  } else if (mode === 'grid') {
    await session.waitUntil(`return document.querySelectorAll('[data-testid="book-card"]').length > 0;`, 60000);
    // The list loads again when the reading screen closes: open one book, go back, and time from
    // the answer's arrival (loadLibrary's console line, written as soon as get_library answered)
    // until the grid holds its first screenful and a frame has been drawn.
    await session.execute(`document.querySelector('[data-testid="book-card"]').click(); return 1;`);
    await session.waitFor('[data-testid="reader-view"]', 30000);
    await sleep(1000);
    out.grid = await session.evaluate(
      `
      const count = args[0];
      const original = console.log;
      const m = {};
      let longest = 0, last = performance.now(), on = true;
      const tick = () => { const n = performance.now(); longest = Math.max(longest, n - last); last = n; if (on) setTimeout(tick, 4); };
      console.log = function (...parts) {
        if (parts[0] === 'Loaded books:' && m.arrived === undefined) { m.arrived = performance.now(); m.length = parts[1]?.length; }
        return original.apply(this, parts);
      };
      try {
        const visible = () => {
          const pane = document.querySelector('[data-testid="book-grid"]');
          if (!pane) return 0;
          const h = window.innerHeight;
          return [...document.querySelectorAll('[data-testid="book-card"]')].filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > 0 && r.top < h && r.height > 0; }).length;
        };
        const back = [...document.querySelectorAll('button')].find((b) => /back to library/i.test(b.textContent));
        setTimeout(tick, 4);
        back.click();
        await new Promise((resolve, reject) => {
          const check = () => {
            if (m.arrived !== undefined && document.querySelector('[data-testid="library-view"]') && visible() >= 5) return resolve();
            if (performance.now() - last > 60000) return reject(new Error('no cards'));
            requestAnimationFrame(check);
          };
          check();
        });
        m.inDom = performance.now() - m.arrived;
        m.cardsInDom = document.querySelectorAll('[data-testid="book-card"]').length;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        m.painted = performance.now() - m.arrived;
        m.longestTaskToFrame = longest;
      } finally {
        on = false;
        console.log = original;
      }
      return m;`,
      opts.count,
    );
    await sleep(3000);
    out.pss_library = pss(pid);
    // Scroll the grid's pane from the top to the bottom, one step per frame, then check the last card.
    out.scroll = await session.evaluate(
      `
      const ms = args[0];
      const pane = document.querySelector('[data-testid="book-grid"]').closest('[role="region"]') || document.scrollingElement;
      pane.scrollTop = 0;
      await new Promise((r) => setTimeout(r, 500));
      const max = pane.scrollHeight - pane.clientHeight;
      const gaps = [];
      let longest = 0, last = performance.now(), on = true;
      const tick = () => { const n = performance.now(); longest = Math.max(longest, n - last); last = n; if (on) setTimeout(tick, 4); };
      setTimeout(tick, 4);
      const t0 = performance.now();
      let prev = t0;
      await new Promise((resolve) => {
        const step = (now) => {
          gaps.push(now - prev); prev = now;
          const f = Math.min(1, (now - t0) / ms);
          pane.scrollTop = f * max;
          if (f < 1) requestAnimationFrame(step); else resolve();
        };
        requestAnimationFrame(step);
      });
      await new Promise((r) => setTimeout(r, 300));
      on = false;
      gaps.shift();
      const s = [...gaps].sort((a, b) => a - b);
      const q = (p) => s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)];
      const titles = [...document.querySelectorAll('[data-testid="book-card"] h3')].map((h) => h.textContent);
      return { scrollHeight: pane.scrollHeight, frames: gaps.length, p50: q(0.5), p95: q(0.95), max: s[s.length - 1],
               over50: gaps.filter((g) => g > 50).length, longestTask: longest, lastTitle: titles[titles.length - 1] };`,
      opts.scrollMs || 4000,
    );
  } else {
    throw new Error('unknown mode ' + mode);
  }
  if (opts.probe) out.driver_log = program.driver.log().slice(-6000);
  out.ok = true;
}

try {
  await main();
} catch (error) {
  out.error = String((error && error.stack) || error);
  if (program?.driver) out.driver_log = program.driver.log().slice(-3000);
} finally {
  await stop().catch(() => undefined);
}
console.log(JSON.stringify(out));
process.exit(0);

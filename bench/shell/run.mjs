// Shell benchmarks: start-up to first paint against a bare WebKitGTK window, greet round trips
// through the real bridge, and one 100 MB text reply (the road book contents take).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { binary, freshDataHome, startProgram, sleep } from '../../tests/e2e/harness.mjs';

const buildDir = process.env.LECTERN_BUILD_DIR || join(binary, '..');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function timeToFirstPaint(command, env) {
  const started = process.hrtime.bigint();
  const child = spawn(command, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command}: no first paint`)), 30000);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('first paint')) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  child.kill();
  await once(child, 'exit');
  return ms;
}

async function startup() {
  const dataHome = freshDataHome('bench-start');
  const ours = [];
  const bare = [];
  for (let i = 0; i < 5; i++) {
    bare.push(await timeToFirstPaint(join(buildDir, 'bench', 'bench_bare_window'), {}));
    ours.push(await timeToFirstPaint(binary, { XDG_DATA_HOME: dataHome, LECTERN_REPORT_FIRST_PAINT: '1' }));
  }
  const ratio = median(ours) / median(bare);
  console.log(
    `start to first paint: lectern median ${median(ours).toFixed(0)} ms, bare WebKitGTK window median ${median(bare).toFixed(0)} ms, ratio ${ratio.toFixed(2)} (goal within 1.2)`,
  );
}

function peakKb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return { hwm: Number(/VmHWM:\s+(\d+)/.exec(status)[1]), rss: Number(/VmRSS:\s+(\d+)/.exec(status)[1]) };
}

async function bridge() {
  const dataHome = freshDataHome('bench-bridge');
  const program = await startProgram(dataHome);
  try {
    const times = await program.session.evaluate(`
      const times = [];
      for (let i = 0; i < 1000; i++) {
        const t = performance.now();
        await window.__LECTERN_IPC__.invoke('greet', { name: 'bench' });
        times.push(performance.now() - t);
      }
      return times;`);
    const mean = times.reduce((a, b) => a + b, 0) / times.length;
    console.log(
      `greet round trip: mean ${mean.toFixed(3)} ms (the page clock has a coarse resolution), median ${median(times).toFixed(3)} ms, p95 ${[...times].sort((a, b) => a - b)[950].toFixed(3)} ms over 1000 calls (goal median under 1 ms)`,
    );

    // 75 MB of bytes become 100 MB of base64 text.
    const folder = mkdtempSync(join(tmpdir(), 'lectern-bench-'));
    const file = join(folder, 'payload.bin');
    const bytes = Buffer.alloc(75 * 1024 * 1024);
    for (let i = 0; i < bytes.length; i += 4) bytes.writeUInt32LE(Math.imul(i, 2654435761) >>> 0, i);
    writeFileSync(file, bytes);
    // The reads serve the library's books only.
    await program.session.invoke('add_book', {
      book: { id: 'payload', title: 'Bench', author: null, path: file, cover: null, format: 'bin', size: 0, added_at: 0, current_page: 0, total_pages: 0 },
    });
    const { execSync } = await import('node:child_process');
    const pid = execSync(`pgrep -n -x lectern`).toString().trim();
    await sleep(500);
    const before = peakKb(pid);
    const result = await program.session.evaluate(
      `
      const t = performance.now();
      const text = await window.__LECTERN_IPC__.invoke('read_book_content', { path: arguments[0] });
      return { ms: performance.now() - t, length: text.length };`,
      file,
    );
    const after = peakKb(pid);
    const payloadMb = result.length / 1e6;
    console.log(`100 MB text reply: ${result.length} characters in ${result.ms.toFixed(0)} ms (goal under 1 s)`);
    console.log(
      `native memory: resident before ${(before.rss / 1024).toFixed(0)} MB, peak after ${(after.hwm / 1024).toFixed(0)} MB, growth ${((after.hwm - before.rss) / 1024).toFixed(0)} MB = ${((after.hwm - before.rss) / 1024 / payloadMb).toFixed(2)} x the payload (goal under 3 x)`,
    );
  } finally {
    await program.stop();
  }
}

await startup();
await bridge();

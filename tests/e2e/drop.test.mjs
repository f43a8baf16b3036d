// Files dragged from another program and dropped on the window: the shell reports them as its
// `drag-drop` event (the library imports them) and the page still sees its own drop.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';

import { binary, findWindow, freshDataHome, sleep, startProgram, x11 } from './harness.mjs';

const dragSource = join(dirname(binary), 'tests', 'e2e', 'e2e_drag_source');
let program;
let source;
const dataHome = freshDataHome('drop');

before(async () => {
  program = await startProgram(dataHome);
});
after(async () => {
  source?.kill();
  await program?.stop();
});

test('dropped files reach the shell event and the page', async () => {
  const folder = join(dataHome, 'dropped');
  mkdirSync(folder);
  const files = ['one.txt', 'two.md', 'three.txt'].map((name) => join(folder, name));
  for (const file of files) writeFileSync(file, `text of ${file}\n`);

  const { session } = program;
  await session.execute(`window.__pageDrops = 0;
    document.addEventListener('dragover', (e) => { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; });
    document.addEventListener('drop', (e) => { e.preventDefault(); window.__pageDrops++; });
    window.__shellDrops = [];
    window.__LECTERN_IPC__.addListener('drag-drop', (e) => window.__shellDrops.push(e.payload));
    return 1;`);

  source = spawn(dragSource, files, { stdio: 'ignore' });
  await findWindow('Drag Source');
  await sleep(500);
  const steps = [
    [1190, 660],
    [1180, 650],
    [1160, 630],
    [1100, 580],
    [900, 500],
    [720, 460],
    [700, 450],
    [705, 452],
    [710, 455],
    [712, 456],
  ];
  await x11('xdotool', 'mousemove', '1200', '660');
  await sleep(200);
  await x11('xdotool', 'mousedown', '1');
  // Slow steps: the browser engine settles each drag position asynchronously.
  for (const [x, y] of steps) {
    await x11('xdotool', 'mousemove', String(x), String(y));
    await sleep(250);
  }
  await sleep(300);
  await x11('xdotool', 'mouseup', '1');

  const shellDrops = await session.waitUntil('return window.__shellDrops.length && window.__shellDrops', 10000);
  assert.deepEqual(shellDrops[0].paths, files);
  assert.equal(typeof shellDrops[0].position.x, 'number');
  assert.ok(await session.waitUntil('return window.__pageDrops', 5000));
  // The library's listener imports every dropped file, even before anybody signs in.
  const titles = await session.waitUntil(
    `return window.__LECTERN_IPC__.invoke('get_library', {}).then((books) => books.length === 3 && books.map((b) => b.title).sort());`,
    10000,
  );
  assert.deepEqual(titles, ['one.txt', 'three.txt', 'two.md']);
});

// Files that are no books, handed to the library as a drop hands them: each import says why it
// failed, in the toast and on the program's own output, and nothing is added.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { programRunner, signIn } from './appFlows.mjs';
import { controlServices, demo, freshDataHome } from './harness.mjs';

describe('imports of what is no book', () => {
  const dataHome = freshDataHome('import-reasons');
  const folder = join(dataHome, 'drops');
  const program = programRunner(dataHome);
  const session = () => program.session;

  before(async () => {
    mkdirSync(folder);
    execFileSync('mkfifo', [join(folder, 'pipe.txt')]);
    symlinkSync('/dev/zero', join(folder, 'zero.pdf'));
    symlinkSync(join(folder, 'b.epub'), join(folder, 'a.epub'));
    symlinkSync(join(folder, 'a.epub'), join(folder, 'b.epub'));
    await controlServices('reset');
    await program.start();
    await signIn(session(), demo);
  });
  after(() => program.stop());

  test('a FIFO, a link to /dev/zero and a loop of links each say why', async () => {
    const cases = [
      ['pipe.txt', 'Not a regular file: the path names a FIFO'],
      ['zero.pdf', 'Not a regular file: the path names a character device'],
      ['a.epub', 'Too many levels of symbolic links (os error 40)'],
    ];
    for (const [name, reason] of cases) {
      await session().execute("window.__LECTERN_IPC__.emit('drag-drop', { paths: [arguments[0]] });", join(folder, name));
      await session().waitUntil(
        'const toast = document.querySelector(\'[role="status"]\'); return !!toast && toast.innerText.includes(arguments[0]);',
        15000,
        `Failed to process file: ${reason}`,
      );
    }
    assert.deepEqual((await session().invoke('get_library', {})).value, []);
    const log = readFileSync(program.program.log, 'utf8');
    for (const [, reason] of cases) assert.ok(log.includes(reason), `the program's output names: ${reason}`);
  });
});

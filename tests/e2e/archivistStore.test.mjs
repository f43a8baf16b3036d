// The Archivist's story bible through the real program's cache commands: texts that are not
// well-formed UTF-16 and large archives are stored and read back, sent from the page itself.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { freshDataHome, startProgram } from './harness.mjs';

describe('stored story bibles', () => {
  let program;
  let evaluate;

  before(async () => {
    program = await startProgram(freshDataHome('archivist-store'));
    evaluate = (body, ...args) => program.session.evaluate(body, ...args);
  });
  after(async () => {
    await program?.stop();
  });

  test('a lone surrogate in a story bible never fails its save', async () => {
    const replies = await evaluate(`
      const ipc = window.__LECTERN_IPC__;
      const high = String.fromCharCode(0xd800);
      const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
      // The archive's JSON text as the indexer writes it (the surrogate escaped), then a text
      // that carries the surrogate itself.
      const escaped = JSON.stringify({ name: 'Keep' + high, processedPages: [1] });
      const raw = '{"name":"Keep' + high + '"}';
      const out = [];
      out.push(await settle(ipc.invoke('save_archivist_cache', { bookId: 'escaped', archiveJson: escaped })));
      out.push(await settle(ipc.invoke('get_archivist_cache', { bookId: 'escaped' })));
      out.push(await settle(ipc.invoke('save_archivist_cache', { bookId: 'raw', archiveJson: raw })));
      out.push(await settle(ipc.invoke('get_archivist_cache', { bookId: 'raw' })));
      return { out, escaped, parsedBack: out[1].ok && JSON.parse(out[1].value).name.charCodeAt(4) };`);
    assert.deepEqual(replies.out[0], { ok: true, value: null });
    assert.deepEqual(replies.out[1], { ok: true, value: replies.escaped });
    assert.equal(replies.parsedBack, 0xd800, 'the escaped text comes back as it was written');
    assert.deepEqual(replies.out[2], { ok: true, value: null });
    assert.deepEqual(replies.out[3], { ok: true, value: '{"name":"Keep\uFFFD"}' });
  });

  test('a 5 MB story bible is stored and read back whole; saves of one book answer in order', async () => {
    const result = await evaluate(`
      const ipc = window.__LECTERN_IPC__;
      const characters = [];
      for (let i = 0; characters.length * 200 < 5e6; i++) {
        characters.push({ id: 'char_' + i, name: 'Name ' + i + ' \u{1F409}', description: 'é'.repeat(150), aliases: [], firstAppearance: i, relationships: [] });
      }
      const big = JSON.stringify({ bookId: 'big', characters, processedPages: [1, 2, 3] });
      const saves = [ipc.invoke('save_archivist_cache', { bookId: 'big', archiveJson: '{"v":1}' }),
                     ipc.invoke('save_archivist_cache', { bookId: 'big', archiveJson: big })];
      const loaded = ipc.invoke('get_archivist_cache', { bookId: 'big' });
      await Promise.all(saves);
      const text = await loaded;
      return { same: text === big, length: text.length, expected: big.length };`);
    assert.equal(result.length, result.expected);
    assert.equal(result.same, true);
  });
});

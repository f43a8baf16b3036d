// Calls that once ended the program or were never answered, sent through the real page's bridge:
// each is answered with an error (or its sound value) and the program and its page live on.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifacts, freshDataHome, startProgram } from './harness.mjs';

describe('malformed calls through the bridge', () => {
  let program;
  let evaluate;

  before(async () => {
    program = await startProgram(freshDataHome('malformed'));
    evaluate = (body) => program.session.evaluate(body);
    // Gone if the page's process died and the view loaded the page again.
    await program.session.execute('window.__probe = "alive"; return 1;');
  });
  after(async () => {
    await program?.stop();
  });

  // Runs the calls in the page; each settles to {ok, value} or {ok: false, error}.
  const settle = `const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    const ipc = window.__LECTERN_IPC__;`;

  test('arguments of the wrong kind are rejected with their text', async () => {
    const replies = await evaluate(`${settle}
      return Promise.all([
        ipc.invoke('plugin:event|listen', { event: 'x', handler: 'str' }),
        ipc.invoke('plugin:event|listen', { event: 'x', handler: {} }),
        ipc.invoke('plugin:event|listen', { event: 'x', handler: 2 ** 53 }),
        ipc.invoke('plugin:dialog|open', { options: 'str' }),
        ipc.invoke('plugin:dialog|open', { options: [] }),
        ipc.invoke('plugin:dialog|open', { options: { multiple: 'yes' } }),
        ipc.invoke('plugin:window|set_fullscreen', { label: 'main', value: 'yes' }),
      ].map(settle));`);
    const exact = 'expected an integer of at most 2^53 - 1 in magnitude';
    assert.deepEqual(replies, [
      { ok: false, error: `invalid args \`handler\` for command \`listen\`: invalid type: string "str", ${exact}` },
      { ok: false, error: `invalid args \`handler\` for command \`listen\`: invalid type: map, ${exact}` },
      { ok: false, error: `invalid args \`handler\` for command \`listen\`: invalid value: integer \`9007199254740992\`, ${exact}` },
      { ok: false, error: 'invalid args `options` for command `open`: invalid type: string "str", expected a map of dialog options' },
      { ok: false, error: 'invalid args `options` for command `open`: invalid type: sequence, expected a map of dialog options' },
      { ok: false, error: 'invalid args `options` for command `open`: `multiple`: invalid type: string "yes", expected a boolean' },
      { ok: false, error: 'invalid args `value` for command `set_fullscreen`: invalid type: string "yes", expected a boolean' },
    ]);
    assert.deepEqual(await program.session.invoke('plugin:event|listen', { event: 'x', handler: 2 ** 40 }), {
      ok: true,
      value: 2 ** 40,
    });
  });

  test('a lone surrogate becomes U+FFFD instead of refusing the page', async () => {
    const replies = await evaluate(`${settle}
      const high = String.fromCharCode(0xd800), low = String.fromCharCode(0xdfff);
      return Promise.all([
        ipc.invoke('greet', { name: 'a' + high + 'b' + low }),
        ipc.invoke('greet', { name: '\\u{1d11e}', ['k' + high]: 1 }),
        ipc.invoke('read_book_content', { path: '/nowhere/' + low + '.pdf' }),
      ].map(settle));`);
    assert.equal(replies[0].ok, true, replies[0].error);
    assert.match(replies[0].value, /^Hello, a\uFFFDb\uFFFD! /);
    assert.match(replies[1].value, /^Hello, \u{1d11e}! /u, 'a whole pair stays');
    assert.equal(replies[2].ok, false);
    assert.equal(replies[2].error, 'Not a book of the library: /nowhere/\uFFFD.pdf');
  });

  test('arguments nested too deep, or that cannot be sent, are refused before they are sent', async () => {
    const replies = await evaluate(`${settle}
      const nested = (depth) => { let value = 'leaf'; for (let i = 1; i < depth; i++) value = [value]; return value; };
      const cycle = { name: 'x' }; cycle.self = cycle;
      return Promise.all([
        ipc.invoke('greet', { name: 'deep', extra: nested(30000) }),
        ipc.invoke('plugin:event|emit', { event: 'e', payload: nested(257) }),
        ipc.invoke('greet', { name: 'limit', extra: nested(256) }),
        ipc.invoke('greet', cycle),
        ipc.invoke('greet', { name: () => 1 }),
        ipc.invoke('greet', { name: 'x', node: document.body }),
        ipc.invoke('greet', { name: 'x', big: 10n }),
      ].map(settle));`);
    const tooDeep = (command) => `invalid args for command \`${command}\`: the arguments are nested more than 256 levels deep`;
    assert.deepEqual(replies[0], { ok: false, error: tooDeep('greet') });
    assert.deepEqual(replies[1], { ok: false, error: tooDeep('plugin:event|emit') });
    assert.equal(replies[2].ok, true, replies[2].error);
    assert.deepEqual(replies[3], { ok: false, error: tooDeep('greet') });
    // The engine never settles a post it cannot copy, and a BigInt has no JSON form.
    assert.deepEqual(replies[4], { ok: false, error: 'invalid args for command `greet`: the arguments hold a function, which cannot be sent' });
    assert.match(replies[5].error, /^invalid args for command `greet`: the arguments hold a value that cannot be sent \(DataCloneError/);
    assert.deepEqual(replies[6], { ok: false, error: 'invalid args for command `greet`: the arguments hold a bigint, which cannot be sent' });
  });

  test('nothing in the page reaches a native channel, and a deep call handed around the bridge is refused', async () => {
    // The native channels live in the bridge's own script world: neither the page nor a frame in
    // it can post to them, so no value the page makes is ever copied for them by the engine (a
    // value nested 30,000 deep once ended the page's process there).
    const reached = await evaluate(`const frame = document.createElement('iframe');
      frame.srcdoc = '<p>book</p>';
      document.body.append(frame);
      await new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
      let value = {};
      for (let i = 0; i < 30000; i++) value = [value];
      const reached = [];
      for (const scope of [window, frame.contentWindow]) {
        const handlers = scope.webkit?.messageHandlers;
        for (const name of ['lectern', 'lecternTooltip']) {
          const channel = handlers?.[name];
          if (!channel) continue;
          reached.push(name);
          try { await channel.postMessage(value); } catch (error) { /* reached all the same */ }
        }
      }
      frame.remove();
      return reached;`);
    assert.deepEqual(reached, []);
    // A call handed to the bridge's world directly, past the page's own checks, is refused by the
    // native side, which parses the call's text with its depth bounded.
    const reply = await evaluate(`return await new Promise((resolve) => {
        const id = 'probe-deep';
        const listen = (event) => {
          if (typeof event.detail !== 'string' || !event.detail.startsWith(id)) return;
          document.removeEventListener('lectern-bridge-reply', listen);
          resolve(event.detail);
        };
        document.addEventListener('lectern-bridge-reply', listen);
        const call = '{"cmd":"greet","args":' + '['.repeat(30000) + ']'.repeat(30000) + '}';
        document.dispatchEvent(new CustomEvent('lectern-bridge-call', { detail: id + ' ' + call }));
      });`);
    assert.equal(reply, 'probe-deep 0' + JSON.stringify('IPC call refused: the arguments are nested more than 256 levels deep'));
  });

  test('the program and its page live on', async () => {
    assert.equal(await program.session.execute('return window.__probe;'), 'alive');
    const greeting = await program.session.invoke('greet', { name: 'still here' });
    assert.match(greeting.value, /^Hello, still here! /);
    await program.session.screenshot(join(artifacts, 'malformed-after.png'));
  });
});

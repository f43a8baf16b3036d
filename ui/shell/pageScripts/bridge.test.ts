import { afterEach, describe, expect, it, vi } from 'vitest';
import { relayCalls, type ChannelMessage } from './bridgeWorld';
import { LARGE_REPLY_LOST, LARGE_REPLY_UNREADABLE, MALFORMED_REPLY, createPageBridge, unsendable } from './pageBridge';
import { CALL_EVENT, MEMORY_PRESSURE_KEY, REPLY_EVENT } from './protocol';

// Both halves on one document, as in the page: the native side is a function of each posted
// message, whose answer travels as the message text of a rejection (or as the engine's own failure).
function connect(native: (message: ChannelMessage) => Promise<unknown>, options = {}) {
  const doc = document.implementation.createHTMLDocument('page');
  const posted: ChannelMessage[] = [];
  relayCalls(
    doc,
    (message) => {
      posted.push(message);
      return native(message);
    },
    'token-1',
  );
  const bridge = createPageBridge(doc, { maxDepth: 4, ...options });
  return { doc, posted, ...bridge };
}
const answer = (text: string) => () => Promise.reject(new Error(text));
const settle = (promise: Promise<unknown>) =>
  promise.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
const key = 'ab'.repeat(16);

afterEach(() => {
  vi.useRealTimers();
});

describe('calls through both halves of the bridge', () => {
  it('posts only the token and the call text, and settles each call by its reply', async () => {
    const { ipc, posted } = connect((message) => Promise.reject(new Error(JSON.parse(message.call).cmd === 'ok' ? '1{"a":[1]}' : '0"refused"')));
    expect(await settle(ipc.invoke('ok', { x: 1 }))).toEqual({ value: { a: [1] } });
    expect(await settle(ipc.invoke('no', {}))).toEqual({ error: 'refused' });
    expect(posted).toEqual([
      { token: 'token-1', call: '{"cmd":"ok","args":{"x":1}}' },
      { token: 'token-1', call: '{"cmd":"no","args":{}}' },
    ]);
  });

  it.each([
    ['a post that settles without a reply', () => Promise.resolve(undefined)],
    ['a rejection that is no error', () => Promise.reject('text')],
    ['a reply of no known kind', answer('Zsomething')],
    ['a large-reply key of the wrong form', answer('Lnothex')],
  ])("%s is the engine's failure", async (_name, native) => {
    const { ipc } = connect(native);
    expect(await settle(ipc.invoke('x', {}))).toEqual({ error: MALFORMED_REPLY });
  });

  it('sends bytes as base64 and reads base64 bytes back', async () => {
    const { ipc, posted } = connect(answer('bAP8='));
    const reply = await ipc.invoke('save', new Uint8Array([0, 255, 10]));
    expect(posted[0].call).toBe('{"cmd":"save","bytes":"AP8K"}');
    expect(Array.from(reply as Uint8Array)).toEqual([0, 255]);
  });

  it('refuses what the native side cannot take before anything is posted', async () => {
    const { ipc, posted } = connect(answer('1null'));
    const cycle: Record<string, unknown> = {};
    cycle.self = cycle;
    const refusals = await Promise.all(
      [ipc.invoke('a', [[[[[1]]]]]), ipc.invoke('b', cycle), ipc.invoke('c', { f: () => 1 }), ipc.invoke('d', { n: 1n })].map(settle),
    );
    expect(refusals).toEqual([
      { error: 'invalid args for command `a`: the arguments are nested more than 4 levels deep' },
      { error: 'invalid args for command `b`: the arguments are nested more than 4 levels deep' },
      { error: 'invalid args for command `c`: the arguments hold a function, which cannot be sent' },
      { error: 'invalid args for command `d`: the arguments hold a bigint, which cannot be sent' },
    ]);
    expect(posted).toEqual([]);
  });

  it('walks a value shared many times, and a deep one, without recursion', () => {
    const shared = { leaf: 1 };
    expect(
      unsendable(
        Array.from({ length: 1000 }, () => [shared, shared]),
        4,
      ),
    ).toBeNull();
    let deep: unknown = 'leaf';
    for (let i = 0; i < 100_000; i++) deep = [deep];
    expect(unsendable(deep, 256)).toBe('the arguments are nested more than 256 levels deep');
  });
});

describe('what the bridge takes from the document', () => {
  it('drops replies under ids it never made or already settled, and call events it cannot read', async () => {
    const { doc, ipc, posted } = connect(answer('1"first"'));
    const reply = (detail: unknown) => doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail }));
    reply('99 1"forged"');
    reply(7);
    const call = ipc.invoke('x', {});
    expect(await call).toBe('first');
    // The same id again, after its call settled, settles nothing.
    reply('1 1"again"');
    for (const detail of [7, null, 'no-space', ' {"cmd":"x"}', 'x'.repeat(41) + ' {}']) doc.dispatchEvent(new CustomEvent(CALL_EVENT, { detail }));
    expect(posted).toHaveLength(1);
  });
});

describe('large replies', () => {
  it('takes bytes delivered after the reply or before it, raw or as JSON', async () => {
    const { ipc, receiveLarge } = connect((message) => Promise.reject(new Error((JSON.parse(message.call).cmd === 'raw' ? 'B' : 'L') + key)));
    const late = ipc.invoke('json', {});
    // Let the reply name its key first, then deliver the bytes (made in this realm, as the
    // web-process extension makes them in the page's).
    await new Promise((resolve) => setTimeout(resolve, 0));
    receiveLarge(key, new Uint8Array([...new TextEncoder().encode('{"big":true}')]));
    expect(await late).toEqual({ big: true });
    receiveLarge(key, new Uint8Array([1, 2]));
    expect(Array.from((await ipc.invoke('raw', {})) as Uint8Array)).toEqual([1, 2]);
  });

  it('keeps the first of two deliveries under one key, and says when the bytes could not be read', async () => {
    const { ipc, receiveLarge } = connect(answer('B' + key));
    receiveLarge(key, new Uint8Array([1]));
    receiveLarge(key, new Uint8Array([9, 9]));
    expect(Array.from((await ipc.invoke('x', {})) as Uint8Array)).toEqual([1]);
    receiveLarge(key, 'not bytes');
    expect(await settle(ipc.invoke('x', {}))).toEqual({ error: LARGE_REPLY_UNREADABLE });
  });

  it('ends a call whose bytes never come, and drops a delivery whose reply never comes', async () => {
    vi.useFakeTimers();
    const { ipc, receiveLarge } = connect(answer('B' + key), { earlyMs: 1_000, lateMs: 5_000 });
    const waiting = settle(ipc.invoke('x', {}));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await waiting).toEqual({ error: LARGE_REPLY_LOST });
    receiveLarge(key, new Uint8Array([1]));
    await vi.advanceTimersByTimeAsync(1_000);
    const after = settle(ipc.invoke('x', {}));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await after).toEqual({ error: LARGE_REPLY_LOST });
  });
});

describe('memory notices', () => {
  it('reach the handler claimed first, once each, and leave large replies as they were', async () => {
    const { ipc, receiveLarge, doc } = connect(answer('B' + key));
    const first = vi.fn(() => {
      throw new Error('a failing handler');
    });
    const later = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(ipc.claimMemoryPressure(first)).toBe(true);
    expect(ipc.claimMemoryPressure(later)).toBe(false);
    receiveLarge(MEMORY_PRESSURE_KEY, null);
    expect(first).toHaveBeenCalledTimes(1);
    // Nothing the page can send makes one up: not a call, a reply or an event under the key.
    doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: `1 ${MEMORY_PRESSURE_KEY}` }));
    doc.dispatchEvent(new CustomEvent(MEMORY_PRESSURE_KEY));
    ipc.emit(MEMORY_PRESSURE_KEY, null);
    expect(first).toHaveBeenCalledTimes(1);
    expect(later).not.toHaveBeenCalled();
    receiveLarge(key, new Uint8Array([7]));
    expect(Array.from((await ipc.invoke('x', {})) as Uint8Array)).toEqual([7]);
    vi.restoreAllMocks();
  });
});

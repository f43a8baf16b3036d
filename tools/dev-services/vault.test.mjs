// @vitest-environment node
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { isSafeFileName } from './backend-server.mjs';
import { parseMultipart } from './multipart.mjs';
import { createTokenService } from './tokens.mjs';
import { DEMO, ORIGIN, passwordGrant, sleep, startTestServices } from './testing.mjs';

let s;
let session;
beforeAll(async () => {
  s = await startTestServices();
});
afterAll(() => s.stop());
beforeEach(async () => {
  session = await passwordGrant(s.authUrl);
});
afterEach(() => s.reset());

const auth = (token) => (token ? { Authorization: `Bearer ${token}` } : {});

function upload(name, bytes, token = session.access_token) {
  const form = new FormData();
  form.append('file', new Blob([bytes], { type: 'application/octet-stream' }), name);
  return fetch(`${s.backendUrl}/upload`, { method: 'POST', headers: auth(token), body: form });
}

const list = (token = session.access_token) => fetch(`${s.backendUrl}/storage/files`, { headers: auth(token) });

const remove = (filename, token = session.access_token) =>
  fetch(`${s.backendUrl}/storage/files/delete`, {
    method: 'POST',
    headers: { ...auth(token), 'Content-Type': 'application/json' },
    body: JSON.stringify({ filename }),
  });

async function storageUsed(tokens = session) {
  const client = s.client();
  await client.auth.setSession(tokens);
  const { data } = await client.from('profiles').select('tier, storage_used').eq('id', tokens.user.id).single();
  return data.storage_used;
}

describe('vault', () => {
  test('upload, list and delete keep storage_used current', async () => {
    const bytes = new Uint8Array(1500).map((_, i) => i % 251);
    const up = await upload('Dune.epub', bytes);
    expect(up.status).toBe(200);
    expect(await up.json()).toMatchObject({ key: 'Dune.epub', size: 1500 });
    await upload('Émile ü.pdf', new Uint8Array(20));
    expect(await storageUsed()).toBe(1520);

    const files = await (await list()).json();
    expect(files.map((f) => [f.key, f.size])).toEqual([
      ['Dune.epub', 1500],
      ['Émile ü.pdf', 20],
    ]);
    expect(Number.isNaN(Date.parse(files[0].last_modified))).toBe(false);

    const dup = await upload('Dune.epub', new Uint8Array(3));
    expect(dup.status).toBe(409);
    expect(await storageUsed()).toBe(1520);

    expect((await remove('Dune.epub')).status).toBe(200);
    expect((await remove('Dune.epub')).status).toBe(404);
    expect((await (await list()).json()).map((f) => f.key)).toEqual(['Émile ü.pdf']);
    expect(await storageUsed()).toBe(20);
  });

  test('each user sees only their own files', async () => {
    await upload('Mine.txt', new Uint8Array(5));
    await s.store.createUser('second@lectern.local', 'second-password');
    const other = await passwordGrant(s.authUrl, 'second@lectern.local', 'second-password');
    expect(await (await list(other.access_token)).json()).toEqual([]);
    expect((await remove('Mine.txt', other.access_token)).status).toBe(404);
    expect((await list()).status).toBe(200);
  });

  test.each([
    ['no token', null],
    ['a malformed token', 'not-a-token'],
    ['the public key', 'lectern-local-public-key'],
    ['a token signed with another secret', createTokenService('x'.repeat(48)).sign({ sub: 'u', role: 'authenticated', exp: 2e9 })],
  ])('answers 401 to %s', async (_, token) => {
    expect((await upload('a.txt', new Uint8Array(1), token)).status).toBe(401);
    expect((await list(token)).status).toBe(401);
    expect((await remove('a.txt', token)).status).toBe(401);
  });

  test('answers 401 to an expired token and to one whose session was signed out', async () => {
    await s.control(s.authUrl, { tokenTtl: 1 });
    const short = await passwordGrant(s.authUrl);
    await sleep(2100);
    expect((await list(short.access_token)).status).toBe(401);

    await s.control(s.authUrl, { tokenTtl: 3600 });
    const live = await passwordGrant(s.authUrl);
    await fetch(`${s.authUrl}/auth/v1/logout?scope=local`, {
      method: 'POST',
      headers: { apikey: 'lectern-local-public-key', Authorization: `Bearer ${live.access_token}` },
    });
    expect((await list(live.access_token)).status).toBe(401);
  });

  test.each(['../escape.txt', 'dir/file.txt', 'dir\\file.txt', '..', '.', 'a..b', 'nul\0byte'])('refuses the name %j on upload and delete', async (name) => {
    const up = await upload(name, new Uint8Array(4));
    expect(up.status).toBe(400);
    expect((await remove(name)).status).toBe(400);
  });

  test('a name reaching outside the folder never touches other files', async () => {
    expect((await remove('../../auth-state.json')).status).toBe(400);
    expect(existsSync(join(s.dataDir, 'auth-state.json'))).toBe(true);
    expect(readdirSync(s.dataDir)).not.toContain('escape.txt');
    expect(isSafeFileName('Dune.epub', '/v/u')).toBe(true);
    expect(isSafeFileName(' lead', '/v/u')).toBe(false);
  });

  test('malformed requests are 400, not 500', async () => {
    const headers = { ...auth(session.access_token) };
    const noFile = new FormData();
    noFile.append('other', 'x');
    expect((await fetch(`${s.backendUrl}/upload`, { method: 'POST', headers, body: noFile })).status).toBe(400);
    const notMultipart = await fetch(`${s.backendUrl}/upload`, { method: 'POST', headers, body: 'plain' });
    expect(notMultipart.status).toBe(400);
    const badJson = await fetch(`${s.backendUrl}/storage/files/delete`, {
      method: 'POST',
      headers: { ...headers, 'Content-Type': 'application/json' },
      body: '{',
    });
    expect(badJson.status).toBe(400);
  });
});

test('an upload over the size limit is answered with 413 and stores nothing', async () => {
  const small = await startTestServices({ maxUploadMb: 1 });
  try {
    const tokens = await passwordGrant(small.authUrl);
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(2.5 * 1024 * 1024)]), 'Big.pdf');
    const res = await fetch(`${small.backendUrl}/upload`, { method: 'POST', headers: auth(tokens.access_token), body: form });
    expect(res.status).toBe(413);
    expect(await res.text()).toBe('File too large');
    const files = await fetch(`${small.backendUrl}/storage/files`, { headers: auth(tokens.access_token) });
    expect(await files.json()).toEqual([]);
  } finally {
    await small.stop();
  }
});

describe('multipart reader', () => {
  test('reads file names in quoted and extended form', () => {
    const body = Buffer.from(
      '--XY\r\nContent-Disposition: form-data; name="a"\r\n\r\nplain\r\n' +
        '--XY\r\nContent-Disposition: form-data; name="file"; filename="say %22hi%22.txt"\r\nContent-Type: text/plain\r\n\r\nline\r\nbreak\r\n' +
        '--XY\r\nContent-Disposition: form-data; name="f2"; filename="x"; filename*=UTF-8\'\'%C3%A9t%C3%A9.txt\r\n\r\n\r\n' +
        '--XY--\r\n',
    );
    const parts = parseMultipart(body, 'multipart/form-data; boundary=XY');
    expect(parts.map((p) => [p.name, p.filename, p.data.toString()])).toEqual([
      ['a', undefined, 'plain'],
      ['file', 'say "hi".txt', 'line\r\nbreak'],
      ['f2', 'été.txt', ''],
    ]);
    expect(() => parseMultipart(Buffer.from('--XY\r\nbroken'), 'multipart/form-data; boundary=XY')).toThrow();
  });
});

describe('CORS and control modes', () => {
  test('preflight and replies carry CORS headers for the program origin', async () => {
    const pre = await fetch(`${s.backendUrl}/upload`, {
      method: 'OPTIONS',
      headers: { Origin: ORIGIN, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization' },
    });
    expect(pre.status).toBe(204);
    expect(pre.headers.get('access-control-allow-headers')).toContain('authorization');
    const res = await fetch(`${s.backendUrl}/storage/files`, { headers: { Origin: ORIGIN, ...auth(session.access_token) } });
    expect(res.headers.get('access-control-allow-origin')).toBe(ORIGIN);
    const foreign = await fetch(`${s.backendUrl}/storage/files`, { headers: { Origin: 'https://elsewhere.example' } });
    expect(foreign.headers.get('access-control-allow-origin')).toBeNull();
  });

  test('refuse and unreachable modes, then back to normal', async () => {
    await s.control(s.backendUrl, { mode: 'refuse' });
    const refused = await list();
    expect(refused.status).toBe(503);
    expect(await refused.text()).toBe('Service unavailable');
    await s.control(s.backendUrl, { mode: 'unreachable' });
    await expect(list()).rejects.toThrow();
    // The auth stand-in keeps its own mode.
    expect((await passwordGrant(s.authUrl)).access_token).toBeTruthy();
    await s.control(s.backendUrl, { mode: 'normal' });
    expect((await list()).status).toBe(200);
  });

  test('reset empties the vault', async () => {
    await upload('Gone.txt', new Uint8Array(3));
    await s.control(s.backendUrl, {}, '/__control/reset');
    const fresh = await passwordGrant(s.authUrl, DEMO.email, DEMO.password);
    expect(await (await list(fresh.access_token)).json()).toEqual([]);
  });
});

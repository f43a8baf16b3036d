// @vitest-environment node
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { DEFAULTS } from './config.mjs';
import { DEMO, ORIGIN, passwordGrant, sleep, startTestServices } from './testing.mjs';

let s;
beforeAll(async () => {
  s = await startTestServices();
});
afterAll(() => s.stop());
afterEach(() => s.reset());

function getUserRaw(token) {
  return fetch(`${s.authUrl}/auth/v1/user`, {
    headers: { apikey: DEFAULTS.publicKey, Authorization: `Bearer ${token}` },
  });
}

function refreshRaw(refreshToken) {
  return fetch(`${s.authUrl}/auth/v1/token?grant_type=refresh_token`, {
    method: 'POST',
    headers: { apikey: DEFAULTS.publicKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ refresh_token: refreshToken }),
  });
}

describe('password sign-in and session', () => {
  test('signs in, announces SIGNED_IN first, and serves getSession and getUser', async () => {
    const client = s.client();
    const events = [];
    client.auth.onAuthStateChange((event) => events.push(event));
    const { data, error } = await client.auth.signInWithPassword(DEMO);
    expect(error).toBeNull();
    expect(events).toContain('SIGNED_IN');
    expect(data.session.user.email).toBe(DEMO.email);
    expect(data.session.access_token.split('.')).toHaveLength(3);
    expect(data.session.expires_in).toBe(DEFAULTS.tokenTtl);

    const { data: got } = await client.auth.getSession();
    expect(got.session.access_token).toBe(data.session.access_token);
    const { data: user, error: userError } = await client.auth.getUser();
    expect(userError).toBeNull();
    expect(user.user.id).toBe(data.user.id);
  });

  test.each([
    ['wrong password', DEMO.email, 'not-the-password'],
    ['unknown e-mail', 'nobody@lectern.local', DEMO.password],
  ])('refuses a %s like the hosted service', async (_, email, password) => {
    const { data, error } = await s.client().auth.signInWithPassword({ email, password });
    expect(data.session).toBeNull();
    expect(error.name).toBe('AuthApiError');
    expect(error.message).toBe('Invalid login credentials');
    expect(error.status).toBe(400);
    expect(error.code).toBe('invalid_credentials');
  });

  test('e-mail matches regardless of case; a wrong public key is refused', async () => {
    const { error } = await s.client().auth.signInWithPassword({ email: 'Reader@Lectern.Local', password: DEMO.password });
    expect(error).toBeNull();
    const res = await fetch(`${s.authUrl}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: 'some-other-key', 'Content-Type': 'application/json' },
      body: JSON.stringify(DEMO),
    });
    expect(res.status).toBe(401);
  });

  test('the password is stored hashed, never in the clear', async () => {
    const { readFileSync } = await import('node:fs');
    const state = readFileSync(`${s.dataDir}/auth-state.json`, 'utf8');
    expect(state).not.toContain(DEMO.password);
    expect(state).toMatch(/"password_hash": "scrypt\$/);
  });

  test('sign-out ends the session on the service', async () => {
    const client = s.client();
    const { data } = await client.auth.signInWithPassword(DEMO);
    const other = await passwordGrant(s.authUrl); // a second session of the same user
    const { error } = await client.auth.signOut();
    expect(error).toBeNull();
    expect((await client.auth.getSession()).data.session).toBeNull();
    const after = await getUserRaw(data.session.access_token);
    expect(after.status).toBe(403);
    expect((await after.json()).error_code).toBe('session_not_found');
    // Global scope: the other session ended too, and its refresh token is gone.
    expect((await getUserRaw(other.access_token)).status).toBe(403);
    expect((await refreshRaw(other.refresh_token)).status).toBe(400);
  });

  test('setSession with live tokens checks them with the service and signs in', async () => {
    const tokens = await passwordGrant(s.authUrl);
    const client = s.client();
    const events = [];
    client.auth.onAuthStateChange((event) => events.push(event));
    const { data, error } = await client.auth.setSession(tokens);
    expect(error).toBeNull();
    expect(events).toContain('SIGNED_IN');
    expect(data.user.email).toBe(DEMO.email);

    const forged = tokens.access_token.slice(0, -4) + 'AAAA';
    const refused = await s.client().auth.setSession({ access_token: forged, refresh_token: tokens.refresh_token });
    expect(refused.error).not.toBeNull();
  });
});

describe('expiry and refresh', () => {
  test('expired tokens are refused and renewed with single-use refresh tokens', async () => {
    await s.control(s.authUrl, { tokenTtl: 1 });
    const client = s.client();
    const { data: signIn } = await client.auth.signInWithPassword(DEMO);
    const link = await passwordGrant(s.authUrl);
    await sleep(2100);

    const expired = await getUserRaw(signIn.session.access_token);
    expect(expired.status).toBe(403);
    expect((await expired.json()).error_code).toBe('bad_jwt');
    // Tokens issued from here on live long enough for the checks below on a slow machine.
    await s.control(s.authUrl, { tokenTtl: 60 });

    const events = [];
    client.auth.onAuthStateChange((event) => events.push(event));
    const { data: renewed } = await client.auth.getSession();
    expect(renewed.session.access_token).not.toBe(signIn.session.access_token);
    expect(renewed.session.refresh_token).not.toBe(signIn.session.refresh_token);
    expect(events).toContain('TOKEN_REFRESHED');
    expect((await getUserRaw(renewed.session.access_token)).status).toBe(200);

    // setSession with an expired access token renews through the refresh token.
    const linked = s.client();
    const linkEvents = [];
    linked.auth.onAuthStateChange((event) => linkEvents.push(event));
    const set = await linked.auth.setSession(link);
    expect(set.error).toBeNull();
    expect(linkEvents).toContain('TOKEN_REFRESHED');

    // A refresh token works once; a replay is refused and ends that session.
    const replay = await refreshRaw(signIn.session.refresh_token);
    expect(replay.status).toBe(400);
    expect(await replay.json()).toMatchObject({ error: 'invalid_grant', error_code: 'refresh_token_already_used' });
    expect((await getUserRaw(renewed.session.access_token)).status).toBe(403);
    // The other session is untouched.
    expect((await getUserRaw(set.data.session.access_token)).status).toBe(200);
  });
});

describe('profiles table', () => {
  test('the signed-in user reads their own row with single()', async () => {
    const client = s.client();
    const { data: signIn } = await client.auth.signInWithPassword(DEMO);
    const { data, error } = await client.from('profiles').select('tier, storage_used').eq('id', signIn.user.id).single();
    expect(error).toBeNull();
    expect(data).toEqual({ tier: 'free', storage_used: 0 });
  });

  test('no row for another id, for the anonymous role, or for a user without a row', async () => {
    const client = s.client();
    const { data: signIn } = await client.auth.signInWithPassword(DEMO);
    const other = await client.from('profiles').select('tier').eq('id', '00000000-0000-4000-8000-000000000000').single();
    expect(other.data).toBeNull();
    expect(other.error.code).toBe('PGRST116');

    const anonymous = await s.client().from('profiles').select('tier, storage_used').eq('id', signIn.user.id).single();
    expect(anonymous.data).toBeNull();

    s.store.profiles().splice(0);
    const missing = await client.from('profiles').select('tier, storage_used').eq('id', signIn.user.id).single();
    expect(missing.data).toBeNull();
    expect(missing.status).toBe(406);
  });

  test('unknown columns and tables are errors', async () => {
    const client = s.client();
    await client.auth.signInWithPassword(DEMO);
    expect((await client.from('profiles').select('password_hash')).error.code).toBe('42703');
    expect((await client.from('users').select('*')).error.code).toBe('PGRST205');
  });
});

describe('CORS and control modes', () => {
  test('preflight allows the program origin and the headers the client sends', async () => {
    const res = await fetch(`${s.authUrl}/auth/v1/token?grant_type=password`, {
      method: 'OPTIONS',
      headers: {
        Origin: ORIGIN,
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'apikey,authorization,content-type,x-client-info,x-supabase-api-version',
      },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-origin')).toBe(ORIGIN);
    const allowed = res.headers.get('access-control-allow-headers');
    for (const h of ['authorization', 'apikey', 'content-type', 'x-client-info', 'accept-profile', 'prefer', 'x-supabase-api-version']) {
      expect(allowed).toContain(h);
    }
    const foreign = await fetch(`${s.authUrl}/auth/v1/user`, {
      method: 'OPTIONS',
      headers: { Origin: 'https://elsewhere.example', 'Access-Control-Request-Method': 'GET' },
    });
    expect(foreign.status).toBe(403);
    expect(foreign.headers.get('access-control-allow-origin')).toBeNull();
  });

  test('refuse answers with a service error, unreachable drops the connection', async () => {
    await s.control(s.authUrl, { mode: 'refuse' });
    let r = await s.client().auth.signInWithPassword(DEMO);
    expect(r.error.status).toBe(503);
    await s.control(s.authUrl, { mode: 'refuse', status: 500 });
    r = await s.client().auth.signInWithPassword(DEMO);
    expect(r.error).toMatchObject({ name: 'AuthApiError', status: 500, message: 'Service unavailable' });

    await s.control(s.authUrl, { mode: 'unreachable' });
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {}); // the client logs the failed fetch
    r = await s.client().auth.signInWithPassword(DEMO);
    quiet.mockRestore();
    expect(r.error.name).toBe('AuthRetryableFetchError');
    expect(r.error.status).toBe(0);

    await s.control(s.authUrl, { mode: 'normal' });
    r = await s.client().auth.signInWithPassword(DEMO);
    expect(r.error).toBeNull();
  });

  test('control refuses page requests and bad values; reset restores the start state', async () => {
    const fromPage = await fetch(`${s.authUrl}/__control`, {
      method: 'POST',
      headers: { Origin: ORIGIN, 'Content-Type': 'application/json' },
      body: JSON.stringify({ mode: 'refuse' }),
    });
    expect(fromPage.status).toBe(403);
    expect((await s.control(s.authUrl, { mode: 'sleepy' })).status).toBe(400);
    // A request addressed by another host name (DNS rebinding) is not served at all.
    const { request } = await import('node:http');
    const status = await new Promise((resolve, reject) => {
      const req = request(`${s.authUrl}/__control/reset`, { method: 'POST', headers: { Host: 'evil.example' } }, (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on('error', reject);
      req.end();
    });
    expect(status).toBe(421);
    expect((await s.control(s.authUrl, { tokenTtl: 0 })).status).toBe(400);

    await s.control(s.authUrl, { mode: 'refuse', tokenTtl: 5 });
    const reset = await s.control(s.authUrl, {}, '/__control/reset');
    expect(await reset.json()).toEqual({ mode: 'normal', tokenTtl: DEFAULTS.tokenTtl });
  });
});

describe('sign-up page', () => {
  test('creates an account and links back with a session', async () => {
    expect((await fetch(`${s.siteUrl}/signup`)).status).toBe(200);
    const post = (body) =>
      fetch(`${s.siteUrl}/signup`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams(body),
      });
    const res = await post({ email: 'new@lectern.local', password: 'long enough' });
    expect(res.status).toBe(201);
    const html = await res.text();
    const link = /href="(lectern:\/\/[^"]+)"/.exec(html)[1].replace(/&#38;/g, '&');
    const fragment = new URLSearchParams(link.slice(link.indexOf('#') + 1));
    const client = s.client();
    const { data, error } = await client.auth.setSession({
      access_token: fragment.get('access_token'),
      refresh_token: fragment.get('refresh_token'),
    });
    expect(error).toBeNull();
    expect(data.user.email).toBe('new@lectern.local');
    const profile = await client.from('profiles').select('tier, storage_used').eq('id', data.user.id).single();
    expect(profile.data).toEqual({ tier: 'free', storage_used: 0 });

    expect((await post({ email: 'new@lectern.local', password: 'long enough' })).status).toBe(409);
    expect((await post({ email: 'short@lectern.local', password: 'short' })).status).toBe(400);
  });
});

// @vitest-environment node
// The sign-in error text for what the real auth client makes of a refusing or unreachable service.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { DEMO, startTestServices } from '../../tools/dev-services/testing.mjs';
import { SIGN_IN_CONNECTION_ERROR, signInErrorText } from './signInError';

let s: Awaited<ReturnType<typeof startTestServices>>;
beforeAll(async () => {
  s = await startTestServices();
});
afterAll(() => s.stop());
afterEach(() => s.reset());

async function refusal(body: object): Promise<unknown> {
  expect((await s.control(s.authUrl, body)).ok).toBe(true);
  const { error } = await s.client().auth.signInWithPassword(DEMO);
  expect(error).toBeTruthy();
  return error;
}

describe('sign-in error text', () => {
  test.each([
    [500, 'Service unavailable'],
    [502, 'Bad Gateway (502)'],
    [503, 'Service Unavailable (503)'],
    [504, 'Gateway Timeout (504)'],
  ])('a service refusing with %i shows %s', async (status, text) => {
    expect(signInErrorText(await refusal({ mode: 'refuse', status }))).toBe(text);
  });

  test("an unreachable service shows the connection text, not the engine's own words", async () => {
    const error = await refusal({ mode: 'unreachable' });
    expect(signInErrorText(error)).toBe(SIGN_IN_CONNECTION_ERROR);
  });

  test('wrong credentials show the service message', async () => {
    const { error } = await s.client().auth.signInWithPassword({ ...DEMO, password: 'wrong' });
    expect(signInErrorText(error)).toBe('Invalid login credentials');
  });

  test.each([
    [{ message: '' }, 'Service unavailable'],
    [{ message: '   ', status: 503 }, 'Service Unavailable (503)'],
    [{ message: '{"code":503}', status: 500 }, 'Internal Server Error (500)'],
    [{ message: '[]' }, 'Service unavailable'],
    [{ message: { detail: 'x' } }, 'Service unavailable'],
    [{}, 'Service unavailable'],
    [null, 'Service unavailable'],
    ['Load failed', SIGN_IN_CONNECTION_ERROR],
    [{ name: 'AuthRetryableFetchError', message: 'Load failed', status: 0 }, SIGN_IN_CONNECTION_ERROR],
    [{ message: 'Failed to fetch' }, SIGN_IN_CONNECTION_ERROR],
    [{ message: '[beta] sign-in is closed' }, '[beta] sign-in is closed'],
  ])('%j shows %s', (failure, text) => {
    expect(signInErrorText(failure)).toBe(text);
  });
});

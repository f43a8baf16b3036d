// @vitest-environment node
// The AI client against the local back-end stand-in, signed in through the real auth client.
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { DEMO, startTestServices } from '../../tools/dev-services/testing.mjs';

const live = vi.hoisted(() => ({ client: undefined as unknown, backendUrl: '' }));
vi.mock('../shell/authClient', () => ({
  get authClient() {
    return live.client;
  },
}));
vi.mock('../shell/buildSettings', () => ({
  buildSettings: {
    get backendBaseUrl() {
      return live.backendUrl;
    },
  },
}));

import { analyzeImage, callIlluminate, explainText, sketchConcept, verifyClaim } from './aiClient';

let s: Awaited<ReturnType<typeof startTestServices>>;
beforeAll(async () => {
  s = await startTestServices();
  live.backendUrl = s.backendUrl;
});
afterAll(() => s.stop());
beforeEach(async () => {
  const client: SupabaseClient = s.client();
  await client.auth.signInWithPassword(DEMO);
  live.client = client;
  for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
  await s.reset();
});

const switches = (ai: object) => s.control(s.backendUrl, { ai });
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

describe('answers of the stand-in through the client', () => {
  test('explanation, picture, sketch and verification', async () => {
    const explanation = await explainText('The Treaty of Vell ended the salt war.', 'Français', 'Page text');
    expect(explanation.split('\n')).toEqual(expect.arrayContaining(['**Overview**', '**Key Points**', '**Bottom Line**']));
    expect(explanation).toContain('French');
    expect(await analyzeImage(PNG, 'عربي')).toContain('PNG picture of 70 bytes');
    const sketch = await sketchConcept('Evaporation lifts water into clouds');
    expect(sketch.split('\n')[0]).toBe('graph TD');
    const verified = await verifyClaim('Salt was once money');
    expect(verified.text).toMatch(/^\*\*Verdict\*\*: /m);
    expect(verified.groundingMetadata?.groundingChunks?.[0]?.web?.uri).toMatch(/^https:\/\//);
  });

  test('a fenced sketch with words before it is cleaned to the diagram', async () => {
    await switches({ fault: 'fenced' });
    const sketch = await sketchConcept('Evaporation lifts water into clouds');
    expect(sketch.startsWith('graph TD\n')).toBe(true);
    expect(sketch).not.toContain('```');
  });

  test.each([
    [{ fault: 'error500' }, 'The Alchemist is currently unavailable. Please try again later.', 'I cannot verify this right now.'],
    [
      { fault: 'notJson' },
      'The Alchemist answered, but the answer could not be read. Please try again.',
      'The verification service answered, but the answer could not be read. Please try again.',
    ],
    [{ fault: 'noText' }, 'The Alchemist answered with nothing. Please try again.', 'The verification service answered with nothing. Please try again.'],
    [{ dailyAllowance: 0 }, 'RATE_LIMITED', 'RATE_LIMITED'],
  ])('the switch %j', async (ai, alchemist, inquisitor) => {
    await switches(ai);
    const call = callIlluminate('\nExplain this content: "x"\n');
    if (alchemist === 'RATE_LIMITED') await expect(call).rejects.toThrow('RATE_LIMITED');
    else await expect(call).resolves.toBe(alchemist);
    if (inquisitor === 'RATE_LIMITED') await expect(verifyClaim('claim')).rejects.toThrow('RATE_LIMITED');
    else expect((await verifyClaim('claim')).text).toBe(inquisitor);
  });

  test('a signed-out client sends nothing the stand-in must refuse', async () => {
    await (live.client as SupabaseClient).auth.signOut();
    await expect(explainText('x')).resolves.toBe("Please sign in to use The Alchemist's features.");
  });
});

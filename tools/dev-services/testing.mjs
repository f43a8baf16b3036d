// Helpers for the stand-ins' own tests: a fresh set of services on free ports in a temp folder.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createClient } from '@supabase/supabase-js';
import { DEFAULTS } from './config.mjs';
import { startServices } from './services.mjs';

export const ORIGIN = 'app://lectern';
export const DEMO = { email: DEFAULTS.demoEmail, password: DEFAULTS.demoPassword };

export async function startTestServices(options = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'lectern-dev-services-'));
  const running = await startServices({ dataDir, authPort: 0, backendPort: 0, sitePort: 0, ...options });
  return {
    ...running,
    dataDir,
    client: () =>
      createClient(running.authUrl, DEFAULTS.publicKey, {
        auth: { persistSession: false, autoRefreshToken: false },
      }),
    control: (base, body, path = '/__control') =>
      fetch(`${base}${path}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body ?? {}),
      }),
    async stop() {
      await running.close();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** Signs in with a plain request and returns the token reply. */
export async function passwordGrant(authUrl, email = DEMO.email, password = DEMO.password) {
  const res = await fetch(`${authUrl}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: DEFAULTS.publicKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  if (!res.ok) throw new Error(`sign-in failed: ${res.status}`);
  return res.json();
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

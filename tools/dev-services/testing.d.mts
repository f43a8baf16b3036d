// Types of the stand-ins' test helpers, for the front end's tests that drive them.
import type { SupabaseClient } from '@supabase/supabase-js';

export const ORIGIN: string;
export const DEMO: { email: string; password: string };

export interface TestServices {
  authUrl: string;
  backendUrl: string;
  siteUrl: string;
  dataDir: string;
  client(): SupabaseClient;
  control(base: string, body?: object, path?: string): Promise<Response>;
  reset(): Promise<void>;
  stop(): Promise<void>;
}

export function startTestServices(options?: object): Promise<TestServices>;
export function passwordGrant(authUrl: string, email?: string, password?: string): Promise<Record<string, unknown>>;
export function sleep(ms: number): Promise<void>;

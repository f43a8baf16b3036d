// HS256 JSON web tokens for the local auth stand-in, and the signing secret's storage.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';

const SECRET_FILE = 'jwt-secret';

function b64url(input) {
  return Buffer.from(input).toString('base64url');
}

/**
 * The signing secret: the given value when a setting supplies one, otherwise the one kept in the
 * data folder, generated at first start (readable by the owner only).
 */
export function loadSecret(dataDir, configured) {
  if (configured) return configured;
  const file = join(dataDir, SECRET_FILE);
  if (existsSync(file)) {
    const stored = readFileSync(file, 'utf8').trim();
    if (stored.length >= 32) return stored;
  }
  mkdirSync(dataDir, { recursive: true });
  const fresh = randomBytes(48).toString('base64url');
  writeFileSync(file, fresh + '\n', { mode: 0o600 });
  return fresh;
}

export function createTokenService(secret) {
  const key = Buffer.from(secret, 'utf8');
  const header = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));

  function signature(data) {
    return createHmac('sha256', key).update(data).digest();
  }

  function sign(claims) {
    const body = `${header}.${b64url(JSON.stringify(claims))}`;
    return `${body}.${signature(body).toString('base64url')}`;
  }

  /**
   * Checks structure, algorithm, signature and expiry.
   * Returns { ok: true, claims } or { ok: false, reason: 'malformed' | 'signature' | 'expired' }.
   */
  function verify(token, nowSeconds = Math.floor(Date.now() / 1000)) {
    if (typeof token !== 'string') return { ok: false, reason: 'malformed' };
    const parts = token.split('.');
    if (parts.length !== 3 || parts.some((p) => !/^[A-Za-z0-9_-]+$/.test(p))) {
      return { ok: false, reason: 'malformed' };
    }
    let head;
    let claims;
    try {
      head = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
      claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    } catch {
      return { ok: false, reason: 'malformed' };
    }
    if (!head || head.alg !== 'HS256' || !claims || typeof claims !== 'object') {
      return { ok: false, reason: 'malformed' };
    }
    const expected = signature(`${parts[0]}.${parts[1]}`);
    const given = Buffer.from(parts[2], 'base64url');
    if (given.length !== expected.length || !timingSafeEqual(given, expected)) {
      return { ok: false, reason: 'signature' };
    }
    if (typeof claims.exp !== 'number' || claims.exp <= nowSeconds) {
      return { ok: false, reason: 'expired', claims };
    }
    return { ok: true, claims };
  }

  return { sign, verify };
}

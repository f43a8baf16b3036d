// The auth stand-in's persistent state: accounts (passwords as scrypt hashes), the `profiles`
// table, sessions and their refresh tokens (kept as SHA-256 digests). One JSON file in the
// data folder, rewritten atomically after every change.
import { createHash, randomBytes, randomUUID, scrypt, timingSafeEqual } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const STATE_FILE = 'auth-state.json';
const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 32 };
// Used refresh tokens are remembered this long so that a replay is told apart from garbage.
const USED_TOKEN_MEMORY_MS = 24 * 3600 * 1000;

function scryptAsync(password, salt, { N, r, p, keylen }) {
  return new Promise((resolve, reject) => {
    scrypt(password, salt, keylen, { N, r, p }, (err, key) => (err ? reject(err) : resolve(key)));
  });
}

export async function hashPassword(password) {
  const salt = randomBytes(16);
  const key = await scryptAsync(String(password), salt, SCRYPT);
  return ['scrypt', SCRYPT.N, SCRYPT.r, SCRYPT.p, salt.toString('base64url'), key.toString('base64url')].join('$');
}

export async function verifyPassword(password, stored) {
  const parts = typeof stored === 'string' ? stored.split('$') : [];
  if (parts.length !== 6 || parts[0] !== 'scrypt') return false;
  const [, N, r, p, salt, hash] = parts;
  const expected = Buffer.from(hash, 'base64url');
  const key = await scryptAsync(String(password), Buffer.from(salt, 'base64url'), {
    N: Number(N),
    r: Number(r),
    p: Number(p),
    keylen: expected.length,
  });
  return key.length === expected.length && timingSafeEqual(key, expected);
}

// A fixed hash to compare against when the e-mail is unknown, so both cases take the same time.
let dummyHash;

function digest(token) {
  return createHash('sha256').update(token).digest('base64url');
}

export function normalizeEmail(email) {
  return String(email ?? '')
    .trim()
    .toLowerCase();
}

function emptyState() {
  return { users: [], profiles: [], sessions: [], refreshTokens: {} };
}

export async function openStore({ dataDir, demoEmail, demoPassword }) {
  mkdirSync(dataDir, { recursive: true });
  const file = join(dataDir, STATE_FILE);
  let state = emptyState();
  if (existsSync(file)) {
    try {
      state = { ...emptyState(), ...JSON.parse(readFileSync(file, 'utf8')) };
    } catch (err) {
      throw new Error(`cannot read ${file}: ${err.message}`, { cause: err });
    }
  }
  dummyHash ??= await hashPassword(randomBytes(12).toString('hex'));

  function save() {
    const now = Date.now();
    for (const [hash, entry] of Object.entries(state.refreshTokens)) {
      if (entry.usedAt && now - entry.usedAt > USED_TOKEN_MEMORY_MS) delete state.refreshTokens[hash];
    }
    const tmp = `${file}.${process.pid}.tmp`;
    writeFileSync(tmp, JSON.stringify(state, null, 2), { mode: 0o600 });
    renameSync(tmp, file);
  }

  async function createUser(email, password, { tier = 'free' } = {}) {
    const normalized = normalizeEmail(email);
    if (state.users.some((u) => u.email === normalized)) return null;
    const now = new Date().toISOString();
    const user = {
      id: randomUUID(),
      email: normalized,
      password_hash: await hashPassword(password),
      created_at: now,
      updated_at: now,
      last_sign_in_at: null,
    };
    state.users.push(user);
    state.profiles.push({ id: user.id, tier, storage_used: 0, updated_at: now });
    save();
    return user;
  }

  /** Makes sure the demo account exists and signs in with the configured password. */
  async function seedDemo() {
    const existing = state.users.find((u) => u.email === normalizeEmail(demoEmail));
    if (!existing) {
      await createUser(demoEmail, demoPassword);
      return;
    }
    if (!(await verifyPassword(demoPassword, existing.password_hash))) {
      existing.password_hash = await hashPassword(demoPassword);
      existing.updated_at = new Date().toISOString();
    }
    if (!state.profiles.some((p) => p.id === existing.id)) {
      state.profiles.push({ id: existing.id, tier: 'free', storage_used: 0, updated_at: existing.created_at });
    }
    save();
  }

  await seedDemo();

  function issueRefreshToken(sessionId) {
    const token = randomBytes(24).toString('base64url');
    state.refreshTokens[digest(token)] = { session_id: sessionId, createdAt: Date.now(), usedAt: null };
    return token;
  }

  const store = {
    getUser: (id) => state.users.find((u) => u.id === id) ?? null,

    /** The user whose e-mail and password match, or null. */
    async authenticate(email, password) {
      const user = state.users.find((u) => u.email === normalizeEmail(email));
      const ok = await verifyPassword(password, user ? user.password_hash : dummyHash);
      return ok && user ? user : null;
    },

    createUser,

    /** Starts a session; returns it with its first refresh token. */
    startSession(userId) {
      const now = new Date().toISOString();
      const session = { id: randomUUID(), user_id: userId, created_at: now, refreshed_at: now };
      state.sessions.push(session);
      const user = store.getUser(userId);
      if (user) user.last_sign_in_at = now;
      const refreshToken = issueRefreshToken(session.id);
      save();
      return { session, refreshToken };
    },

    getSession: (id) => state.sessions.find((s) => s.id === id) ?? null,

    /**
     * Exchanges a refresh token for a new one (single use). A token that was already used ends
     * its session, since a replay means it has leaked.
     * Returns { session, refreshToken } or { error: 'not_found' | 'already_used' }.
     */
    rotateRefreshToken(token) {
      const entry = typeof token === 'string' ? state.refreshTokens[digest(token)] : undefined;
      const session = entry ? store.getSession(entry.session_id) : null;
      if (!entry || !session) return { error: 'not_found' };
      if (entry.usedAt) {
        store.endSessions(session.user_id, 'local', session.id);
        return { error: 'already_used' };
      }
      entry.usedAt = Date.now();
      session.refreshed_at = new Date().toISOString();
      const refreshToken = issueRefreshToken(session.id);
      save();
      return { session, refreshToken };
    },

    /** Ends sessions: scope 'global' (all of the user's), 'local' (this one) or 'others'. */
    endSessions(userId, scope, sessionId) {
      const ends = (s) => s.user_id === userId && (scope === 'global' || (scope === 'local' ? s.id === sessionId : s.id !== sessionId));
      const ended = new Set(state.sessions.filter(ends).map((s) => s.id));
      state.sessions = state.sessions.filter((s) => !ended.has(s.id));
      for (const [hash, entry] of Object.entries(state.refreshTokens)) {
        if (ended.has(entry.session_id)) delete state.refreshTokens[hash];
      }
      save();
    },

    profiles: () => state.profiles,

    getProfile: (id) => state.profiles.find((p) => p.id === id) ?? null,

    /** Sets a user's `storage_used`; a user without a row keeps having none. */
    setStorageUsed(userId, bytes) {
      const profile = store.getProfile(userId);
      if (!profile || profile.storage_used === bytes) return;
      profile.storage_used = bytes;
      profile.updated_at = new Date().toISOString();
      save();
    },

    /** Back to a fresh state holding only the demo account. */
    async reset() {
      state = emptyState();
      await seedDemo();
    },
  };
  return store;
}

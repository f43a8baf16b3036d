// Local stand-in of the back-end service's cloud vault: upload, list and delete of a user's
// files, authorised by the auth stand-in's access tokens. Each user's files live in a folder of
// their own; the user's `storage_used` in `profiles` follows what that folder holds.
import { randomBytes } from 'node:crypto';
import { linkSync, mkdirSync, readdirSync, rmSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { HttpError, bearerToken, readBody, readJson, sendJson, sendText } from './http-util.mjs';
import { parseMultipart } from './multipart.mjs';

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const MULTIPART_OVERHEAD = 1024 * 1024;

/** The plan quotas, the same table the library screen shows. */
export function quotaForTier(tier) {
  if (tier === 'plovet') return 10 * 1024 ** 3;
  if (tier === 'gristane') return 50 * 1024 ** 3;
  return 500 * 1024 ** 2;
}

/** A stored file's name: one plain path segment, nothing that could lead outside its folder. */
export function isSafeFileName(name, folder = '/vault') {
  if (typeof name !== 'string' || name === '' || Buffer.byteLength(name) > 255) return false;
  if (/[/\\\x00-\x1f\x7f]/.test(name) || name.includes('..') || name === '.') return false;
  if (name.trim() !== name) return false;
  return dirname(resolve(folder, name)) === resolve(folder);
}

export function createBackendService({ dataDir, store, verifyAccessToken, maxUploadBytes }) {
  const vaultRoot = join(dataDir, 'vault');
  const tmpRoot = join(dataDir, 'vault-tmp');

  function userFolder(userId) {
    if (!UUID_RE.test(userId)) throw new HttpError(401, 'Unauthorized');
    const folder = join(vaultRoot, userId.toLowerCase());
    mkdirSync(folder, { recursive: true });
    return folder;
  }

  function listFiles(folder) {
    return readdirSync(folder, { withFileTypes: true })
      .filter((entry) => entry.isFile())
      .map((entry) => {
        const info = statSync(join(folder, entry.name));
        return { key: entry.name, size: info.size, last_modified: info.mtime.toISOString() };
      })
      .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  }

  function recount(userId, folder) {
    const used = listFiles(folder).reduce((sum, f) => sum + f.size, 0);
    store.setStorageUsed(userId, used);
    return used;
  }

  function requireUser(req) {
    const token = bearerToken(req);
    if (!token) throw new HttpError(401, 'Unauthorized: missing bearer token');
    const checked = verifyAccessToken(token);
    if (!checked.ok) throw new HttpError(401, 'Unauthorized: invalid or expired token');
    return checked.user;
  }

  async function upload(req, res) {
    const user = requireUser(req);
    const contentType = String(req.headers['content-type'] ?? '');
    if (!/^multipart\/form-data\s*;/i.test(contentType)) throw new HttpError(400, 'Expected multipart/form-data');
    const folder = userFolder(user.id);
    const quota = quotaForTier(store.getProfile(user.id)?.tier);
    const used = recount(user.id, folder);
    const room = Math.max(0, quota - used);
    let body;
    try {
      body = await readBody(req, Math.min(room + MULTIPART_OVERHEAD, maxUploadBytes));
    } catch (err) {
      if (err instanceof HttpError && err.status === 413) {
        throw new HttpError(413, room < maxUploadBytes ? 'Storage quota exceeded' : 'File too large');
      }
      throw err;
    }
    const part = parseMultipart(body, contentType).find((p) => p.name === 'file' && p.filename !== undefined);
    if (!part) throw new HttpError(400, 'No file provided');
    const name = part.filename;
    if (!isSafeFileName(name, folder)) throw new HttpError(400, 'Invalid file name');

    // From here on everything is synchronous, so uploads cannot interleave their checks.
    const target = join(folder, name);
    const usedNow = recount(user.id, folder);
    if (usedNow + part.data.length > quota) throw new HttpError(413, 'Storage quota exceeded');
    mkdirSync(tmpRoot, { recursive: true });
    const tmp = join(tmpRoot, randomBytes(12).toString('hex'));
    writeFileSync(tmp, part.data, { mode: 0o600 });
    try {
      linkSync(tmp, target); // fails if the name is taken, without replacing the stored file
    } catch (err) {
      if (err.code === 'EEXIST') throw new HttpError(409, 'File already exists');
      throw err;
    } finally {
      rmSync(tmp, { force: true });
    }
    const storageUsed = recount(user.id, folder);
    const info = statSync(target);
    sendJson(res, 200, {
      message: 'File uploaded',
      key: name,
      size: info.size,
      last_modified: info.mtime.toISOString(),
      storage_used: storageUsed,
    });
  }

  function list(req, res) {
    const user = requireUser(req);
    const folder = userFolder(user.id);
    const files = listFiles(folder);
    store.setStorageUsed(user.id, files.reduce((sum, f) => sum + f.size, 0));
    sendJson(res, 200, files);
  }

  async function remove(req, res) {
    const user = requireUser(req);
    const body = await readJson(req, 64 * 1024);
    const name = body && typeof body === 'object' ? body.filename : undefined;
    const folder = userFolder(user.id);
    if (!isSafeFileName(name, folder)) throw new HttpError(400, 'Invalid file name');
    try {
      unlinkSync(join(folder, name));
    } catch (err) {
      if (err.code === 'ENOENT') throw new HttpError(404, 'File not found');
      throw err;
    }
    const storageUsed = recount(user.id, folder);
    sendJson(res, 200, { message: 'File deleted', key: name, storage_used: storageUsed });
  }

  const service = {
    name: 'back-end stand-in',
    describe: () => ({ mode: service.mode }),
    reset: async () => {},

    /** Empties every vault folder. */
    wipe() {
      rmSync(vaultRoot, { recursive: true, force: true });
      rmSync(tmpRoot, { recursive: true, force: true });
    },

    /** Brings every profile's `storage_used` in line with the files on disk. */
    recountAll() {
      for (const profile of store.profiles()) {
        if (UUID_RE.test(profile.id)) recount(profile.id, userFolder(profile.id));
      }
    },

    refuse(req, res, status) {
      sendText(res, status, 'Service unavailable');
    },

    async handle(req, res, url) {
      const route = `${req.method} ${url.pathname.replace(/\/+$/, '')}`;
      switch (route) {
        case 'POST /upload':
          await upload(req, res);
          return;
        case 'GET /storage/files':
          list(req, res);
          return;
        case 'POST /storage/files/delete':
          await remove(req, res);
          return;
        default:
          sendText(res, 404, 'Not found');
      }
    },
  };
  return service;
}

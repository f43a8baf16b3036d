// Local stand-in of the back-end service: the cloud vault (upload, list and delete of a user's
// files) and the AI routes `/illuminate` and `/archivist` with deterministic answers, all
// authorised by the auth stand-in's access tokens. Each user's files live in a folder of their
// own; the user's `storage_used` in `profiles` follows what that folder holds.
import { randomBytes } from 'node:crypto';
import { linkSync, mkdirSync, readdirSync, rmSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { HttpError, bearerToken, readBody, readJson, sendJson, sendText } from './http-util.mjs';
import { parseMultipart } from './multipart.mjs';
import {
  archivistExtraction,
  boundsAnswer,
  fencedText,
  hostileArchivistAnswer,
  hostileIlluminateAnswer,
  illuminateAnswer,
  isStandardBase64,
  promptKind,
  promptPage,
} from './ai-answers.mjs';

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const MULTIPART_OVERHEAD = 1024 * 1024;
const ILLUMINATE_BODY_LIMIT = 48 * 1024 * 1024; // a page picture travels as base64 in the JSON
const ARCHIVIST_BODY_LIMIT = 16 * 1024 * 1024;
const MAX_DELAY_MS = 10 * 60 * 1000;

/** What the AI routes answer instead of their normal answer (set through the control endpoint). */
export const AI_FAULTS = ['none', 'error500', 'notJson', 'noText', 'hostile', 'fenced', 'huge', 'prototypeIds', 'fetching'];
const MAX_HUGE_SIZE = 100000;

/** The AI switches as they stand after start or reset. */
function defaultAiSwitches(dailyAllowance) {
  return { fault: 'none', delayMs: 0, dailyAllowance, routes: ['illuminate', 'archivist'], hugeSize: 0 };
}

/** Checks and applies a control body's `ai` member to the switches; throws 400 on a bad value. */
export function applyAiSwitches(switches, change) {
  if (!change || typeof change !== 'object' || Array.isArray(change)) throw new HttpError(400, 'ai must be an object');
  const next = { ...switches };
  for (const [key, value] of Object.entries(change)) {
    if (key === 'fault') {
      if (!AI_FAULTS.includes(value)) throw new HttpError(400, `ai.fault must be one of ${AI_FAULTS.join(', ')}`);
      next.fault = value;
    } else if (key === 'delayMs') {
      if (!Number.isInteger(value) || value < 0 || value > MAX_DELAY_MS) {
        throw new HttpError(400, `ai.delayMs must be a whole number from 0 to ${MAX_DELAY_MS}`);
      }
      next.delayMs = value;
    } else if (key === 'dailyAllowance') {
      if (!Number.isInteger(value) || value < 0) throw new HttpError(400, 'ai.dailyAllowance must be a whole number');
      next.dailyAllowance = value;
    } else if (key === 'routes') {
      if (!Array.isArray(value) || !value.every((r) => r === 'illuminate' || r === 'archivist')) {
        throw new HttpError(400, 'ai.routes must list "illuminate" and/or "archivist"');
      }
      next.routes = [...new Set(value)];
    } else if (key === 'hugeSize') {
      if (!Number.isInteger(value) || value < 0 || value > MAX_HUGE_SIZE) {
        throw new HttpError(400, `ai.hugeSize must be a whole number from 0 to ${MAX_HUGE_SIZE}`);
      }
      next.hugeSize = value;
    } else if (key !== 'resetUsage') {
      throw new HttpError(400, `unknown ai switch ${key}`);
    }
  }
  return next;
}

/** The JSON body of an AI request as an object, or a 400. */
async function readRequestObject(req, limit) {
  if (
    !String(req.headers['content-type'] ?? '')
      .toLowerCase()
      .startsWith('application/json')
  ) {
    throw new HttpError(415, 'Content-Type must be application/json');
  }
  const body = await readJson(req, limit);
  if (!body || typeof body !== 'object' || Array.isArray(body)) throw new HttpError(400, 'Expected a JSON object');
  return body;
}

function requireText(body, key, { optional = false, nonEmpty = false } = {}) {
  const value = body[key];
  if (value === undefined && optional) return;
  if (typeof value !== 'string') throw new HttpError(400, `${key} must be text`);
  if (nonEmpty && value.trim() === '') throw new HttpError(400, `${key} must not be empty`);
}

/** Waits `ms`, or until the client has gone; resolves with whether the client is still there. */
function waitUnlessGone(req, res, ms) {
  if (ms <= 0) return Promise.resolve(true);
  return new Promise((resolve) => {
    const done = (present) => {
      clearTimeout(timer);
      res.off('close', onClose);
      resolve(present);
    };
    const onClose = () => done(false);
    const timer = setTimeout(() => done(true), ms);
    res.on('close', onClose);
  });
}

/** The plan quotas, the same table the library screen shows. */
export function quotaForTier(tier) {
  if (tier === 'plovet') return 10 * 1024 ** 3;
  if (tier === 'gristane') return 50 * 1024 ** 3;
  return 500 * 1024 ** 2;
}

/** A stored file's name: one plain path segment, nothing that could lead outside its folder. */
export function isSafeFileName(name, folder = '/vault') {
  if (typeof name !== 'string' || name === '' || Buffer.byteLength(name) > 255) return false;
  // eslint-disable-next-line no-control-regex -- control characters are what a name may not hold
  if (/[/\\\x00-\x1f\x7f]/.test(name) || name.includes('..') || name === '.') return false;
  if (name.trim() !== name) return false;
  return dirname(resolve(folder, name)) === resolve(folder);
}

export function createBackendService({ dataDir, store, verifyAccessToken, maxUploadBytes, aiDailyAllowance = 200 }) {
  const vaultRoot = join(dataDir, 'vault');
  const tmpRoot = join(dataDir, 'vault-tmp');
  let ai = defaultAiSwitches(aiDailyAllowance);
  // AI requests answered per user on the current UTC day: user id -> { day, count }.
  let usage = new Map();
  // Requests that reached a /__probe/ address (what a drawn answer made the engine fetch).
  const probes = [];
  // AI requests that reached each route since the start or the last reset, answered or refused.
  let aiRequests = { illuminate: 0, archivist: 0 };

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

  /** Counts one AI request against the user's daily allowance; 429 when it is used up. */
  function spendAllowance(user) {
    const day = new Date().toISOString().slice(0, 10);
    const entry = usage.get(user.id);
    const count = entry && entry.day === day ? entry.count : 0;
    if (count >= ai.dailyAllowance) throw new HttpError(429, 'Daily allowance used up; it renews at midnight UTC.');
    usage.set(user.id, { day, count: count + 1 });
  }

  /**
   * The shared course of both AI routes: token, body, allowance, delay, then the normal answer or
   * the one the fault switch asks for.
   */
  async function answerAi(req, res, route, limit, check, normal, hostile, kind) {
    aiRequests[route] += 1;
    const user = requireUser(req);
    const body = await readRequestObject(req, limit);
    check(body);
    spendAllowance(user);
    const faulty = ai.routes.includes(route);
    if (faulty && !(await waitUnlessGone(req, res, ai.delayMs))) return;
    const fault = faulty ? ai.fault : 'none';
    const bounds = route === 'illuminate' ? boundsAnswer(fault, body, { hugeSize: ai.hugeSize, origin: `http://${req.headers.host}` }) : null;
    if (bounds) {
      sendJson(res, 200, bounds);
    } else if (fault === 'error500') {
      sendText(res, 500, 'The model is unavailable (test switch).');
    } else if (fault === 'notJson') {
      sendText(res, 200, '<html><body>Gateway says hello</body></html>', { 'Content-Type': 'text/html; charset=utf-8' });
    } else if (fault === 'noText') {
      sendJson(res, 200, { answer: 'a reply without the text member' });
    } else if (fault === 'hostile') {
      sendJson(res, 200, hostile(body));
    } else if (fault === 'fenced') {
      const answer = normal(body);
      sendJson(res, 200, { ...answer, text: fencedText(answer.text, kind(body)) });
    } else {
      sendJson(res, 200, normal(body));
    }
  }

  function illuminate(req, res) {
    return answerAi(
      req,
      res,
      'illuminate',
      ILLUMINATE_BODY_LIMIT,
      (body) => {
        requireText(body, 'prompt', { nonEmpty: true });
        requireText(body, 'context', { optional: true });
        if (body.image !== undefined && !isStandardBase64(body.image)) {
          throw new HttpError(400, 'image must be standard base64 without a data-URL prefix');
        }
        if (body.grounding !== undefined && typeof body.grounding !== 'boolean') {
          throw new HttpError(400, 'grounding must be true or false');
        }
      },
      illuminateAnswer,
      hostileIlluminateAnswer,
      promptKind,
    );
  }

  function archivist(req, res) {
    return answerAi(
      req,
      res,
      'archivist',
      ARCHIVIST_BODY_LIMIT,
      (body) => {
        requireText(body, 'prompt', { nonEmpty: true });
        requireText(body, 'page_text');
        requireText(body, 'book_title');
      },
      (body) => ({ text: JSON.stringify(archivistExtraction(body.page_text, promptPage(body.prompt)), null, 2) }),
      (body) => hostileArchivistAnswer(promptPage(body.prompt)),
      () => 'archivist',
    );
  }

  function list(req, res) {
    const user = requireUser(req);
    const folder = userFolder(user.id);
    const files = listFiles(folder);
    store.setStorageUsed(
      user.id,
      files.reduce((sum, f) => sum + f.size, 0),
    );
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
    describe: () => ({ mode: service.mode, ai: { ...ai }, probes: [...probes], aiRequests: { ...aiRequests } }),
    reset: async () => {},

    /** The control endpoint's `ai` member: fault, delayMs, dailyAllowance, routes, resetUsage. */
    configure(body) {
      if (body.ai === undefined) return;
      ai = applyAiSwitches(ai, body.ai);
      if (body.ai.resetUsage === true) usage = new Map();
    },

    /** Back to the configured allowance, no fault, no delay, nothing spent. */
    resetAi() {
      ai = defaultAiSwitches(aiDailyAllowance);
      usage = new Map();
      probes.length = 0;
      aiRequests = { illuminate: 0, archivist: 0 };
    },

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
        case 'POST /illuminate':
          await illuminate(req, res);
          return;
        case 'POST /archivist':
          await archivist(req, res);
          return;
        default:
          // The addresses of the "fetching" sketch: every request that reaches one is recorded.
          if (url.pathname.startsWith('/__probe/')) probes.push(`${req.method} ${url.pathname}`);
          sendText(res, 404, 'Not found');
      }
    },
  };
  return service;
}

// Plumbing shared by the stand-ins: CORS for the program's page, body reading, replies, and the
// test-control endpoint with its failure modes.
import { createServer } from 'node:http';

export const ALLOWED_HEADERS = [
  'authorization',
  'apikey',
  'content-type',
  'accept',
  'accept-profile',
  'content-profile',
  'prefer',
  'range',
  'x-client-info',
  'x-supabase-api-version',
  'x-upsert',
  'cache-control',
].join(', ');
const ALLOWED_METHODS = 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS';
const EXPOSED_HEADERS = 'content-range, content-length, x-supabase-api-version';
const MODES = new Set(['normal', 'refuse', 'unreachable']);
const LOOPBACK = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const DRAIN_LIMIT = 16 * 1024 * 1024;

/** Discards the rest of a request body; false when more than `limit` bytes were left. */
function drain(req, limit) {
  return new Promise((resolve) => {
    if (req.complete || req.destroyed) {
      resolve(req.complete);
      return;
    }
    let size = 0;
    const onData = (chunk) => {
      size += chunk.length;
      if (size > limit) finish(false);
    };
    const finish = (ok) => {
      req.off('data', onData);
      req.off('end', onEnd);
      req.off('error', onError);
      resolve(ok);
    };
    const onEnd = () => finish(true);
    const onError = () => finish(false);
    req.on('data', onData);
    req.on('end', onEnd);
    req.on('error', onError);
    req.resume();
  });
}

export function sendJson(res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

export function sendText(res, status, text, headers = {}) {
  res.writeHead(status, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

/** Reads the whole body, refusing more than `limit` bytes with a 413. */
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      reject(new HttpError(413, 'Request body too large'));
      return;
    }
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        chunks.length = 0;
        reject(new HttpError(413, 'Request body too large'));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => failed || resolve(Buffer.concat(chunks)));
    req.on('error', (err) => failed || reject(err));
  });
}

export async function readJson(req, limit = 1024 * 1024) {
  const raw = await readBody(req, limit);
  try {
    return JSON.parse(raw.toString('utf8') || 'null');
  } catch {
    throw new HttpError(400, 'Body is not valid JSON');
  }
}

export function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return null;
  const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return match ? match[1] : null;
}

function corsHeaders(req, allowedOrigins) {
  const origin = req.headers.origin;
  if (typeof origin !== 'string' || !allowedOrigins.has(origin)) return null;
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Expose-Headers': EXPOSED_HEADERS,
    Vary: 'Origin',
  };
}

/** Whether the request names this machine's loopback host (a guard against DNS rebinding). */
export function addressedToLoopback(req) {
  const host = String(req.headers.host ?? '')
    .replace(/:\d+$/, '')
    .toLowerCase();
  return host === '127.0.0.1' || host === 'localhost' || host === '[::1]';
}

/**
 * The test-control endpoint: loopback peers only, addressed to the loopback host by name, never
 * from a page (no Origin header, JSON bodies only, no CORS), so a web page cannot drive it.
 */
async function handleControl(req, res, url, service) {
  const fromLoopback = LOOPBACK.has(req.socket.remoteAddress ?? '');
  if (!fromLoopback || req.headers.origin !== undefined) {
    sendText(res, 403, 'Forbidden');
    return;
  }
  if (req.method !== 'POST') {
    sendText(res, 405, 'Method not allowed', { Allow: 'POST' });
    return;
  }
  if (url.pathname === '/__control/reset') {
    await service.reset();
    sendJson(res, 200, service.describe());
    return;
  }
  if (url.pathname !== '/__control') {
    sendText(res, 404, 'Not found');
    return;
  }
  if (
    !String(req.headers['content-type'] ?? '')
      .toLowerCase()
      .startsWith('application/json')
  ) {
    sendText(res, 415, 'Content-Type must be application/json');
    return;
  }
  const body = await readJson(req, 64 * 1024);
  if (!body || typeof body !== 'object' || Array.isArray(body)) throw new HttpError(400, 'Expected a JSON object');
  if (body.mode !== undefined && !MODES.has(body.mode)) {
    throw new HttpError(400, 'mode must be "normal", "refuse" or "unreachable"');
  }
  if (body.status !== undefined && !(Number.isInteger(body.status) && body.status >= 400 && body.status <= 599)) {
    throw new HttpError(400, 'status must be an integer from 400 to 599');
  }
  service.configure?.(body); // may throw HttpError for its own members
  if (body.mode !== undefined) service.mode = body.mode;
  if (body.mode !== undefined || body.status !== undefined) service.refuseStatus = body.status ?? 503;
  sendJson(res, 200, service.describe());
}

/**
 * An HTTP server for one stand-in. `service` supplies `handle(req, res, url)`,
 * `refuse(req, res, status)`, `reset()`, `describe()` and optionally `configure(body)`;
 * this adds `mode` and `refuseStatus` to it.
 */
export function createServiceServer(service, { allowedOrigins }) {
  service.mode = 'normal';
  service.refuseStatus = 503;
  const origins = new Set(allowedOrigins);
  return createServer(async (req, res) => {
    let url;
    try {
      url = new URL(req.url ?? '/', 'http://127.0.0.1');
    } catch {
      sendText(res, 400, 'Bad request');
      return;
    }
    try {
      if (!addressedToLoopback(req)) {
        sendText(res, 421, 'Misdirected request');
        return;
      }
      if (url.pathname === '/__control' || url.pathname.startsWith('/__control/')) {
        await handleControl(req, res, url, service);
        return;
      }
      if (service.mode === 'unreachable') {
        req.socket.destroy();
        return;
      }
      const cors = corsHeaders(req, origins);
      if (cors) for (const [name, value] of Object.entries(cors)) res.setHeader(name, value);
      if (req.method === 'OPTIONS') {
        if (!cors) {
          sendText(res, 403, 'Origin not allowed');
          return;
        }
        res.writeHead(204, {
          'Access-Control-Allow-Methods': ALLOWED_METHODS,
          'Access-Control-Allow-Headers': ALLOWED_HEADERS,
          'Access-Control-Max-Age': '600',
        });
        res.end();
        return;
      }
      if (service.mode === 'refuse') {
        req.resume();
        service.refuse(req, res, service.refuseStatus);
        return;
      }
      await service.handle(req, res, url);
    } catch (err) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      const status = err instanceof HttpError ? err.status : 500;
      const message = err instanceof HttpError ? err.message : 'Internal error';
      if (!(err instanceof HttpError)) console.error(`${service.name}: ${err?.stack ?? err}`);
      // Read the rest of a refused body, so that the client sees the answer rather than a reset;
      // a long one is cut off instead.
      if (!req.complete && !(await drain(req, DRAIN_LIMIT))) res.setHeader('Connection', 'close');
      if (service.fail) service.fail(res, status, message);
      else sendText(res, status, message);
    }
  });
}

export function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

export function close(server) {
  return new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections?.();
  });
}

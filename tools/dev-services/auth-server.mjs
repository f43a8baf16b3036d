// Local stand-in of the hosted authentication service: the password and refresh-token grants,
// the user lookup, sign-out, and read access to the `profiles` table in the wire format that
// supabase-js speaks (auth under /auth/v1, table reads under /rest/v1).
import { HttpError, bearerToken, readJson, sendJson } from './http-util.mjs';

const PROFILE_COLUMNS = ['id', 'tier', 'storage_used', 'updated_at'];
const SIGN_OUT_SCOPES = new Set(['global', 'local', 'others']);

function authError(res, status, errorCode, message, extra = {}) {
  sendJson(res, status, { code: status, error_code: errorCode, msg: message, ...extra });
}

function invalidGrant(res, errorCode, description) {
  // The OAuth-style shape the service uses for refused grants; auth-js reads `error_description`.
  sendJson(res, 400, { error: 'invalid_grant', error_description: description, error_code: errorCode });
}

function userRecord(user) {
  return {
    id: user.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: user.email,
    email_confirmed_at: user.created_at,
    phone: '',
    confirmed_at: user.created_at,
    last_sign_in_at: user.last_sign_in_at,
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: { email: user.email, email_verified: true, sub: user.id },
    identities: [],
    created_at: user.created_at,
    updated_at: user.updated_at,
    is_anonymous: false,
  };
}

/**
 * The auth stand-in. `issuer` is its own base URL (set once it listens). Besides the HTTP
 * handler it offers `verifyAccessToken` (used by the vault) and `issueSession` (used by the
 * sign-up page).
 */
export function createAuthService({ store, tokens, publicKey, tokenTtl }) {
  const service = {
    name: 'auth stand-in',
    issuer: '',
    tokenTtl,

    /** Signature, expiry, live session and existing user of an access token. */
    verifyAccessToken(token) {
      const checked = tokens.verify(token);
      if (!checked.ok) return { ok: false, reason: checked.reason };
      const { claims } = checked;
      if (claims.role !== 'authenticated' || typeof claims.sub !== 'string') return { ok: false, reason: 'malformed' };
      const session = store.getSession(claims.session_id);
      if (!session || session.user_id !== claims.sub) return { ok: false, reason: 'session_not_found' };
      const user = store.getUser(claims.sub);
      if (!user) return { ok: false, reason: 'user_not_found' };
      return { ok: true, claims, session, user };
    },

    /** A token reply for a session: a fresh access token plus the given refresh token. */
    tokenReply(user, session, refreshToken, method = 'password') {
      const iat = Math.floor(Date.now() / 1000);
      const exp = iat + service.tokenTtl;
      const record = userRecord(user);
      const accessToken = tokens.sign({
        iss: `${service.issuer}/auth/v1`,
        sub: user.id,
        aud: 'authenticated',
        exp,
        iat,
        email: user.email,
        phone: '',
        app_metadata: record.app_metadata,
        user_metadata: record.user_metadata,
        role: 'authenticated',
        aal: 'aal1',
        amr: [{ method, timestamp: Math.floor(Date.parse(session.created_at) / 1000) }],
        session_id: session.id,
        is_anonymous: false,
      });
      return {
        access_token: accessToken,
        token_type: 'bearer',
        expires_in: service.tokenTtl,
        expires_at: exp,
        refresh_token: refreshToken,
        user: record,
      };
    },

    issueSession(user) {
      const { session, refreshToken } = store.startSession(user.id);
      return service.tokenReply(user, session, refreshToken);
    },

    configure(body) {
      if (body.tokenTtl !== undefined) {
        if (!Number.isInteger(body.tokenTtl) || body.tokenTtl < 1) throw new HttpError(400, 'tokenTtl must be a positive integer');
        service.tokenTtl = body.tokenTtl;
      }
    },

    describe: () => ({ mode: service.mode, tokenTtl: service.tokenTtl }),

    // Set by the process that runs the stand-ins, so that one reset covers all of them.
    reset: async () => {},

    refuse(req, res, status) {
      if (req.url.startsWith('/rest/')) sendJson(res, status, { message: 'Service unavailable' });
      else authError(res, status, 'unexpected_failure', 'Service unavailable');
    },

    fail(res, status, message) {
      authError(res, status, status === 413 ? 'request_too_large' : 'validation_failed', message);
    },

    async handle(req, res, url) {
      const path = url.pathname.replace(/\/+$/, '');
      if (!path.startsWith('/auth/v1/') && !path.startsWith('/rest/v1/')) {
        sendJson(res, 404, { message: 'Not found' });
        return;
      }
      const apikey = req.headers.apikey;
      if (apikey !== publicKey) {
        sendJson(res, 401, {
          message: apikey === undefined ? 'No API key found in request' : 'Invalid API key',
          hint: 'Double check your project API key.',
        });
        return;
      }
      if (path.startsWith('/rest/v1/')) {
        handleTableRead(req, res, url, path.slice('/rest/v1/'.length));
        return;
      }
      const route = `${req.method} ${path.slice('/auth/v1'.length)}`;
      switch (route) {
        case 'POST /token':
          await handleToken(req, res, url);
          return;
        case 'GET /user':
          handleUser(req, res);
          return;
        case 'POST /logout':
          handleLogout(req, res, url);
          return;
        case 'GET /health':
          sendJson(res, 200, { name: service.name, description: 'Local authentication stand-in' });
          return;
        default:
          authError(res, 404, 'not_found', 'Not found');
      }
    },
  };

  async function handleToken(req, res, url) {
    const grant = url.searchParams.get('grant_type');
    const body = await readJson(req, 64 * 1024);
    if (!body || typeof body !== 'object') {
      authError(res, 400, 'validation_failed', 'Could not read the request body');
      return;
    }
    if (grant === 'password') {
      if (typeof body.email !== 'string' || body.email.trim() === '' || typeof body.password !== 'string') {
        authError(res, 400, 'validation_failed', 'missing email or phone');
        return;
      }
      const user = await store.authenticate(body.email, body.password);
      if (!user) {
        invalidGrant(res, 'invalid_credentials', 'Invalid login credentials');
        return;
      }
      sendJson(res, 200, service.issueSession(user));
      return;
    }
    if (grant === 'refresh_token') {
      if (typeof body.refresh_token !== 'string' || body.refresh_token === '') {
        invalidGrant(res, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
        return;
      }
      const rotated = store.rotateRefreshToken(body.refresh_token);
      if (rotated.error === 'already_used') {
        invalidGrant(res, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
        return;
      }
      const user = rotated.session ? store.getUser(rotated.session.user_id) : null;
      if (!user) {
        invalidGrant(res, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
        return;
      }
      sendJson(res, 200, service.tokenReply(user, rotated.session, rotated.refreshToken));
      return;
    }
    authError(res, 400, 'unsupported_grant_type', 'unsupported_grant_type');
  }

  /** Answers for a request that needs a valid access token; returns the check or null. */
  function requireAccess(req, res) {
    const token = bearerToken(req);
    if (!token) {
      authError(res, 401, 'no_authorization', 'This endpoint requires a valid Bearer token');
      return null;
    }
    const checked = service.verifyAccessToken(token);
    if (checked.ok) return checked;
    if (checked.reason === 'session_not_found') {
      authError(res, 403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    } else if (checked.reason === 'user_not_found') {
      authError(res, 403, 'user_not_found', 'User from sub claim in JWT does not exist');
    } else if (checked.reason === 'expired') {
      authError(res, 403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired');
    } else {
      authError(res, 403, 'bad_jwt', 'invalid JWT: unable to parse or verify signature');
    }
    return null;
  }

  function handleUser(req, res) {
    const checked = requireAccess(req, res);
    if (checked) sendJson(res, 200, userRecord(checked.user));
  }

  function handleLogout(req, res, url) {
    const scope = url.searchParams.get('scope') ?? 'global';
    if (!SIGN_OUT_SCOPES.has(scope)) {
      authError(res, 400, 'validation_failed', 'Unsupported logout scope');
      return;
    }
    const checked = requireAccess(req, res);
    if (!checked) return;
    store.endSessions(checked.user.id, scope, checked.session.id);
    res.writeHead(204);
    res.end();
  }

  function restError(res, status, code, message, details = null) {
    sendJson(res, status, { code, details, hint: null, message });
  }

  /** GET of `profiles` with column selection and `eq` filters; each user sees only their row. */
  function handleTableRead(req, res, url, table) {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      restError(res, 405, 'PGRST117', `Unsupported HTTP method: ${req.method}`);
      return;
    }
    const schema = req.headers['accept-profile'];
    if (schema !== undefined && schema !== 'public') {
      restError(res, 406, 'PGRST106', 'The schema must be one of the following: public');
      return;
    }
    if (table !== 'profiles') {
      restError(res, 404, 'PGRST205', `Could not find the table 'public.${table}' in the schema cache`);
      return;
    }
    const token = bearerToken(req);
    let viewer = null; // null: the anonymous role, which may read no row
    if (token && token !== publicKey) {
      const checked = tokens.verify(token);
      if (!checked.ok) {
        if (checked.reason === 'expired') restError(res, 401, 'PGRST303', 'JWT expired');
        else restError(res, 401, 'PGRST301', 'JWT could not be decoded');
        return;
      }
      viewer = checked.claims.role === 'authenticated' ? checked.claims.sub : null;
    }

    const selectParam = url.searchParams.get('select') ?? '*';
    const columns = selectParam === '*' ? PROFILE_COLUMNS : selectParam.split(',');
    for (const column of columns) {
      if (!PROFILE_COLUMNS.includes(column)) {
        restError(res, 400, '42703', `column profiles.${column} does not exist`);
        return;
      }
    }
    let rows = store.profiles().filter((row) => viewer !== null && row.id === viewer);
    for (const [name, value] of url.searchParams) {
      if (name === 'select') continue;
      if (name === 'limit') {
        const limit = Number(value);
        if (!Number.isInteger(limit) || limit < 0) {
          restError(res, 400, 'PGRST100', `failed to parse limit (${value})`);
          return;
        }
        rows = rows.slice(0, limit);
        continue;
      }
      if (!PROFILE_COLUMNS.includes(name)) {
        restError(res, 400, '42703', `column profiles.${name} does not exist`);
        return;
      }
      if (!value.startsWith('eq.')) {
        restError(res, 400, 'PGRST100', `failed to parse filter (${value})`);
        return;
      }
      const wanted = value.slice(3);
      rows = rows.filter((row) => String(row[name]) === wanted);
    }
    const shaped = rows.map((row) => Object.fromEntries(columns.map((c) => [c, row[c]])));

    const accept = String(req.headers.accept ?? '');
    if (accept.includes('application/vnd.pgrst.object+json')) {
      if (shaped.length !== 1) {
        restError(res, 406, 'PGRST116', 'JSON object requested, multiple (or no) rows returned', `The result contains ${shaped.length} rows`);
        return;
      }
      sendJson(res, 200, shaped[0], {
        'Content-Type': 'application/vnd.pgrst.object+json; charset=utf-8',
        'Content-Range': '0-0/*',
      });
      return;
    }
    sendJson(res, 200, shaped, { 'Content-Range': shaped.length ? `0-${shaped.length - 1}/*` : '*/*' });
  }

  return service;
}

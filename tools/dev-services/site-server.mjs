// The maker's web site, reduced to its sign-up page: creates an account in the auth stand-in
// and hands back a "lectern:" link that carries the new session, as the real site does.
import { createServer } from 'node:http';
import { HttpError, addressedToLoopback, readBody, sendText } from './http-util.mjs';

const EMAIL_RE = /^[^\s@]+@[^\s@]+$/;
const MIN_PASSWORD = 8;

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function page(body) {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Lectern - Sign up</title>
<style>
body{font-family:Georgia,serif;background:#F7F5F0;color:#2A2A2A;display:flex;justify-content:center;padding:4rem 1rem}
main{background:#FDFCFB;border:1px solid #E5E0D8;border-radius:1rem;padding:2rem;max-width:28rem;width:100%}
h1{letter-spacing:.2em;text-transform:uppercase;font-size:1.5rem}
label{display:block;font-size:.75rem;font-weight:bold;text-transform:uppercase;margin:1rem 0 .5rem;color:#666}
input{width:100%;box-sizing:border-box;padding:.75rem 1rem;border:1px solid #E5E0D8;border-radius:.5rem;background:#F7F5F0}
button,a.link{display:block;margin-top:1.5rem;width:100%;padding:.875rem;border:0;border-radius:.5rem;background:#2A2A2A;color:#FDFCFB;text-align:center;text-decoration:none;font-weight:bold;text-transform:uppercase}
.error{color:#DC2626;background:#FEF2F2;border:1px solid #FEE2E2;padding:.75rem;border-radius:.5rem}
</style></head><body><main>${body}</main></body></html>`;
}

function form(error = '', email = '') {
  return page(`<h1>Lectern</h1><p>Create your reading-room account.</p>
${error ? `<p class="error">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/signup">
<label for="email">Email</label><input id="email" name="email" type="email" required value="${escapeHtml(email)}">
<label for="password">Password</label><input id="password" name="password" type="password" minlength="${MIN_PASSWORD}" required>
<button type="submit">Create account</button>
</form>`);
}

function sendHtml(res, status, html) {
  res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': Buffer.byteLength(html),
    'Cache-Control': 'no-store',
    'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'",
    'X-Frame-Options': 'DENY',
  });
  res.end(html);
}

export function createSiteServer({ store, auth }) {
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      if (!addressedToLoopback(req)) {
        sendText(res, 421, 'Misdirected request');
        return;
      }
      if (url.pathname === '/' && req.method === 'GET') {
        res.writeHead(302, { Location: '/signup' });
        res.end();
        return;
      }
      if (url.pathname !== '/signup') {
        sendText(res, 404, 'Not found');
        return;
      }
      if (req.method === 'GET') {
        sendHtml(res, 200, form());
        return;
      }
      if (req.method !== 'POST') {
        sendText(res, 405, 'Method not allowed', { Allow: 'GET, POST' });
        return;
      }
      // Only this site's own form may post here.
      const origin = req.headers.origin;
      if (origin !== undefined && origin !== `http://${req.headers.host}`) {
        sendText(res, 403, 'Forbidden');
        return;
      }
      const fields = new URLSearchParams((await readBody(req, 16 * 1024)).toString('utf8'));
      const email = (fields.get('email') ?? '').trim();
      const password = fields.get('password') ?? '';
      if (!EMAIL_RE.test(email)) {
        sendHtml(res, 400, form('Please enter a valid e-mail address.', email));
        return;
      }
      if (password.length < MIN_PASSWORD) {
        sendHtml(res, 400, form(`The password needs at least ${MIN_PASSWORD} characters.`, email));
        return;
      }
      const user = await store.createUser(email, password);
      if (!user) {
        sendHtml(res, 409, form('An account with this e-mail exists already.', email));
        return;
      }
      const session = auth.issueSession(user);
      const fragment = new URLSearchParams({
        access_token: session.access_token,
        refresh_token: session.refresh_token,
        expires_in: String(session.expires_in),
        token_type: 'bearer',
        type: 'signup',
      });
      const link = `lectern://auth/callback#${fragment}`;
      sendHtml(
        res,
        201,
        page(`<h1>Welcome</h1><p>Your account ${escapeHtml(user.email)} is ready.</p>
<a class="link" href="${escapeHtml(link)}">Open Lectern</a>`),
      );
    } catch (err) {
      const status = err instanceof HttpError ? err.status : 500;
      if (status === 500) console.error(`site stand-in: ${err?.stack ?? err}`);
      if (!res.headersSent) sendText(res, status, status === 500 ? 'Internal error' : err.message);
    }
  });
  return server;
}

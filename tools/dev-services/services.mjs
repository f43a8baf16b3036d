// Starts the three stand-ins in one process; they share the account store and the token
// verifier, so the vault trusts exactly the tokens the auth stand-in mints.
import { mkdirSync } from 'node:fs';
import { createAuthService } from './auth-server.mjs';
import { createBackendService } from './backend-server.mjs';
import { DEFAULTS } from './config.mjs';
import { close, createServiceServer, listen } from './http-util.mjs';
import { createSiteServer } from './site-server.mjs';
import { openStore } from './store.mjs';
import { createTokenService, loadSecret } from './tokens.mjs';

/**
 * `options` takes the keys of the settings (DEFAULTS); a port of 0 picks a free one.
 * Resolves with the URLs, the services and `close()`.
 */
export async function startServices(options = {}) {
  const config = { ...DEFAULTS, ...options };
  const allowedOrigins = Array.isArray(config.allowedOrigins)
    ? config.allowedOrigins
    : String(config.allowedOrigins)
        .split(',')
        .map((s) => s.trim())
        .filter(Boolean);
  mkdirSync(config.dataDir, { recursive: true, mode: 0o700 });

  const tokens = createTokenService(loadSecret(config.dataDir, config.jwtSecret));
  const store = await openStore({
    dataDir: config.dataDir,
    demoEmail: config.demoEmail,
    demoPassword: config.demoPassword,
  });
  const auth = createAuthService({ store, tokens, publicKey: config.publicKey, tokenTtl: config.tokenTtl });
  const backend = createBackendService({
    dataDir: config.dataDir,
    store,
    verifyAccessToken: auth.verifyAccessToken,
    maxUploadBytes: config.maxUploadMb * 1024 * 1024,
    aiDailyAllowance: config.aiDailyAllowance,
  });
  backend.recountAll();

  // One reset, from either control endpoint, returns every stand-in to its starting state.
  const reset = async () => {
    backend.wipe();
    await store.reset();
    auth.mode = 'normal';
    backend.mode = 'normal';
    backend.resetAi();
    auth.tokenTtl = config.tokenTtl;
  };
  auth.reset = reset;
  backend.reset = reset;

  const authServer = createServiceServer(auth, { allowedOrigins });
  const backendServer = createServiceServer(backend, { allowedOrigins });
  const siteServer = createSiteServer({ store, auth });
  const servers = [authServer, backendServer, siteServer];
  try {
    const authPort = await listen(authServer, config.authPort);
    auth.issuer = `http://127.0.0.1:${authPort}`;
    const backendPort = await listen(backendServer, config.backendPort);
    const sitePort = await listen(siteServer, config.sitePort);
    return {
      authUrl: auth.issuer,
      backendUrl: `http://127.0.0.1:${backendPort}`,
      siteUrl: `http://127.0.0.1:${sitePort}`,
      store,
      auth,
      backend,
      reset,
      close: () => Promise.all(servers.map((s) => (s.listening ? close(s) : undefined))),
    };
  } catch (err) {
    await Promise.all(servers.map((s) => (s.listening ? close(s) : undefined)));
    throw err;
  }
}

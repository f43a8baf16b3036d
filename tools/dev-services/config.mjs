// Settings of the local stand-ins: command-line flags win over environment variables, which win
// over the defaults below.
import { resolve } from 'node:path';

export const DEFAULTS = {
  authPort: 8921,
  backendPort: 8922,
  sitePort: 8923,
  dataDir: './.dev-data/services',
  tokenTtl: 3600,
  // The front end's build setting authPublicKey; a public client key, not a secret.
  publicKey: 'lectern-local-public-key',
  demoEmail: 'reader@lectern.local',
  demoPassword: 'lectern-demo',
  allowedOrigins: 'app://lectern,http://localhost:5173,http://127.0.0.1:5173',
  maxUploadMb: 1024,
  aiDailyAllowance: 200,
};

// flag, environment variable, key, kind
const SETTINGS = [
  ['--auth-port', 'LECTERN_DEV_AUTH_PORT', 'authPort', 'port'],
  ['--backend-port', 'LECTERN_DEV_BACKEND_PORT', 'backendPort', 'port'],
  ['--site-port', 'LECTERN_DEV_SITE_PORT', 'sitePort', 'port'],
  ['--data-dir', 'LECTERN_DEV_DATA_DIR', 'dataDir', 'text'],
  ['--token-ttl', 'LECTERN_DEV_TOKEN_TTL', 'tokenTtl', 'positive'],
  ['--public-key', 'LECTERN_DEV_PUBLIC_KEY', 'publicKey', 'text'],
  ['--demo-email', 'LECTERN_DEV_DEMO_EMAIL', 'demoEmail', 'text'],
  ['--demo-password', 'LECTERN_DEV_DEMO_PASSWORD', 'demoPassword', 'text'],
  ['--allowed-origins', 'LECTERN_DEV_ALLOWED_ORIGINS', 'allowedOrigins', 'text'],
  ['--max-upload-mb', 'LECTERN_DEV_MAX_UPLOAD_MB', 'maxUploadMb', 'positive'],
  ['--ai-daily-allowance', 'LECTERN_DEV_AI_DAILY_ALLOWANCE', 'aiDailyAllowance', 'count'],
];

export const USAGE = `Usage: node tools/dev-services/main.mjs [options]

Starts the local stand-ins of the hosted auth service, the back-end service and the web site.

${SETTINGS.map(([flag, env, key]) => `  ${`${flag} <value>`.padEnd(36)}${env} (default ${DEFAULTS[key]})`).join('\n')}
  --help                              show this text

The token signing secret comes from LECTERN_DEV_JWT_SECRET, or else is generated at first
start and kept in <data-dir>/jwt-secret.`;

function convert(kind, raw, name) {
  if (kind === 'text') {
    if (raw === '') throw new Error(`${name} must not be empty`);
    return raw;
  }
  const n = Number(raw);
  const low = kind === 'positive' ? 1 : 0;
  if (!Number.isInteger(n) || n < low || (kind === 'port' && n > 65535)) {
    const what = kind === 'port' ? 'a port number' : kind === 'count' ? 'a whole number' : 'a positive whole number';
    throw new Error(`${name} must be ${what}, got "${raw}"`);
  }
  return n;
}

/** Returns the settings, or { help: true }. Throws on unknown flags and bad values. */
export function parseConfig(argv, env = process.env) {
  const config = { ...DEFAULTS };
  for (const [, envName, key, kind] of SETTINGS) {
    if (env[envName] !== undefined && env[envName] !== '') config[key] = convert(kind, env[envName], envName);
  }
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--help' || arg === '-h') return { help: true };
    const eq = arg.indexOf('=');
    const flag = eq > 0 ? arg.slice(0, eq) : arg;
    const setting = SETTINGS.find(([f]) => f === flag);
    if (!setting) throw new Error(`unknown option ${arg}`);
    let value;
    if (eq > 0) value = arg.slice(eq + 1);
    else {
      i += 1;
      if (i >= argv.length) throw new Error(`${flag} needs a value`);
      value = argv[i];
    }
    config[setting[2]] = convert(setting[3], value, flag);
  }
  config.dataDir = resolve(config.dataDir);
  config.allowedOrigins = String(config.allowedOrigins)
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
  config.jwtSecret = env.LECTERN_DEV_JWT_SECRET || undefined;
  return config;
}

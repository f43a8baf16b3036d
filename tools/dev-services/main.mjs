// Runs the local stand-ins of the hosted services: node tools/dev-services/main.mjs [options]
import { USAGE, parseConfig } from './config.mjs';
import { startServices } from './services.mjs';

let config;
try {
  config = parseConfig(process.argv.slice(2));
} catch (err) {
  console.error(`dev-services: ${err.message} (see --help)`);
  process.exit(2);
}
if (config.help) {
  console.log(USAGE);
  process.exit(0);
}

try {
  const running = await startServices(config);
  console.log(`auth stand-in listening on ${running.authUrl}`);
  console.log(`back-end stand-in listening on ${running.backendUrl}`);
  console.log(`web site stand-in listening on ${running.siteUrl}`);
  console.log(`data folder: ${config.dataDir}`);
  const stop = () => {
    running.close().then(() => process.exit(0));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
} catch (err) {
  console.error(`dev-services: could not start: ${err.message}`);
  process.exit(1);
}

// Injected by the host into the bridge's own script world of the app's main frame.
import { installBridgeWorld } from './bridgeWorld';
import { TOKEN_PLACEHOLDER } from './protocol';

installBridgeWorld(window, TOKEN_PLACEHOLDER);

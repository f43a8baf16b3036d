// Injected by the host into the page's own world of the app's main frame, before any other script.
import { installPageBridge } from './pageBridge';
import { DEPTH_PLACEHOLDER } from './protocol';

installPageBridge(window, Number(DEPTH_PLACEHOLDER));

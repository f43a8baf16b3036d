// Writes the page's content-security policy beside the build output, from the same LECTERN_*
// settings that the page is built with; the asset embedder hands it to the shell.

import type { Plugin } from 'vite';
import { readBuildSettings } from './buildSettings';
import { contentSecurityPolicy } from './contentPolicy';

/** The file in the build output folder that the asset embedder reads and does not serve. */
export const CONTENT_POLICY_FILE = 'content-security-policy.txt';

export function contentPolicyPlugin(): Plugin {
  let policy = '';
  return {
    name: 'lectern-content-policy',
    apply: 'build',
    configResolved(config) {
      policy = contentSecurityPolicy(readBuildSettings(config.env));
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: CONTENT_POLICY_FILE, source: `${policy}\n` });
    },
  };
}

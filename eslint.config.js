// The lint of the TypeScript and JavaScript: the recommended rules of ESLint and typescript-eslint
// (the set that needs no type information, so that a run stays quick), the two classic rules of
// hooks, and each area's own globals.
import js from '@eslint/js';
import { defineConfig, globalIgnores } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Pages and scripts that the tests open in the browser engine.
const testPages = ['tests/e2e/pages/*/**', 'tests/shell/fixture-site/**'];
// The front end's build plugins, which run in Vite on Node.
const buildPlugins = ['ui/reader/pdfAssetsPlugin.ts', 'ui/shell/contentPolicyPlugin.ts', 'ui/shell/pageScriptsPlugin.ts'];
const workers = ['ui/**/*.worker.ts'];

export default defineConfig([
  globalIgnores(['build*/', 'dist/', 'node_modules/', 'tools/node/', 'test-artifacts/', '.dev-data/']),
  {
    files: ['**/*.{ts,tsx,js,mjs,cjs}'],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
  {
    // Only rules-of-hooks and exhaustive-deps, not the plugin's compiler-based rules.
    files: ['ui/**/*.{ts,tsx}', 'tests/e2e/pages/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    // The tools, the tests and the benchmarks run on Node, and so do the build's settings.
    files: ['tools/**', 'tests/**', 'bench/**', '*.{js,mjs,cjs,ts}', ...buildPlugins],
    ignores: testPages,
    languageOptions: { globals: globals.node },
  },
  {
    files: ['ui/**', ...testPages],
    ignores: [...buildPlugins, ...workers],
    languageOptions: { globals: globals.browser },
  },
  {
    files: workers,
    languageOptions: { globals: globals.worker },
  },
  {
    // The front end's tests run under Vitest on Node, in a jsdom page, with Vitest's globals.
    files: ['ui/**/*.test.{ts,tsx}', 'ui/test/**'],
    languageOptions: { globals: { ...globals.browser, ...globals.node, ...globals.vitest } },
  },
]);

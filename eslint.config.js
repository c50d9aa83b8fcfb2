'use strict';
// npx eslint . (npm run lint): ESLint's recommended rules and a few more
// that catch faults, over every JavaScript file of the repository. Layout
// is left to the reader of the code: no formatting rule.

const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { ignores: ['build/', 'build-*/', 'node_modules/', 'prebuilds/', '.cache/', 'bench/data/'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 'latest', sourceType: 'commonjs', globals: globals.node },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // Matching control characters is the point of the terminal-safe names.
      'no-control-regex': 'off',
      'array-callback-return': 'error',
      eqeqeq: 'error',
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-implicit-globals': 'error',
      'no-new-func': 'error',
      'no-promise-executor-return': 'error',
      'no-return-assign': 'error',
      'no-self-compare': 'error',
      'no-sequences': 'error',
      'no-template-curly-in-string': 'error',
      'no-throw-literal': 'error',
      'no-unmodified-loop-condition': 'error',
      'no-unused-expressions': 'error',
      'no-var': 'error',
      'prefer-const': 'error',
      strict: ['error', 'global'],
    },
  },
  { files: ['**/*.mjs'], languageOptions: { sourceType: 'module' } },
  // The pages' scripts run in the browser, after lib/render/sizes.js and lib/report/sections.js
  // (the live page's after lib/render/names.js too).
  {
    files: ['lib/report/page.js', 'lib/report/sections.js', 'lib/serve/page.js'],
    languageOptions: { sourceType: 'script',
      globals: { ...globals.browser, humanSize: 'readonly', pageSections: 'readonly' } },
    rules: { strict: ['error', 'function'] },
  },
  {
    files: ['lib/serve/page.js'],
    languageOptions: { globals: { objectTitle: 'readonly', quotedValue: 'readonly', locationText: 'readonly' } },
  },
  // It defines pageSections for the scripts after it.
  { files: ['lib/report/sections.js'], languageOptions: { globals: { pageSections: 'off' } } },
  // Tests and tools that hand functions to Chromium to run in its pages.
  {
    files: ['test/js/report.test.js', 'test/js/leaks.test.js', 'test/js/serve.test.js', 'bench/compare-outputs.js',
      'bench/serve.js', 'docs/screenshot.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];

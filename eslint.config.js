// Lint of the page, the script the shell injects into it, and the JavaScript of the tests, benchmarks
// and build. The recommended rules plus the few that catch real faults here; of the layout, only the
// page's line length is checked, so that its modules read side by side.
import js from '@eslint/js';
import globals from 'globals';

const faults = {
  'no-unused-vars': ['error', { args: 'after-used', argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true }],
  eqeqeq: ['error', 'smart'],
  'no-implicit-globals': 'error',
  'no-shadow-restricted-names': 'error',
  'no-self-compare': 'error',
  'no-template-curly-in-string': 'error',
  'no-unmodified-loop-condition': 'error',
  'no-unreachable-loop': 'error',
  'no-constructor-return': 'error',
  'array-callback-return': 'error',
  // Runs of spaces in the tests' expected texts are easier to read as they are.
  'no-regex-spaces': 'off',
};

export default [
  { ignores: ['build/', 'build-*/', 'node_modules/', 'web/dist/', 'web/public/vendor/', 'test-results/'] },
  js.configs.recommended,
  { rules: faults },
  {
    files: ['web/src/**/*.js', 'src/shell/**/*.js'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['web/src/**/*.js'],
    rules: { 'max-len': ['error', { code: 120 }] },
  },
  {
    files: ['web/src/**/*worker*.js'],
    languageOptions: { globals: globals.worker },
  },
  {
    // The tests, benchmarks and build scripts run in Node; the end-to-end tests and benchmarks also
    // hand functions to the page, which run there.
    files: ['tests/**/*.{js,mjs}', 'bench/**/*.{js,mjs}', 'scripts/**/*.{js,mjs}', 'scripts/check-deps', '*.config.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];

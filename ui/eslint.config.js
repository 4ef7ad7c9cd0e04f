import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const SCREEN_LAYERS = [
  'shell',
  'desktop',
  'games',
  'engines',
  'training',
  'coaching',
  'live',
  'help',
  'admin',
];
// The board and the move list, mounted by every screen that shows a game or a position.
const BOARD_LAYERS = ['board', 'notation'];

// Files matching `files` may not import from the folders `above`.
const layer = (files, above, message) => ({
  files,
  rules: {
    'no-restricted-imports': ['error', { patterns: [{ group: above.map((f) => `**/${f}/**`), message }] }],
  },
});

export default tseslint.config(
  { ignores: ['dist', 'core/chess/wasm', 'test-results', 'playwright-report'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: { ...reactHooks.configs.recommended.rules },
  },
  // Query keys come from the one factory, so that a read and what refreshes it cannot drift apart.
  {
    files: ['**/*.{ts,tsx}'],
    ignores: ['core/queries.ts', '**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-syntax': [
        'error',
        {
          selector: "Property[key.name='queryKey'] > ArrayExpression",
          message: 'Build query keys with queryKeys in core/queries.ts.',
        },
      ],
    },
  },
  // Layers: core (server contract, session, chess) and kit (dialogs, menus, actions) sit below every
  // screen and never reach up into the frame, the host features or a screen family.
  layer(
    ['core/**/*.{ts,tsx}'],
    ['kit', ...BOARD_LAYERS, ...SCREEN_LAYERS],
    'core/ is the lowest layer: it imports no interface modules.',
  ),
  layer(
    ['kit/**/*.{ts,tsx}'],
    [...BOARD_LAYERS, ...SCREEN_LAYERS],
    'kit/ sits below the screens: move what is needed down instead.',
  ),
  // The board and the move list take what they show as props, so that each screen can mount them.
  layer(
    ['board/**/*.{ts,tsx}', 'notation/**/*.{ts,tsx}'],
    SCREEN_LAYERS,
    'board/ and notation/ sit below the screens: pass what they need as props.',
  ),
);

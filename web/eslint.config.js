// The client's lint: the rules the code keeps (JavaScript's and TypeScript's
// recommended sets, the rules of hooks), and the effect dependency lists as
// warnings (the screens mark the lists they keep short on purpose). The React
// compiler's advice is left out: the screens were not written for it.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      // A name that starts with "_" is kept on purpose (a discarded part of a
      // destructuring, a parameter a signature needs).
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_", ignoreRestSiblings: true }],
      // A first value that every branch then replaces is how the code reads.
      "no-useless-assignment": "off",
    },
  },
);

// Rules that find faults; layout is Prettier's.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["build/", "dist/", "node_modules/", "web/public/"] },
  {
    files: ["**/*.{js,mjs,cjs,ts,tsx}", "bench/*"],
    ignores: ["bench/native/", "bench/assets"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    languageOptions: { ecmaVersion: 2023, sourceType: "module", globals: globals.node },
    rules: {
      // Test fakes stand in for loosely typed native and DOM objects.
      "@typescript-eslint/no-explicit-any": "off",
      // A leading underscore names a value left out on purpose (a position, a destructured field).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true, caughtErrors: "none" },
      ],
    },
  },
  {
    files: ["web/src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // Injected into every page as classic scripts.
    files: ["src/shell/scripts/*.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
);

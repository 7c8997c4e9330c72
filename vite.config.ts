import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { buildCommit } from "./tools/build-info/build-info.mjs";

export default defineConfig({
  root: "web",
  // The program serves the bundle from the root of its own origin.
  base: "/",
  // Beside the installed packages (git-ignored), not in web/node_modules.
  cacheDir: "../node_modules/.vite",
  plugins: [react(), tailwindcss()],
  define: {
    __NIMBREL_BUILD_COMMIT__: JSON.stringify(buildCommit()),
    __NIMBREL_BUILD_TIME__: JSON.stringify(new Date().toISOString()),
  },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
  },
  server: {
    host: "127.0.0.1",
    port: 1420,
    // The program's development build loads its views from exactly this port.
    strictPort: true,
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    // A test that needs a DOM asks for one with a `@vitest-environment` comment.
    environment: "node",
  },
});

import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// vite and vitest resolve `root` from the working directory: run them from the
// repository root (npm scripts and the native build do).
export default defineConfig({
  root: "web",
  // The program serves the bundle from the root of its own origin.
  base: "/",
  // Beside the installed packages (git-ignored), not in web/node_modules.
  cacheDir: "../node_modules/.vite",
  plugins: [react(), tailwindcss()],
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

// Bundles page modules into one script that the tests evaluate in a real view (the program's own
// JavaScript engine), so a module can be exercised there without a test hook in the pages.
import { build } from "vite";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repo } from "./harness.mjs";

/**
 * `modules` maps a name to a path under web/src; the script, run in a page, sets
 * `globalThis[globalName]` to an object with each module's exports under its name.
 */
export async function bundleForPage(modules, globalName) {
  const dir = mkdtempSync(join(tmpdir(), "nimbrel-bundle-"));
  try {
    const entry = join(dir, "entry.ts");
    writeFileSync(
      entry,
      Object.entries(modules)
        .map(([name, path]) => `export * as ${name} from ${JSON.stringify(join(repo, "web/src", path))};`)
        .join("\n"),
    );
    const [output] = await build({
      configFile: false,
      logLevel: "silent",
      root: dir,
      build: {
        write: false,
        minify: false,
        target: "es2022",
        lib: { entry, formats: ["iife"], name: "__bundle", fileName: () => "bundle.js" },
      },
    });
    const code = output.output[0].code;
    return `${code}\nglobalThis[${JSON.stringify(globalName)}] = __bundle;`;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Test-only hook: bundles the page's MarkdownView (and the bare renderer) and installs it in a
// running page as `window.__markdownTest`, so tests and benchmarks can render bodies in the real
// web view before any page part shows Markdown.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repo } from "./harness.mjs";

async function bundle() {
  const esbuild = await import("esbuild");
  const dir = mkdtempSync(join(tmpdir(), "nimbrel-markdown-"));
  try {
    const entry = join(dir, "entry.tsx");
    writeFileSync(
      entry,
      `
      import { flushSync } from "react-dom";
      import { createRoot } from "react-dom/client";
      import Markdown from "react-markdown";
      import remarkGfm from "remark-gfm";
      import { MarkdownView } from ${JSON.stringify(join(repo, "web/src/markdown/MarkdownView.tsx"))};
      function time(element) {
        const root = createRoot(document.createElement("div"));
        const start = performance.now();
        try { flushSync(() => root.render(element)); } catch { return -1; }
        const ms = performance.now() - start;
        root.unmount();
        return ms;
      }
      let shown = null;
      window.__markdownTest = {
        // Renders into a visible element with the given id; returns its element.
        show(id, props) {
          let host = document.getElementById(id);
          if (!host) {
            host = document.createElement("div");
            host.id = id;
            document.body.append(host);
          }
          shown?.unmount();
          shown = createRoot(host);
          flushSync(() => shown.render(<MarkdownView {...props} />));
          return host;
        },
        timeView: (source) => time(<MarkdownView variant="full" source={source} />),
        timeRaw: (source) => time(<Markdown remarkPlugins={[remarkGfm]}>{source}</Markdown>),
      };
    `,
    );
    const built = await esbuild.build({
      entryPoints: [entry],
      bundle: true,
      write: false,
      format: "iife",
      jsx: "automatic",
      minify: true,
      nodePaths: [join(repo, "node_modules")],
      define: { "process.env.NODE_ENV": '"production"' },
      logLevel: "error",
    });
    return built.outputFiles[0].text;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Installs `window.__markdownTest` in the page of `label`. */
export async function installMarkdownHook(app, label = "main") {
  const code = await bundle();
  // The page's policy forbids eval; the control channel runs the bundle as a script of its own.
  await app.control.request({ op: "eval", label, script: `${code}\nreturn true;` }, 60000);
}

// Markdown bodies rendered by the page's Markdown view inside the program's own web view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { launch, makeHome, eventually } from "./harness.mjs";
import { installMarkdownHook } from "./markdownPage.mjs";

let home;
let app;

before(async () => {
  home = makeHome();
  app = launch(home);
  await app.ready("main");
  await installMarkdownHook(app);
});

after(async () => {
  await app?.stop();
  home?.remove();
});

/** Renders `source` and returns what a test needs to see of the result. */
const show = (props, probe = "") =>
  app.eval(
    "main",
    `
    const el = window.__markdownTest.show("md", ${JSON.stringify(props)});
    return { text: el.textContent, html: el.innerHTML, ${probe} };`,
  );

test("raw HTML in a body is shown as text and never runs", async () => {
  const r = await show(
    { variant: "full", source: 'a <b>word</b> <img src=x onerror="window.__ran=1"> <script>window.__ran=2</script>' },
    "tags: [...el.querySelectorAll('b, img, script')].length",
  );
  assert.match(r.text, /<b>word<\/b>/);
  assert.match(r.text, /<script>window.__ran=2<\/script>/);
  assert.equal(r.tags, 0);
  await new Promise((res) => setTimeout(res, 200));
  assert.equal(await app.eval("main", "return window.__ran ?? null"), null);
});

test("a script link is inert and a web link goes out through a new-window anchor", async () => {
  const r = await show(
    { variant: "full", source: "[bad](javascript:window.__ran=3) [good](https://example.org/x)" },
    `links: [...el.querySelectorAll("a")].map((a) => [a.getAttribute("href"), a.target, a.rel])`,
  );
  assert.deepEqual(r.links, [
    ["", "_blank", "noopener noreferrer"],
    ["https://example.org/x", "_blank", "noopener noreferrer"],
  ]);
  assert.equal((await app.windows()).main.uri, "nimbrel://localhost/index.html");
});

test("an image goes through the native image cache; the page never fetches it", async () => {
  // A loopback image server: the page's requests carry no trusted host, so loopback stays blocked.
  let hits = 0;
  const server = createServer((_req, res) => {
    hits++;
    res.writeHead(200, { "content-type": "image/png" }).end(Buffer.alloc(8));
  });
  await new Promise((res) => server.listen(0, "127.0.0.1", res));
  const base = `http://127.0.0.1:${server.address().port}/gotify/`;
  await show({ variant: "full", source: "![the chart](chart.png)", gotifyUrl: base });
  const shown = await app.eval(
    "main",
    `
    const el = document.getElementById("md");
    return { img: el.querySelectorAll("img").length, placeholder: el.querySelectorAll("[role=progressbar]").length };`,
  );
  assert.deepEqual(shown, { img: 0, placeholder: 1 });
  // The native cache refuses the address, so every try fails and the view gives up with its error text.
  await eventually(
    async () =>
      (await app.eval("main", `return document.getElementById("md").textContent`)).includes(
        "[image unavailable: the chart]",
      ),
    { what: "the unavailable text", timeoutMs: 10000 },
  );
  server.close();
  assert.equal(hits, 0);
  const preview = await show(
    { variant: "preview", source: "see ![the chart](chart.png) [docs](https://example.org)" },
    `nodes: el.querySelectorAll("img, a, [role=progressbar]").length`,
  );
  assert.equal(preview.nodes, 0);
  assert.equal(preview.text.trim(), "see  docs");
});

test("crafted nesting and delimiter runs are shown as plain text and the page stays responsive", async () => {
  for (const source of ["> ".repeat(5000) + "deep", "- ".repeat(3000) + "deep", "*a".repeat(10000)]) {
    const r = await show({ variant: "full", source }, `elements: el.querySelectorAll("blockquote, li, em").length`);
    assert.equal(r.elements, 0);
    assert.equal(r.text, source);
  }
  // HTML openers with no closer are text like any other raw HTML.
  for (const source of ["a" + "<?".repeat(4990), "a" + "<!--".repeat(2490)]) {
    const r = await show({ variant: "full", source });
    assert.equal(r.text, source);
  }
  assert.equal(await app.eval("main", "return 1 + 1"), 2);
});

// Links meant for a new window open in the desktop's default handler, never in the program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync } from "node:fs";
import { launch, makeHome, eventually } from "./harness.mjs";

let home;
let app;
let opened;
let browserEnvironment;

before(async () => {
  home = makeHome();
  // A stand-in browser registered as the default handler for the schemes the program opens.
  opened = `${home.root}/opened.txt`;
  const browser = `${home.root}/browser`;
  browserEnvironment = `${home.root}/browser-environment.txt`;
  writeFileSync(browser, `#!/bin/sh\nenv > '${browserEnvironment}'\necho "$1" >> '${opened}'\n`);
  chmodSync(browser, 0o755);
  mkdirSync(`${home.data}/applications`, { recursive: true });
  writeFileSync(
    `${home.data}/applications/test-browser.desktop`,
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Test browser",
      `Exec=${browser} %u`,
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;",
      "",
    ].join("\n"),
  );
  writeFileSync(
    `${home.config}/mimeapps.list`,
    [
      "[Default Applications]",
      ...["http", "https", "mailto", "tel"].map((s) => `x-scheme-handler/${s}=test-browser.desktop`),
      "",
    ].join("\n"),
  );
  // A value the user set for a variable the program would set itself.
  app = launch(home, { env: { XDG_DATA_DIRS: `${home.data}:/usr/share`, JSC_numberOfGCMarkers: "3" } });
  await app.ready("main");
});

after(async () => {
  await app?.stop();
  home?.remove();
});

const openedUrls = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);

const click = (href, { target = "", ctrlKey = false, button = 0 } = {}) =>
  app.eval(
    "main",
    `
    const a = document.createElement("a");
    a.href = ${JSON.stringify(href)};
    a.target = ${JSON.stringify(target)};
    a.textContent = "link";
    document.body.append(a);
    a.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: ${button}, ctrlKey: ${ctrlKey} }));
    a.remove();
    return null;`,
  );

test("a target=_blank link and a ctrl-click open in the default handler", async () => {
  await click("https://example.org/news", { target: "_blank" });
  await click("mailto:someone@example.org", { ctrlKey: true });
  await eventually(async () => openedUrls().length >= 2, { what: "both links opened" });
  assert.deepEqual(openedUrls().sort(), ["https://example.org/news", "mailto:someone@example.org"]);
  assert.equal((await app.windows()).main.uri, "nimbrel://localhost/index.html");
});

test("a plain link never leaves the program's origin; a new window opens only http(s) in the browser", async () => {
  const before = openedUrls().length;
  await click("https://example.org/plain");
  await app.eval("main", `window.open("file:///etc/passwd"); return null`);
  await app.eval("main", `window.open("https://example.org/popup"); return null`);
  await eventually(async () => openedUrls().length > before, { what: "the popup handed to the browser" });
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(openedUrls().slice(before), ["https://example.org/popup"]);
  assert.equal((await app.windows()).main.uri, "nimbrel://localhost/index.html");
});

test("the browser starts without the environment the program makes for its own web views", async () => {
  await click("https://example.org/environment", { target: "_blank" });
  await eventually(async () => openedUrls().includes("https://example.org/environment"), { what: "the link opened" });
  const environment = readFileSync(browserEnvironment, "utf8").split("\n");
  for (const name of [
    "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR",
    "WEBKIT_DISABLE_DMABUF_RENDERER",
    "WEBKIT_WEB_RENDER_DEVICE_FILE",
    "GDK_GL",
    "LD_PRELOAD",
  ])
    assert.ok(!environment.some((line) => line.startsWith(`${name}=`)), name);
  // What the user set stays theirs.
  assert.ok(environment.includes("JSC_numberOfGCMarkers=3"));
});

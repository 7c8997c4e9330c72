// The image commands from the real pages: a loopback server as the main page's trusted host, the
// file in the user's cache folder, the toast page refused, a stalled download that leaves the
// window answering, and quitting that does not wait for stalled downloads.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { launch, makeHome } from "./harness.mjs";

const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from("pixels")]);
let home;
let app;
let server;
let host;
const stalled = [];
let silent = 0;

before(async () => {
  server = createServer((req, res) => {
    if (req.url.startsWith("/silent")) {
      silent += 1;
      stalled.push(res); // not even a status line
      return;
    }
    if (req.url.startsWith("/stall.png")) {
      res.writeHead(200, { "Content-Length": "100" });
      res.write("abc");
      stalled.push(res); // never ends while the test runs
      return;
    }
    if (req.url === "/icon.svg") {
      res.writeHead(200);
      return res.end("\ufeff  <?xml version='1.0'?><svg/>");
    }
    res.writeHead(200, { "Content-Length": png.length });
    res.end(png);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  host = `127.0.0.1:${server.address().port}`;
  home = makeHome();
  app = launch(home);
  await app.ready("main");
  await app.ready("toast");
});

after(async () => {
  await app?.stop();
  home?.remove();
  for (const res of stalled) res.destroy();
  server?.close();
});

test("the main page gets a trusted image as a data URL, stored under the digest of its URL", async () => {
  const url = `http://${host}/a.png?x=1`;
  const reply = await app.invoke("main", "get_cached_media", { url, trustedHost: host });
  assert.deepEqual(reply, { ok: true, value: `data:image/png;base64,${png.toString("base64")}` });
  const file = join(home.cache, "net.nimbrel.app", "media", createHash("sha256").update(url).digest("hex"));
  assert.ok(existsSync(file), file);
  assert.deepEqual(readFileSync(file), png);
  // Images from a private server are kept from other users.
  assert.equal(statSync(join(home.cache, "net.nimbrel.app")).mode & 0o777, 0o700);
  assert.equal(statSync(file).mode & 0o777, 0o600);

  const icon = await app.invoke("main", "get_cached_icon", {
    url: `http://${host}/icon.svg`,
    trustedHost: "127.0.0.1",
  });
  assert.equal(icon.ok, true, icon.error);
  assert.ok(icon.value.startsWith("data:image/svg+xml;base64,"), icon.value);
});

test("without a trusted host loopback is refused, in every spelling", async () => {
  const port = server.address().port;
  for (const [url, error] of [
    [`http://127.0.0.1:${port}/a.png`, "blocked host: 127.0.0.1"],
    [`http://2130706433:${port}/a.png`, "blocked host: 127.0.0.1"],
    [`http://[::1]:${port}/a.png`, "blocked host: [::1]"],
    [`http://localhost:${port}/a.png`, "blocked host: localhost"],
    ["ftp://example.com/a.png", "unsupported scheme: ftp"],
    [" ", "invalid url: relative URL without a base"],
  ]) {
    for (const label of ["main", "toast"]) {
      const reply = await app.invoke(label, "get_cached_media", { url, trustedHost: null });
      assert.deepEqual(reply, { ok: false, error }, `${label} ${url}`);
    }
  }
});

test("a stalled download leaves the window answering", async () => {
  const pending = app.eval(
    "main",
    `
    window.__stalled = window.__nimbrelIpc.invoke("get_cached_media",
      { url: "http://${host}/stall.png", trustedHost: ${JSON.stringify(host)} }).then(() => "done", (e) => String(e));
    return null;`,
  );
  await pending;
  const started = Date.now();
  const version = await app.invoke("main", "plugin:app|version");
  assert.equal(version.ok, true);
  assert.ok(Date.now() - started < 2000, "the page waited for the download");
  const other = await app.invoke("main", "get_cached_media", { url: `http://${host}/b.png`, trustedHost: host });
  assert.equal(other.ok, true, other.error);
});

test("an image on disk is answered while every download stalls", async () => {
  await app.eval(
    "main",
    `
    for (let i = 0; i < 3; i++) // with the earlier case's, one for each of the four download workers
      window.__nimbrelIpc.invoke("get_cached_media",
        { url: "http://${host}/stall.png?" + i, trustedHost: ${JSON.stringify(host)} }).catch(() => {});
    return null;`,
  );
  for (const deadline = Date.now() + 5000; stalled.length < 4 && Date.now() < deadline;)
    await new Promise((r) => setTimeout(r, 20));
  assert.ok(stalled.length >= 4, `${stalled.length} downloads stall`);
  const started = Date.now();
  const cached = await app.invoke("main", "get_cached_media", { url: `http://${host}/a.png?x=1`, trustedHost: host });
  assert.equal(cached.ok, true, cached.error);
  assert.ok(Date.now() - started < 2000, `the file waited ${Date.now() - started} ms for the downloads`);
  // Let the workers go for the next case.
  for (const res of stalled.splice(0)) res.destroy();
});

// Last: it ends the program.
test("quitting while downloads stall ends the program at once", async () => {
  await app.eval(
    "main",
    `
    for (let i = 0; i < 4; i++)
      window.__nimbrelIpc.invoke("get_cached_media",
        { url: "http://${host}/silent" + i + ".png", trustedHost: ${JSON.stringify(host)} }).catch(() => {});
    return null;`,
  );
  // One worker may still hold the earlier stalled download; the others take these.
  for (const deadline = Date.now() + 5000; silent < 3 && Date.now() < deadline;)
    await new Promise((r) => setTimeout(r, 20));
  assert.ok(silent >= 3, `${silent} downloads reached the server`);

  const started = Date.now();
  app.eval("main", `window.__nimbrelIpc.invoke("quit_app"); return null`).catch(() => {});
  const { code } = await app.exited;
  assert.equal(code, 0);
  // The downloads would otherwise hold the quit for their 30 s without data.
  assert.ok(Date.now() - started < 10000, `quitting took ${Date.now() - started} ms`);
});

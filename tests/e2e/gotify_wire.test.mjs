// The pages' HTTP and WebSocket facilities against a Gotify-compatible server, from a real page
// in WebKit: what reaches the server on the wire, and what the page sees.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startGotifyTestServer } from "../../tools/gotify-test-server/harness.js";
import { launch, makeHome, eventually } from "./harness.mjs";

let home;
let app;
let server;

const headerOf = (entry, name) => entry.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];

// A fetch through the HTTP facility, as the page binding does it.
const pageFetch = (url, headers) =>
  app.eval(
    "main",
    `
    const ipc = window.__nimbrelIpc;
    try {
      const rid = await ipc.invoke("plugin:http|fetch",
        { clientConfig: { method: "GET", url: ${JSON.stringify(url)}, headers: ${JSON.stringify(headers)}, data: null } });
      const head = await ipc.invoke("plugin:http|fetch_send", { rid });
      let body = "";
      for (;;) {
        const { chunk, done } = await ipc.invoke("plugin:http|fetch_read_body", { rid: head.rid });
        body += atob(chunk);
        if (done) break;
      }
      return { status: head.status, body };
    } catch (e) {
      return { error: typeof e === "string" ? e : e.message };
    }`,
  );

before(async () => {
  server = await startGotifyTestServer();
  home = makeHome();
  app = launch(home);
  await app.ready("main");
});

after(async () => {
  await app?.stop();
  await server?.stop();
  home?.remove();
});

test("REST calls carry the token and no Origin when the page names an empty one", async () => {
  await server.control("DELETE", "requests");
  const res = await pageFetch(`${server.url}/message?limit=5`, [
    ["X-Gotify-Key", server.clientToken],
    ["Accept", "application/json"],
    ["Origin", ""],
  ]);
  assert.equal(res.status, 200);
  assert.ok(Array.isArray(JSON.parse(res.body).messages));
  const [entry] = await server.control("GET", "requests");
  assert.equal(headerOf(entry, "X-Gotify-Key"), server.clientToken);
  assert.equal(headerOf(entry, "Origin"), undefined);

  // Without a named Origin the page's own goes out, which a real server refuses.
  const refused = await pageFetch(`${server.url}/message`, [["X-Gotify-Key", server.clientToken]]);
  assert.equal(refused.status, 403);
});

test("a redirect to another origin never carries the token there", async () => {
  await server.control("POST", "modes", { path: "/application", mode: "redirect", status: 302 });
  await server.control("DELETE", "requests");
  const res = await pageFetch(`${server.url}/application`, [
    ["X-Gotify-Key", server.clientToken],
    ["Origin", ""],
  ]);
  await server.control("DELETE", "modes");
  assert.equal(res.status, 404);
  const log = await server.control("GET", "requests");
  const hop = log.find((e) => e.listener === "redirect");
  assert.ok(hop, "the redirect was followed");
  assert.equal(headerOf(hop, "X-Gotify-Key"), undefined);
  assert.ok(!JSON.stringify(hop).includes(server.clientToken));
});

test("the stream: a bad token is refused with 401, frames arrive, a dropped connection is a 1006", async () => {
  const streamUrl = server.url.replace(/^http/, "ws") + "/stream";
  const refused = await app.eval(
    "main",
    `
    try {
      await window.__nimbrelIpc.invoke("plugin:websocket|connect",
        { url: ${JSON.stringify(streamUrl)}, onMessage: window.__nimbrelIpc.channel(() => {}),
          config: { headers: [["X-Gotify-Key", "wrong"]] } });
      return "connected";
    } catch (e) { return typeof e === "string" ? e : e.message; }`,
  );
  assert.match(refused, /http 401 Unauthorized/);

  await app.eval(
    "main",
    `
    window.__frames = [];
    const ch = window.__nimbrelIpc.channel((m) => window.__frames.push(m));
    window.__ws = await window.__nimbrelIpc.invoke("plugin:websocket|connect",
      { url: ${JSON.stringify(streamUrl)}, onMessage: ch, config: { headers: [["X-Gotify-Key", ${JSON.stringify(server.clientToken)}]] } });
    return null;`,
  );
  const handshakes = (await server.control("GET", "requests")).filter((e) => e.upgrade);
  assert.equal(headerOf(handshakes.at(-1), "Origin"), undefined, "no Origin on the stream handshake");

  await server.control("POST", "messages", {
    message: "hello",
    title: "t",
    date: "2026-12-21T10:00:00.123456789+02:30",
  });
  const [frame] = await eventually(
    async () => {
      const f = await app.eval("main", "return window.__frames.filter((m) => m.type === 'Text')");
      return f.length && f;
    },
    { what: "a Text frame" },
  );
  assert.ok(frame.data.endsWith("\n"));
  const message = JSON.parse(frame.data);
  assert.equal(message.message, "hello");
  // WebKit reads Gotify's nine fraction digits and the offset.
  const parsed = await app.eval("main", `return Date.parse(${JSON.stringify(message.date)})`);
  assert.equal(parsed, Date.UTC(2026, 11, 21, 7, 30, 0, 123));

  await server.control("POST", "streams/drop");
  const close = await eventually(
    async () => {
      const f = await app.eval("main", "return window.__frames.find((m) => m.type === 'Close') ?? null");
      return f;
    },
    { what: "a Close" },
  );
  assert.equal(close.data.code, 1006);
});

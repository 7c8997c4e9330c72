import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { launch, makeHome, eventually } from "./harness.mjs";

let home;
let app;

const call = (label, cmd, args) => app.invoke(label, cmd, args);

before(async () => {
  home = makeHome();
  app = launch(home);
  await app.ready("main");
  await app.ready("toast");
});

after(async () => {
  await app?.stop();
  home?.remove();
});

test("own commands and facility commands answer both windows, with the exact refusal texts", async () => {
  const cases = [
    ["main", "no_such_command", {}, { ok: false, error: "Command no_such_command not found" }],
    ["toast", "Quit_App", {}, { ok: false, error: "Command Quit_App not found" }],
    ["main", "plugin:window|set_focus", {}, { ok: false, error: "Command plugin:window|set_focus not allowed by ACL" }],
    [
      "toast",
      "plugin:window|unminimize",
      {},
      { ok: false, error: "Command plugin:window|unminimize not allowed by ACL" },
    ],
    ["main", "plugin:window|is_visible", {}, { ok: true, value: true }],
    ["toast", "plugin:window|is_visible", {}, { ok: true, value: false }],
    ["toast", "plugin:window|is_focused", {}, { ok: true, value: false }],
    ["main", "plugin:notification|request_permission", {}, { ok: true, value: "granted" }],
    ["toast", "plugin:app|version", {}, { ok: true, value: "0.3.13" }],
    [
      "main",
      "plugin:opener|open_url",
      { url: "file:///etc/passwd", with: null },
      { ok: false, error: "Not allowed to open url file:///etc/passwd" },
    ],
    [
      "main",
      "plugin:http|fetch",
      { clientConfig: { method: "GET", url: "ftp://example.org/", headers: [], data: null } },
      { ok: false, error: "url not allowed on the configured scope: ftp://example.org/" },
    ],
    ["main", "plugin:menu|new", {}, { ok: false, error: "not supported" }],
  ];
  for (const [label, cmd, args, expected] of cases) {
    assert.deepEqual(await call(label, cmd, args), expected, `${cmd} from ${label}`);
  }
});

test("an event emitted by the main page reaches the toast page's listener", async () => {
  await app.eval(
    "toast",
    `
    window.__got = [];
    const channel = window.__nimbrelIpc.channel((m) => window.__got.push(m));
    await window.__nimbrelIpc.invoke("plugin:event|listen", { event: "toast:placement-changed", handler: channel });`,
  );
  assert.deepEqual(await call("main", "plugin:event|emit", { event: "toast:placement-changed", payload: "top-left" }), {
    ok: true,
    value: null,
  });
  const got = await eventually(
    async () => {
      const g = await app.eval("toast", "return window.__got");
      return g.length && g;
    },
    { what: "event delivered" },
  );
  assert.equal(got.length, 1);
  assert.equal(got[0].event, "toast:placement-changed");
  assert.equal(got[0].payload, "top-left");
  assert.deepEqual(await call("main", "plugin:event|emit", { event: "Bad Name", payload: 1 }), {
    ok: false,
    error: "invalid event name: Bad Name",
  });
});

test("events sent to a page before a command's reply reach it before that reply", async () => {
  const seen = await app.eval(
    "main",
    `
    const seen = [];
    const listener = window.__nimbrelIpc.channel((m) => seen.push(m.payload));
    await window.__nimbrelIpc.invoke("plugin:event|listen", { event: "test:order", handler: listener });
    for (let i = 0; i < 3; ++i) {
      await window.__nimbrelIpc.invoke("plugin:event|emit_to", { target: "main", event: "test:order", payload: i });
      seen.push("reply " + i);
    }
    return seen;`,
  );
  assert.deepEqual(seen, [0, "reply 0", 1, "reply 1", 2, "reply 2"]);
});

test("a call whose text holds a lone surrogate arrives with U+FFFD in its place", async () => {
  await app.eval(
    "toast",
    `
    window.__odd = [];
    const channel = window.__nimbrelIpc.channel((m) => window.__odd.push(m.payload));
    await window.__nimbrelIpc.invoke("plugin:event|listen", { event: "toast:style-changed", handler: channel });`,
  );
  assert.deepEqual(
    await app.eval(
      "main",
      `
    await window.__nimbrelIpc.invoke("plugin:event|emit", { event: "toast:style-changed", payload: "a\\ud800b" });
    return "sent";`,
    ),
    "sent",
  );
  const got = await eventually(() => app.eval("toast", "return window.__odd.length ? window.__odd : null"));
  assert.deepEqual(got, ["a\ufffdb"]);
});

test("the toast page sizes, places and shows its own window", async () => {
  assert.equal(
    (await call("toast", "plugin:window|set_size", { value: { Logical: { width: 300.5, height: 150 } } })).ok,
    true,
  );
  assert.equal((await call("toast", "plugin:window|set_position", { value: { Logical: { x: 40, y: 60 } } })).ok, true);
  assert.equal((await call("toast", "plugin:window|show")).ok, true);
  const toast = await eventually(
    async () => {
      const { toast } = await app.windows();
      return toast.mapped && toast.width === 301 && toast;
    },
    { what: "toast shown at its size" },
  );
  assert.deepEqual([toast.width, toast.height, toast.x, toast.y], [301, 150, 40, 60]);
  const monitors = (await call("toast", "plugin:window|available_monitors")).value;
  assert.equal(monitors.length, 1);
  assert.deepEqual(monitors[0].size, { width: 1920, height: 1080 });
  assert.equal(monitors[0].scaleFactor, 1);
  assert.equal((await call("toast", "plugin:window|hide")).ok, true);
});

test("the pages cannot navigate away from the program's origin or open windows", async () => {
  await app.eval("main", `location.href = "https://example.org/"; return null`).catch(() => {});
  await app.eval("main", `window.open("https://example.org/"); return null`);
  const { main } = await app.windows();
  assert.equal(main.uri, "nimbrel://localhost/index.html");
});

test("malformed page messages are refused and the program keeps running", async () => {
  const answers = await app.eval(
    "main",
    `
    const handler = window.webkit.messageHandlers.nimbrel;
    const out = [];
    for (const m of ['{"ready":1}', '{"ready":"yes"}', '{"cmd":7}', "[]", "{"]) {
      try { out.push(await handler.postMessage(m)); } catch (e) { out.push("error: " + e.message); }
    }
    return out;`,
  );
  assert.deepEqual(answers, Array(5).fill("error: malformed call"));
  assert.deepEqual(await call("main", "plugin:app|version"), { ok: true, value: "0.3.13" });
});

test("a decorated window's outer size and inner position include the window manager's frame", async () => {
  const value = async (cmd) => (await call("main", `plugin:window|${cmd}`)).value;
  const [inner, outer] = [await value("inner_size"), await value("outer_size")];
  const [innerAt, outerAt] = [await value("inner_position"), await value("outer_position")];
  assert.ok(outer.width >= inner.width && outer.height > inner.height, JSON.stringify({ inner, outer }));
  assert.ok(innerAt.y > outerAt.y, JSON.stringify({ innerAt, outerAt }));
});

test("the test build's control socket is the user's alone", () => {
  assert.equal(statSync(app.socket).mode & 0o777, 0o600);
});

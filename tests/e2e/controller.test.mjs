// The main window against a Gotify-compatible server, as a user meets it: first start, connecting,
// live messages and their notifications, a revoked token, deleting with undo, and a flaky server.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { startGotifyTestServer } from "../../tools/gotify-test-server/harness.js";
import { launch, makeHome, eventually, startNotificationService } from "./harness.mjs";

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

async function server() {
  const s = await startGotifyTestServer();
  cleanups.push(() => s.stop());
  return s;
}

async function start(home, name = "control") {
  const app = launch(home, { name });
  cleanups.push(() => app.stop());
  await app.ready("main");
  return app;
}

function freshHome() {
  const home = makeHome();
  cleanups.push(() => home.remove());
  return home;
}

const pageText = (app) => app.eval("main", "return document.body.innerText");
const listedIds = (app) =>
  app.eval("main", "return [...document.querySelectorAll('[data-row-id]')].map((e) => Number(e.dataset.rowId))");
const settingsShown = (app) =>
  app.eval("main", `return document.querySelector('[role=tablist][aria-label="Settings sections"]') !== null`);
const click = (app, text, scope = "document") =>
  app.eval(
    "main",
    `
  const button = [...${scope}.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
  if (!button) return false;
  button.click();
  return true;`,
  );

// Opens the message in the detail pane and asks to delete it there.
async function deleteOnServer(app, id) {
  await app.eval("main", `document.querySelector('[data-row-id="${id}"] [role=button]').click(); return null`);
  await eventually(
    () => app.eval("main", `return document.querySelector('[data-row-id="${id}"] [aria-pressed=true]') !== null`),
    { what: `message ${id} selected` },
  );
  return click(app, "Delete on server", "document.querySelector('[data-testid=message-detail]')");
}

async function waitForText(app, text, what = text) {
  return eventually(async () => (await pageText(app)).includes(text), { timeoutMs: 10000, what });
}

// Types into the connection form the way React hears typing, then saves.
async function saveConnection(app, url, token) {
  await eventually(() => settingsShown(app), { what: "the settings window" });
  await app.eval(
    "main",
    `
    const set = (label, value) => {
      const caption = [...document.querySelectorAll("label")].find((l) => l.textContent.trim().startsWith(label));
      const input = caption.control ?? caption.querySelector("input");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    };
    set("Server URL", ${JSON.stringify(url)});
    set("Client token", ${JSON.stringify(token)});
    return null;`,
  );
  assert.ok(await click(app, "Save"));
}

async function connected(gotify) {
  const home = freshHome();
  const app = await start(home);
  await saveConnection(app, gotify.url, gotify.clientToken);
  await eventually(
    () =>
      app.eval(
        "main",
        "return !!document.querySelector('[data-testid=message-feed]') || document.body.innerText.includes('No messages yet')",
      ),
    { timeoutMs: 10000, what: "the connected view" },
  );
  await eventually(async () => (await gotify.control("GET", "streams")).count === 1, { what: "the stream" });
  return { home, app };
}

// -1 while the server does not answer.
const streamCount = (gotify) =>
  gotify.control("GET", "streams").then(
    (r) => r.count,
    () => -1,
  );

const serverMessageIds = async (gotify) => {
  const res = await fetch(`${gotify.url}/message?limit=200`, { headers: { "X-Gotify-Key": gotify.clientToken } });
  return (await res.json()).messages.map((m) => m.id);
};

// The desktop's notification service, as a fake that records each Notify call: one for the file,
// since only one can own the service's name on the bus.
let sharedNotifications = null;
async function notificationService() {
  if (!sharedNotifications) {
    sharedNotifications = startNotificationService();
    const service = sharedNotifications;
    cleanups.push(() => service.stop());
  }
  await sharedNotifications.ready;
  return sharedNotifications;
}

// A window of another program takes the focus, as when the user works elsewhere.
function otherWindow() {
  const child = spawn("xmessage", ["-geometry", "+1300+700", "elsewhere"], { stdio: "ignore" });
  return { stop: () => child.kill("SIGTERM") };
}

test("first start opens the settings; closed, it asks to connect to a Gotify server", async () => {
  const app = await start(freshHome());
  await eventually(() => settingsShown(app), { what: "the settings window" });
  await app.eval("main", `document.querySelector('button[aria-label="Close settings"]').click(); return null`);
  await waitForText(app, "Connect to your Gotify server");
  const text = await pageText(app);
  assert.match(text, /Add your Gotify server URL and a client token to start receiving messages\./);
  assert.match(text, /Open settings/);
  assert.match(text, /Not configured/);
});

test("saved settings connect and list the server's messages, also after a restart", async () => {
  const gotify = await server();
  for (const n of [1, 2, 3])
    await gotify.control("POST", "messages", { title: `Backup ${n}`, message: `run ${n} done` });
  const { home, app } = await connected(gotify);
  const ids = await serverMessageIds(gotify);
  assert.deepEqual(await listedIds(app), ids);
  const newest = await app.eval("main", `return document.querySelector('[data-row-id="${ids[0]}"]').innerText`);
  assert.match(newest, /Backup 3[^]*run 3 done/);
  await app.stop();

  const again = await start(home, "again");
  await eventually(async () => (await listedIds(again)).length === 3, {
    timeoutMs: 10000,
    what: "the list after a restart",
  });
  assert.deepEqual(await listedIds(again), ids);
  assert.match(await pageText(again), /Connected/);
});

test("a pushed message joins the list, and with the window unfocused it raises a notification", async () => {
  const notifications = await notificationService();
  const gotify = await server();
  const { app } = await connected(gotify);
  assert.equal((await app.windows()).toast.visible, false);

  // Focused: listed and marked read, no notification.
  await eventually(async () => (await app.windows()).main.active, { what: "main focused" });
  const seen = await gotify.control("POST", "messages", { title: "While looking", message: "seen" });
  await eventually(async () => (await listedIds(app)).includes(seen.id), { what: "the message listed" });
  assert.equal(
    await app.eval("main", `return document.querySelector('[data-row-id="${seen.id}"] [aria-label=unread]') === null`),
    true,
    "listed as read",
  );
  await sleep(300);
  assert.equal((await app.windows()).toast.visible, false, "no toast while the window is focused");
  assert.deepEqual(notifications.calls, [], "no notification while the window is focused");

  const other = otherWindow();
  try {
    await eventually(async () => !(await app.windows()).main.active, { what: "main unfocused" });
    const pushed = await gotify.control("POST", "messages", {
      title: "Disk full",
      message: "/var at 99%",
      priority: 8,
    });
    await eventually(async () => (await listedIds(app))[0] === pushed.id, {
      what: "the message at the head of the list",
    });
    // A toast card, or the desktop's notification when the toast window cannot show one.
    await eventually(
      async () => (await app.windows()).toast.visible || notifications.calls.some((c) => c.summary === "Disk full"),
      { what: "a notification" },
    );
    assert.match(await pageText(app), /1 unread/);
  } finally {
    other.stop();
  }
});

test("a start asks for the list once its stream is open: a message posted meanwhile is listed and notified", async () => {
  const notifications = await notificationService();
  const gotify = await server();
  await gotify.control("POST", "messages", { title: "Earlier", message: "before the start" });
  const { home, app } = await connected(gotify);
  await app.stop();
  await eventually(async () => (await streamCount(gotify)) === 0, { what: "the first stream closed" });
  // The list now comes a few bytes at a time (some 4 s): the next start must open its stream well
  // within that.
  await gotify.control("POST", "modes", { path: "/message", mode: "trickle", everyMs: 100, bytes: 4 });
  await gotify.control("DELETE", "requests");
  const again = await start(home, "again");
  const other = otherWindow();
  try {
    const requests = await eventually(
      async () => {
        const log = await gotify.control("GET", "requests");
        const asked = log.some((r) => !r.upgrade && r.url.startsWith("/message?"));
        return asked && (await streamCount(gotify)) === 1 && log;
      },
      { timeoutMs: 3000, what: "the stream open while the list is still on its way" },
    );
    const handshake = requests.find((r) => r.upgrade);
    const list = requests.find((r) => !r.upgrade && r.url.startsWith("/message?"));
    assert.ok(handshake.seq < list.seq, "the stream's handshake before the list's request");
    await eventually(async () => !(await again.windows()).main.active, { what: "main unfocused" });
    const posted = await gotify.control("POST", "messages", { title: "Meanwhile", message: "posted during the fetch" });
    await eventually(async () => (await listedIds(again))[0] === posted.id, {
      timeoutMs: 10000,
      what: "the message at the head of the list",
    });
    assert.equal((await listedIds(again)).length, 2);
    await eventually(
      async () => (await again.windows()).toast.visible || notifications.calls.some((c) => c.summary === "Meanwhile"),
      { what: "a notification" },
    );
  } finally {
    other.stop();
    await gotify.control("DELETE", "modes");
  }
});

test("a revoked token ends in the error view with the stream's text, and no retry loop", async () => {
  const gotify = await server();
  const { app } = await connected(gotify);
  const handshakes = async () => (await gotify.control("GET", "requests")).filter((e) => e.upgrade).length;
  await gotify.control("POST", "tokens/revoke", { token: gotify.clientToken });
  await waitForText(app, "Could not reach Gotify");
  const text = await pageText(app);
  assert.match(text, /Gotify rejected the client token for the stream\./);
  assert.match(text, /Retry/);
  assert.match(text, /Disconnected/);
  const count = await handshakes();
  await sleep(4000);
  assert.equal(await handshakes(), count, "no further stream attempts");
});

test("delete waits five seconds: undo keeps the message, the timeout deletes it on the server", async () => {
  const gotify = await server();
  const keep = await gotify.control("POST", "messages", { title: "Keep me", message: "k" });
  const drop = await gotify.control("POST", "messages", { title: "Drop me", message: "d" });
  const { app } = await connected(gotify);
  // Answers the web view's confirmation, and remembers what it asked.
  await app.eval(
    "main",
    "window.__asked = []; window.confirm = (text) => (window.__asked.push(text), true); return null",
  );

  assert.ok(await deleteOnServer(app, keep.id));
  await waitForText(app, "Deleting 1 message…");
  assert.deepEqual(await app.eval("main", "return window.__asked"), [
    'Delete "Keep me" from the Gotify server? This cannot be undone.',
  ]);
  assert.ok(await click(app, "Undo"));
  await sleep(5500);
  assert.ok(!(await pageText(app)).includes("Deleting"));
  assert.deepEqual(await listedIds(app), [drop.id, keep.id]);
  assert.deepEqual(await serverMessageIds(gotify), [drop.id, keep.id]);

  assert.ok(await deleteOnServer(app, drop.id));
  await waitForText(app, "Deleting 1 message…");
  await sleep(3000);
  assert.deepEqual(await serverMessageIds(gotify), [drop.id, keep.id], "nothing is sent before the delay");
  await eventually(async () => (await serverMessageIds(gotify)).length === 1, {
    timeoutMs: 5000,
    what: "the delete on the server",
  });
  assert.deepEqual(await serverMessageIds(gotify), [keep.id]);
  await eventually(async () => (await listedIds(app)).length === 1, { what: "the row gone" });
  assert.ok(!(await pageText(app)).includes("Deleting"));
});

// Pushes messages all along while `disturb` runs `times` times; afterwards the list holds every
// pushed message exactly once.
async function keepsEveryMessage(gotify, app, times, disturb) {
  const pushed = [];
  let pushing = true;
  const pusher = (async () => {
    for (let n = 0; pushing; n++) {
      try {
        pushed.push((await gotify.control("POST", "messages", { title: `tick ${n}`, message: `n=${n}` })).id);
      } catch {
        // The server is down for a moment: this one was never posted.
      }
      await sleep(40);
    }
  })();
  for (let i = 0; i < times; i++) {
    await disturb(i);
    await eventually(async () => (await streamCount(gotify)) === 1, {
      timeoutMs: 20000,
      what: `the stream back (${i})`,
    });
    await sleep(150);
  }
  pushing = false;
  await pusher;
  const expected = [...pushed].sort((a, b) => b - a).slice(0, 200);
  const got = await eventually(
    async () => {
      const ids = await listedIds(app);
      return expected.every((id) => ids.includes(id)) && ids;
    },
    { timeoutMs: 15000, what: "every pushed message listed" },
  );
  assert.equal(new Set(got).size, got.length, "no message twice");
}

test("twenty dropped streams lose no message and list none twice", async () => {
  const gotify = await server();
  const { app } = await connected(gotify);
  const other = otherWindow();
  try {
    await keepsEveryMessage(gotify, app, 20, () => gotify.control("POST", "streams/drop"));
  } finally {
    other.stop();
  }
});

test("twenty server restarts lose no message and list none twice", async (t) => {
  const gotify = await server();
  const { app } = await connected(gotify);
  try {
    await gotify.control("POST", "restart", { downMs: 0 });
  } catch (error) {
    t.skip(`the test server cannot restart: ${error.message}`);
    return;
  }
  await eventually(async () => (await streamCount(gotify)) === 1, { timeoutMs: 20000, what: "the stream back" });
  await keepsEveryMessage(gotify, app, 20, (i) => gotify.control("POST", "restart", { downMs: i % 2 ? 6000 : 300 }));
});

// The message helpers, the notification dispatch and the sound player in the program's own
// JavaScript engine: the server's dates, crafted megabyte bodies, a dispatch through the real
// commands, and a notification tone reaching a sound server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { existsSync } from "node:fs";
import { launch, makeHome, eventually, startNotificationService } from "./harness.mjs";
import { bundleForPage } from "./page_bundle.mjs";

let home;
let app;
let soundServer;

// A PulseAudio server of the test's own, with a sink that plays into nothing; the program finds
// it under its runtime folder as a desktop's would be found.
async function startSoundServer(runtimeDir) {
  const env = { ...process.env, XDG_RUNTIME_DIR: runtimeDir, HOME: runtimeDir };
  const child = spawn(
    "pulseaudio",
    [
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--log-level=error",
      "--load=module-null-sink",
      "--load=module-native-protocol-unix",
    ],
    { env, stdio: "ignore" },
  );
  await eventually(() => existsSync(join(runtimeDir, "pulse/native")), { what: "the sound server's socket" });
  // Sink inputs appear while a stream plays: one line per new stream.
  const events = spawn("pactl", ["subscribe"], { env, stdio: ["ignore", "pipe", "ignore"] });
  const server = { newStreams: 0 };
  createInterface({ input: events.stdout }).on("line", (line) => {
    if (/^Event 'new' on sink-input/.test(line)) server.newStreams++;
  });
  server.stop = () => {
    events.kill();
    child.kill();
  };
  return server;
}

before(async () => {
  home = makeHome();
  soundServer = await startSoundServer(home.runtime);
  app = launch(home);
  const bundle = bundleForPage(
    { messages: "messages/index.ts", dispatch: "notify/dispatch.ts", sounds: "notify/sounds.ts" },
    "__helpers",
  );
  await app.ready("main");
  await app.eval("main", `${await bundle}\nreturn null;`);
});

after(async () => {
  await app?.stop();
  soundServer?.stop();
  home?.remove();
});

test("dates with nine fraction digits and an offset parse and format", async () => {
  const result = await app.eval(
    "main",
    `
    const { parseMessageDate, formatMessageTime, formatMessageDate } = __helpers.messages;
    const text = "2024-01-02T03:04:05.123456789+01:00";
    return {
      parsed: parseMessageDate(text)?.toISOString() ?? null,
      utc: parseMessageDate("2024-01-02T03:04:05.999999999Z")?.toISOString() ?? null,
      time: formatMessageTime(text),
      date: formatMessageDate(text),
      junk: formatMessageTime("not a date"),
    };`,
  );
  assert.equal(result.parsed, "2024-01-02T02:04:05.123Z");
  assert.equal(result.utc, "2024-01-02T03:04:05.999Z");
  assert.notEqual(result.time, "2024-01-02T03:04:05.123456789+01:00");
  assert.match(result.time, /Jan/);
  assert.match(result.date, /Jan/);
  assert.equal(result.junk, "not a date");
});

test("crafted megabyte bodies go through the helpers without freezing the page", async () => {
  const results = await app.eval(
    "main",
    `
    const { stripBodyImages, stripMarkdown, extractMessageImages, hasMessageMedia } = __helpers.messages;
    const { notificationBody } = __helpers.dispatch;
    const extras = { "client::display": { contentType: "text/markdown" } };
    const size = 1 << 20;
    const bodies = {
      brackets: "[".repeat(size),
      images: "![".repeat(size / 2),
      stars: "*a".repeat(size / 2),
      spaces: " ".repeat(size) + "x",
      unclosed: "![](a '".repeat(size / 8),
    };
    const out = {};
    for (const [name, body] of Object.entries(bodies)) {
      const message = { id: 1, appid: 1, title: "", message: body, priority: 5, date: "", extras };
      const started = performance.now();
      const summary = {
        notification: notificationBody(message).length,
        stripped: stripBodyImages(body, { hasMedia: true }).length,
        preview: stripMarkdown(body).length,
        images: extractMessageImages(message, "https://g.example/").length,
        media: hasMessageMedia(message),
      };
      summary.ms = performance.now() - started;
      out[name] = summary;
    }
    return out;`,
    60000,
  );
  for (const [name, r] of Object.entries(results)) {
    // A quadratic scan of a megabyte takes minutes; a linear one a few milliseconds.
    assert.ok(r.ms < 1000, `${name} took ${r.ms} ms`);
    assert.equal(r.images, 0, name);
    assert.equal(r.media, false, name);
  }
  assert.deepEqual(
    Object.fromEntries(Object.entries(results).map(([name, r]) => [name, [r.notification, r.stripped, r.preview]])),
    {
      brackets: [280, 1 << 20, 1 << 20],
      images: [280, 1 << 20, 1 << 20],
      stars: [280, 1 << 20, 1 << 19], // emphasis pairs the stars
      spaces: [1, 1, (1 << 20) + 1],
      unclosed: [279, 7 << 17, 7 << 17], // the cut falls after a space, which goes
    },
  );
});

const dispatch = (message, settings) =>
  app.eval(
    "main",
    `
  try {
    return { outcome: await __helpers.dispatch.dispatchNotification(${JSON.stringify(message)}, { name: "Backups", image: "" }, ${JSON.stringify(settings)}) };
  } catch (e) {
    return { error: e.message ?? String(e) };
  }`,
  );

test("a dispatched message reaches the toast window or the desktop, markup escaped and text made valid", async () => {
  // A listener of the test's own, beside the toast page's, sees what the page is sent.
  const listenerId = await app.eval(
    "toast",
    `
    window.__shown = [];
    const channel = window.__nimbrelIpc.channel((m) => window.__shown.push(m.payload));
    return await window.__nimbrelIpc.invoke("plugin:event|listen", { event: "toast:show", handler: channel });`,
  );
  const service = startNotificationService();
  try {
    await service.ready;
    const message = {
      id: 5,
      appid: 3,
      title: "Disk <full> \ud800",
      message: "**a & b** <i>x</i> \udc00",
      priority: 9,
      date: "2024-01-02T03:04:05.123456789Z",
      extras: { "client::display": { contentType: "text/markdown" } },
    };
    assert.deepEqual(await dispatch(message, {}), { outcome: "toast-shown" });
    const [shown] = await eventually(() => app.eval("toast", "return window.__shown.length ? window.__shown : null"));
    assert.deepEqual(shown, {
      id: 5,
      appId: 3,
      appName: "Backups",
      appImage: null,
      mediaUrl: null,
      title: "Disk <full> \ufffd",
      body: "a & b <i>x</i> \ufffd",
      priority: 9,
      date: "2024-01-02T03:04:05.123456789Z",
      isMarkdown: true,
    });
    // Gotify may leave the priority out: such a message is shown as priority 0, never dropped.
    const { priority: _p, ...withoutPriority } = message;
    assert.deepEqual(await dispatch(withoutPriority, {}), { outcome: "toast-shown" });
    const second = await eventually(() => app.eval("toast", "return window.__shown[1] ?? null"));
    assert.equal(second.priority, 0);

    assert.deepEqual(await dispatch(message, { useNativeNotifications: true }), { outcome: "native-shown" });
    // Without a toast listener the toast fails and the desktop's notification takes over. The
    // toast page listens too: every listener of the page goes.
    await app.eval(
      "toast",
      `
      for (let eventId = 0; eventId <= Math.max(500, ${listenerId}); eventId++) await window.__nimbrelIpc.invoke("plugin:event|unlisten", { event: "toast:show", eventId });
      return null;`,
    );
    assert.deepEqual(await dispatch({ ...message, priority: 2 }, {}), { outcome: "native-shown" });
    await eventually(() => service.calls.length === 2, { what: "both notifications received" });
    const [first, fallback] = service.calls;
    assert.equal(first.summary, "Disk <full> \ufffd");
    assert.equal(first.body, "a &amp; b &lt;i&gt;x&lt;/i&gt; \ufffd");
    assert.equal(first.hints.urgency, 2);
    assert.equal(fallback.hints.urgency, 0);
  } finally {
    await service.stop();
  }
  const lost = await dispatch({ id: 7, appid: 3, title: "t", message: "m", priority: 5, date: "" }, {});
  assert.match(lost.error, /no listener for toast:show.* \| .*org\.freedesktop\.Notifications/);
});

test("a notification tone plays through the desktop's sound server, without a click first", async () => {
  const before = soundServer.newStreams;
  const logged = await app.eval(
    "main",
    `
    const warnings = [];
    const warn = console.warn;
    console.warn = (...args) => warnings.push(args.map(String).join(" "));
    try {
      await __helpers.sounds.playNotificationSound({ enabled: true, volume: 30, mode: "all", preset: "chime" }, 10);
    } finally {
      console.warn = warn;
    }
    return warnings;`,
  );
  assert.deepEqual(logged, []);
  await eventually(() => soundServer.newStreams > before, { what: "a stream on the sound server" });
});

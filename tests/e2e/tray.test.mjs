// The tray as a desktop sees it: a StatusNotifierItem registered with a watcher that the test
// owns, its menu read and clicked over dbusmenu, and what the choices do to the program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { launch, makeHome, eventually, repo, startTrayWatcher } from "./harness.mjs";

const run = promisify(execFile);
const helper = join(repo, "tests/e2e/sni.py");
const python = "/usr/bin/python3"; // the one with gi

const host = async (...args) => (await run(python, [helper, ...args])).stdout;

// Calls one of the program's commands from the main page: {ok, value} or {ok: false, error}.
const command = (cmd, args) =>
  app.eval(
    "main",
    `
    try {
      return { ok: true, value: await window.__nimbrelIpc.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}) };
    } catch (e) {
      return { ok: false, error: typeof e === "string" ? e : e.message };
    }`,
  );

let home;
let app;
let service;
let watcher;

// Every tray event the main page can hear, in arrival order.
const trayEvents = [
  "tray:open",
  "tray:toggle-pause",
  "tray:toggle-sound",
  "tray:snooze:15m",
  "tray:snooze:1h",
  "tray:snooze:4h",
  "tray:snooze:9am",
  "tray:clear-snooze",
  "tray:reconnect",
  "tray:set-toast-monitor",
];
const heard = () => app.eval("main", "return window.__tray");
const forget = () => app.eval("main", "window.__tray.length = 0");

before(async () => {
  watcher = startTrayWatcher();
  await watcher.ready;
  home = makeHome();
  app = launch(home);
  service = `org.kde.StatusNotifierItem-${app.child.pid}-1`;
  await app.ready("main");
  await app.ready("toast");
  await app.eval(
    "main",
    `
    window.__tray = [];
    for (const event of ${JSON.stringify(trayEvents)}) {
      const handler = window.__nimbrelIpc.channel((m) =>
        window.__tray.push({ event: m.event, payload: m.payload, mainVisible: !document.hidden }));
      await window.__nimbrelIpc.invoke("plugin:event|listen", { event, handler });
    }`,
  );
});

after(async () => {
  await watcher?.stop();
  await app?.stop();
  home?.remove();
});

test("registers with the watcher, and again with one that appears after the start", async () => {
  await eventually(() => watcher.registered.includes(service), { what: "registration" });
  await watcher.stop();
  watcher = startTrayWatcher();
  await watcher.ready;
  await eventually(() => watcher.registered.includes(service), { what: "registration with the new watcher" });
});

test("the item is no menu, shows the program's icon and says Nimbrel", async () => {
  const item = JSON.parse(await host("item", service));
  assert.equal(item.ItemIsMenu, false);
  assert.equal(item.Menu, "/MenuBar");
  assert.equal(item.Title, "Nimbrel");
  assert.equal(item.Status, "Active");
  assert.equal(item.ToolTip.title, "Nimbrel");
  assert.equal(item.IconPixmap.length, 1);
  const [pixmap] = item.IconPixmap;
  assert.deepEqual([pixmap.width, pixmap.height], [32, 32]);
  assert.equal(pixmap.rgba, readFileSync(join(repo, "icons/32x32.rgba")).toString("hex"));
});

test("the menu holds the ten entries with their submenus and start texts", async () => {
  const shape = (node) => {
    if (node.type === "separator") return "---";
    let text = node.label;
    if (node["toggle-type"] === "checkmark") text += node["toggle-state"] === 1 ? " [x]" : " [ ]";
    if (node["children-display"] === "submenu") return { [text]: (node.children ?? []).map(shape) };
    return text;
  };
  const root = JSON.parse(await host("layout", service));
  assert.deepEqual(root.children.map(shape), [
    "Open Nimbrel",
    "---",
    "Pause notifications",
    "Unmute notification sounds",
    { Snooze: ["15 minutes", "1 hour", "4 hours", "Until 9 AM", "---", "Clear snooze"] },
    { "Notifications on": ["Auto (active window monitor) [x]", "Monitor 1 — 1920×1080 — Primary [ ]"] },
    "---",
    "Reconnect",
    "---",
    "Quit",
  ]);
  for (const node of root.children) assert.notEqual(node.enabled, false);
});

test("each menu choice sends its event to the page; the monitor items send their ids", async () => {
  await forget();
  const choices = [
    ["Pause notifications", "tray:toggle-pause", null],
    ["Unmute notification sounds", "tray:toggle-sound", null],
    ["15 minutes", "tray:snooze:15m", null],
    ["1 hour", "tray:snooze:1h", null],
    ["4 hours", "tray:snooze:4h", null],
    ["Until 9 AM", "tray:snooze:9am", null],
    ["Clear snooze", "tray:clear-snooze", null],
    ["Reconnect", "tray:reconnect", null],
    ["Auto (active window monitor)", "tray:set-toast-monitor", "auto"],
    ["Monitor 1 — 1920×1080 — Primary", "tray:set-toast-monitor", "screen"],
  ];
  for (const [label] of choices) await host("click", service, label);
  const got = await eventually(
    async () => {
      const events = await heard();
      return events.length >= choices.length && events;
    },
    { what: "all tray events" },
  );
  assert.deepEqual(
    got.map(({ event, payload }) => [event, payload]),
    choices.map(([, event, payload]) => [event, payload]),
  );
});

test("Open Nimbrel shows the hidden main window, then sends tray:open", async () => {
  await app.control.request({ op: "hide", label: "main" });
  await eventually(async () => !(await app.windows()).main.visible, { what: "main hidden" });
  await forget();
  await host("click", service, "Open Nimbrel");
  const got = await eventually(async () => (await heard()).find((e) => e.event === "tray:open"), { what: "tray:open" });
  assert.deepEqual([got.payload, got.mainVisible], [null, true]);
  assert.equal((await app.windows()).main.visible, true);
});

test("Open Nimbrel puts the main window back where the user left it", async () => {
  // Placed by code first, then moved as by the user.
  await command("plugin:window|set_position", { value: { Logical: { x: 123, y: 77 } } });
  await eventually(async () => (await app.windows()).main.x === 123, { what: "main placed" });
  await app.control.request({ op: "move", label: "main", x: 345, y: 210 });
  await eventually(
    async () => {
      const { main } = await app.windows();
      return main.x === 345 && main.y === 210;
    },
    { what: "main moved" },
  );
  await app.control.request({ op: "close", label: "main" });
  await eventually(async () => !(await app.windows()).main.visible, { what: "main hidden by close" });
  await host("click", service, "Open Nimbrel");
  await eventually(async () => (await app.windows()).main.visible, { what: "main shown" });
  // Give a move back to the old place time to arrive.
  await new Promise((done) => setTimeout(done, 300));
  const { main } = await app.windows();
  assert.deepEqual([main.x, main.y], [345, 210]);
});

test("a left click (Activate) brings a hidden or minimized main window back without an event", async () => {
  await app.control.request({ op: "hide", label: "main" });
  await eventually(async () => !(await app.windows()).main.visible, { what: "main hidden" });
  await forget();
  await host("call", service, "Activate");
  await eventually(
    async () => {
      const { main } = await app.windows();
      return main.visible && main.active;
    },
    { what: "main shown and focused" },
  );
  await app.control.request({ op: "minimize", label: "main" });
  await eventually(async () => (await app.windows()).main.iconified, { what: "main minimized" });
  await host("call", service, "Activate");
  await eventually(
    async () => {
      const { main } = await app.windows();
      return !main.iconified && main.active;
    },
    { what: "main unminimized and focused" },
  );
  // Other buttons leave a hidden window hidden.
  await app.control.request({ op: "hide", label: "main" });
  await host("call", service, "SecondaryActivate");
  await host("call", service, "ContextMenu");
  await host("layout", service); // a round trip after the calls
  assert.equal((await app.windows()).main.visible, false);
  assert.deepEqual(await heard(), []);
  await host("call", service, "Activate");
  await eventually(async () => (await app.windows()).main.visible, { what: "main shown" });
});

test("closing the main window hides it and the program stays", async () => {
  await eventually(async () => (await app.windows()).main.visible, { what: "main shown" });
  // The close request a window manager's close button sends (keystrokes to the WM proved unreliable).
  await app.control.request({ op: "close", label: "main" });
  await eventually(async () => !(await app.windows()).main.visible, { what: "main hidden by close" });
  assert.equal(app.child.exitCode, null);
  assert.equal((await app.windows()).toast !== undefined, true);
  await host("call", service, "Activate");
  await eventually(async () => (await app.windows()).main.visible, { what: "main back" });
});

test("a check mark set by the page moves in the menu and sends no menu event back", async () => {
  const marks = async () => {
    const root = JSON.parse(await host("layout", service));
    return root.children.find((n) => n.label === "Notifications on").children.map((n) => n["toggle-state"]);
  };
  await forget();
  assert.deepEqual(await command("set_tray_toast_monitor", { id: "screen" }), { ok: true, value: null });
  assert.deepEqual(await marks(), [0, 1]);
  assert.deepEqual(await command("set_tray_toast_monitor", { id: "auto" }), { ok: true, value: null });
  assert.deepEqual(await marks(), [1, 0]);
  assert.deepEqual(await heard(), []);
});

test("the unread badge and tooltip reach the host, which is told to redraw", async () => {
  const pixel = (pixmap, column, row) => pixmap.rgba.slice((row * 32 + column) * 8, (row * 32 + column) * 8 + 8);
  const plain = readFileSync(join(repo, "icons/32x32.rgba")).toString("hex");
  const cases = [
    [1, "Nimbrel — 1 unread", true],
    [4294967295, "Nimbrel — 4294967295 unread", true],
    [0, "Nimbrel", false],
  ];
  for (const [count, tooltip, badge] of cases) {
    const seen = watcher.signals.length;
    assert.deepEqual(await command("update_tray_badge", { count }), { ok: true, value: null });
    await eventually(
      () => {
        const fresh = watcher.signals.slice(seen);
        return fresh.includes("NewIcon") && fresh.includes("NewToolTip");
      },
      { what: `NewIcon and NewToolTip after ${count}` },
    );
    const item = JSON.parse(await host("item", service));
    assert.equal(item.ToolTip.title, tooltip);
    const [pixmap] = item.IconPixmap;
    if (!badge) {
      assert.equal(pixmap.rgba, plain);
      continue;
    }
    assert.equal(pixel(pixmap, 27, 27), "e11d48ff");
    assert.equal(pixel(pixmap, 22, 26), "ffffffff");
    assert.equal(pixel(pixmap, 22, 22), plain.slice((22 * 32 + 22) * 8, (22 * 32 + 22) * 8 + 8));
  }
});

test("Quit ends the program with exit code 0 through the normal exit, which saves the window state", async () => {
  await host("click", service, "Quit");
  const { code, signal } = await app.exited;
  assert.deepEqual([code, signal], [0, null]);
  assert.equal(existsSync(join(home.config, "net.nimbrel.app", ".window-state.json")), true);
});

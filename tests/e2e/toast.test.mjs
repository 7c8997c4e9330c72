// The toast window in the real program: cards sent through `show_toast` from the main page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import { launch, makeHome, eventually, netWmState, repo, screenshot } from "./harness.mjs";
import { startGotifyTestServer } from "../../tools/gotify-test-server/harness.js";

const run = promisify(execFile);
const shots = join(repo, "build/screenshots");

let home;
let app;

const payload = (id, over = {}) => ({
  id,
  appId: 2,
  appName: "Backups",
  appImage: null,
  mediaUrl: null,
  title: `Nightly run ${id}`,
  body: "All volumes copied.\nNext run at 02:00.",
  priority: 5,
  date: new Date().toISOString(),
  isMarkdown: false,
  ...over,
});

const showToast = (p) => app.invoke("main", "show_toast", { payload: p });
// What the main page's settings changes send to every window.
const broadcast = (event, value) => app.invoke("main", "plugin:event|emit", { event, payload: value });
const cardIds = () =>
  app.eval("toast", "return [...document.querySelectorAll('[data-toast-id]')].map((e) => Number(e.dataset.toastId))");
const focusedXid = async () => Number((await run("xdotool", ["getwindowfocus"])).stdout.trim());

// The page places the window in its layout run, a few round trips after the card is drawn.
async function toastAt(x, y, height, what) {
  let toast;
  try {
    return await eventually(
      async () => {
        ({ toast } = await app.windows());
        return toast.visible && toast.mapped && toast.x === x && toast.y === y && toast.height === height && toast;
      },
      { what },
    );
  } catch {
    assert.fail(
      `${what}: the toast window is at ${JSON.stringify(toast && [toast.x, toast.y, toast.width, toast.height])}, visible ${toast?.visible}`,
    );
  }
}

async function clear() {
  await app.eval(
    "toast",
    "for (const b of document.querySelectorAll('[aria-label=\"Dismiss notification\"]')) b.click()",
  );
  await eventually(async () => !(await app.windows()).toast.visible, { what: "toast hidden" });
}

before(async () => {
  home = makeHome();
  app = launch(home);
  await app.ready("main");
  await app.ready("toast");
  await eventually(async () => (await app.windows()).main.active, { what: "main window focused" });
});

after(async () => {
  await app?.stop();
  home?.remove();
});

test("the toast window has an alpha visual, so only the cards are opaque", async () => {
  const { toast } = await app.windows();
  assert.equal(toast.visualDepth, 32);
  assert.equal(await app.eval("toast", "return getComputedStyle(document.body).backgroundColor"), "rgba(0, 0, 0, 0)");
});

test("a card shows at the bottom-right corner of the work area, without taking the focus", async () => {
  const before = await focusedXid();
  assert.deepEqual(await showToast(payload(1)), { ok: true, value: null });
  // One card of 180px with 8px padding, 20px from the right and bottom edges of 1920 x 1080.
  const toast = await toastAt(1520, 864, 196, "one card at the bottom right");
  assert.equal(toast.width, 380);
  assert.deepEqual(await cardIds(), [1]);
  assert.equal(toast.active, false);
  assert.match(await netWmState(toast.xid), /_NET_WM_STATE_ABOVE/);
  assert.equal(await focusedXid(), before);
  assert.notEqual(await focusedXid(), toast.xid);
  assert.deepEqual(await app.invoke("toast", "plugin:window|is_focused"), { ok: true, value: false });
  // A real click on the dismiss button: the card goes, and the focus stays where it was. The
  // button is measured once the card has slid in.
  await sleep(400);
  const button = await app.eval(
    "toast",
    `
    const r = document.querySelector('[aria-label="Dismiss notification"]').getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
  );
  await run("xdotool", ["mousemove", String(toast.x + button[0]), String(toast.y + button[1]), "click", "1"]);
  await eventually(async () => !(await app.windows()).toast.visible, { what: "toast hidden after the click" });
  assert.equal(await focusedXid(), before);
  await run("xdotool", ["mousemove", "5", "5"]);
});

test("a placement change moves the stack; three cards grow the window newest first", async () => {
  await broadcast("toast:placement-changed", "top-left");
  for (const id of [11, 12, 13]) assert.equal((await showToast(payload(id, { priority: 3 + id - 11 }))).ok, true);
  await eventually(async () => (await cardIds()).length === 3, { what: "three cards" });
  const toast = await toastAt(20, 20, 572, "three cards at the top left");
  assert.deepEqual(await cardIds(), [13, 12, 11]);
  await sleep(400); // the slide-in animation
  await screenshot(toast.xid, join(shots, "toast-stack-light.png"));
  await broadcast("toast:theme-changed", "dark");
  await eventually(async () => (await app.eval("toast", "return document.documentElement.dataset.theme")) === "dark", {
    what: "dark theme",
  });
  await sleep(100);
  await screenshot(toast.xid, join(shots, "toast-stack-dark.png"));
  await broadcast("toast:theme-changed", "light");
  assert.equal((await app.windows()).toast.active, false);
  await clear();
  await broadcast("toast:placement-changed", "bottom-right");
});

// The toast window draws the cards' shadow from an image made for its style; it must look as the
// card's own box-shadow does. The two are drawn side by side in the main window, on its opaque
// background, and the pixels around the cards compared.
const COMPARE = `
import sys
from gi.repository import GdkPixbuf
image = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
pixels, n, stride = image.get_pixels(), image.get_n_channels(), image.get_rowstride()
a, b, reach, w, h = (int(v) for v in sys.argv[2:7])
worst, off = 0, 0
for y in range(-reach, h + reach):
    for x in range(-reach, w + reach):
        if 0 <= x < w and 0 <= y < h:
            continue
        i, j = (y + 100) * stride + (x + a) * n, (y + 100) * stride + (x + b) * n
        d = max(abs(pixels[i + c] - pixels[j + c]) for c in range(3))
        worst = max(worst, d)
        off += d > 2
print(worst, off)
`;

test("the cards' shadow image looks as their box-shadow does", async () => {
  const { main } = await app.windows();
  for (const [blur, alpha, radius] of [
    [24, 0.32, 0],
    [40, 0.8, 12],
    [3, 0.5, 24],
  ]) {
    await broadcast("toast:style-changed", { cardShadowBlur: blur, cardShadowAlpha: alpha, cardRadius: radius });
    const vars = await eventually(
      () =>
        app.eval(
          "toast",
          `const s = document.documentElement.style;
           return s.getPropertyValue("--toast-card-shadow-blur") === "${blur}px" &&
             [...s].filter((p) => p.startsWith("--")).map((p) => [p, s.getPropertyValue(p)]);`,
        ),
      { what: "the toast window's style" },
    );
    assert.ok(
      vars.some(([p, v]) => p === "--toast-card-box-shadow" && v === "none"),
      "the image is in place",
    );
    // Left, a card with the window's properties; right, the same card with only its box-shadow.
    await app.eval(
      "main",
      `const vars = ${JSON.stringify(vars)};
       const box = document.createElement("div");
       box.id = "shadow-compare";
       box.style.cssText = "position:fixed;inset:0;z-index:9999;background:#fff";
       const card = (left, withImage) => {
         const slot = document.createElement("div");
         slot.className = withImage ? "toast-card-enter" : "";
         slot.style.cssText = "position:absolute;top:100px;left:" + left + "px;width:364px;height:180px;animation:none";
         const inner = document.createElement("div");
         inner.style.cssText = "position:relative;height:100%;background:#dde;border-radius:var(--toast-card-radius);" +
           "box-shadow:var(--toast-card-box-shadow, 0 12px var(--toast-card-shadow-blur) rgba(0, 0, 0, var(--toast-card-shadow-alpha)))";
         if (withImage) for (const [p, v] of vars) slot.style.setProperty(p, v);
         else for (const [p, v] of vars) if (!p.startsWith("--toast-card-shadow-") || /blur|alpha/.test(p)) inner.style.setProperty(p, v);
         if (!withImage) inner.style.removeProperty("--toast-card-box-shadow");
         slot.append(inner);
         box.append(slot);
       };
       card(150, true);
       card(650, false);
       document.body.append(box);
       return null;`,
    );
    await sleep(300);
    const shot = await screenshot(main.xid, join(shots, `toast-shadow-compare-${blur}.png`));
    await app.eval("main", `document.getElementById("shadow-compare").remove(); return null`);
    const reach = Math.ceil(blur * 1.4) + 12;
    const { stdout } = await run("/usr/bin/python3", ["-c", COMPARE, shot, "150", "650", String(reach), "364", "180"]);
    const [worst, off] = stdout.trim().split(" ").map(Number);
    assert.ok(worst <= 8 && off < 100, `blur ${blur}: the image differs by up to ${worst} in ${off} pixels`);
  }
  await broadcast("toast:style-changed", {});
});

test("a card times out and the window hides", async () => {
  await broadcast("toast:dismiss-time-changed", { mode: "custom", seconds: 2 });
  const started = Date.now();
  await showToast(payload(21));
  await toastAt(1520, 864, 196, "card shown");
  await eventually(async () => !(await app.windows()).toast.visible, {
    timeoutMs: 6000,
    what: "toast hidden after its time",
  });
  const elapsed = Date.now() - started;
  assert.ok(elapsed >= 1900, `hidden after ${elapsed} ms`);
  assert.deepEqual(await cardIds(), []);
  await broadcast("toast:dismiss-time-changed", { mode: "priority", seconds: 6 });
});

test("the pointer on a card holds its time; leaving it, the card times out", async () => {
  await broadcast("toast:dismiss-time-changed", { mode: "custom", seconds: 3 });
  await showToast(payload(25));
  const toast = await toastAt(1520, 864, 196, "card shown");
  // A second of its time gone, and the card slid in (one moving under a still pointer is not hovered).
  await sleep(1000);
  // In a few steps, as a hand moves it.
  for (const dx of [170, 180, 190]) await run("xdotool", ["mousemove", String(toast.x + dx), String(toast.y + 60)]);
  const hovered = "return document.querySelector('[data-toast-id=\"25\"]')?.matches(':hover') ?? false";
  await eventually(() => app.eval("toast", hovered), {
    timeoutMs: 1500,
    what: "the page sees the pointer on the card",
  });
  await sleep(3000);
  assert.deepEqual(await cardIds(), [25], "held while the pointer is on it");
  assert.equal((await app.windows()).toast.visible, true);
  const left = Date.now();
  await run("xdotool", ["mousemove", "5", "5"]);
  await eventually(async () => !(await app.windows()).toast.visible, { timeoutMs: 6000, what: "toast hidden" });
  // What was left of its time: not a whole new one, and not nothing.
  const elapsed = Date.now() - left;
  assert.ok(elapsed >= 300 && elapsed < 3000, `hidden ${elapsed} ms after the pointer left`);
  await broadcast("toast:dismiss-time-changed", { mode: "priority", seconds: 6 });
});

test("Open brings the main window forward and hides the toast window", async () => {
  await app.control.request({ op: "hide", label: "main" });
  await eventually(async () => !(await app.windows()).main.visible, { what: "main hidden" });
  await showToast(payload(31));
  await toastAt(1520, 864, 196, "card shown");
  await app.eval("toast", "document.querySelector('button').click()");
  const windows = await eventually(
    async () => {
      const w = await app.windows();
      return w.main.visible && !w.toast.visible && w;
    },
    { what: "main shown, toast hidden" },
  );
  assert.equal(windows.toast.active, false);
  await eventually(async () => (await cardIds()).length === 0, { what: "card gone" });
});

test("a message pushed to the server while the main window is unfocused comes up as a card; Open brings the main window", async () => {
  const gotify = await startGotifyTestServer();
  const serverHome = makeHome();
  const folder = join(serverHome.config, "net.nimbrel.app");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  // An older settings file with the token in it: moved to the secret store on load.
  writeFileSync(
    join(folder, "settings.json"),
    JSON.stringify({
      config: {
        gotifyUrl: gotify.url,
        clientToken: gotify.clientToken,
        notificationsPaused: false,
        toastPlacement: "top-right",
      },
    }),
    { mode: 0o600 },
  );
  const connected = launch(serverHome, { name: "server" });
  let elsewhere;
  try {
    await connected.ready("main");
    await connected.ready("toast");
    await eventually(async () => (await gotify.control("GET", "streams")).count === 1, {
      timeoutMs: 15000,
      what: "the stream",
    });
    elsewhere = spawn("xmessage", ["-geometry", "+100+100", "elsewhere"], { stdio: "ignore" });
    await eventually(async () => !(await connected.windows()).main.active, { what: "main unfocused" });
    const res = await fetch(`${gotify.url}/message`, {
      method: "POST",
      headers: { "X-Gotify-Key": gotify.appToken, "Content-Type": "application/json" },
      body: JSON.stringify({ title: "Disk almost full", message: "/var at 91%", priority: 8 }),
    });
    const { id } = await res.json();
    const toast = await eventually(
      async () => {
        const { toast } = await connected.windows();
        return toast.visible && toast.x === 1920 - 380 - 20 && toast.y === 20 && toast;
      },
      { what: "card at the top right" },
    );
    const text = await connected.eval(
      "toast",
      `return document.querySelector('[data-toast-id="${id}"]')?.textContent ?? null`,
    );
    assert.match(text, /Disk almost full/);
    assert.match(text, /\/var at 91%/);
    // Loopback servers get no icon without a trusted host: the initials stand in.
    assert.equal(await connected.eval("toast", "return document.querySelectorAll('img').length"), 0);
    assert.equal(toast.active, false);
    await connected.eval("toast", "document.querySelector('button').click()");
    await eventually(
      async () => {
        const w = await connected.windows();
        return w.main.visible && !w.toast.visible;
      },
      { what: "main shown, toast hidden" },
    );
  } finally {
    elsewhere?.kill("SIGTERM");
    await connected.stop();
    serverHome.remove();
    await gotify.stop();
  }
});

test("cards go to the chosen monitor's work area; a monitor change waits for the next card", async () => {
  // Two monitors side by side on the one Xvfb screen; the right one has a 40px panel at the bottom.
  const monitors = [
    { name: "LEFT", x: 0, y: 0, width: 960, height: 1080, primary: true },
    { name: null, x: 960, y: 0, width: 960, height: 1080, workArea: { x: 960, y: 0, width: 960, height: 1040 } },
  ];
  const twoHome = makeHome();
  const two = launch(twoHome, { name: "two", env: { NIMBREL_TEST_MONITORS: JSON.stringify(monitors) } });
  const place = async (x, y, height, what) =>
    eventually(
      async () => {
        const { toast } = await two.windows();
        return toast.visible && toast.x === x && toast.y === y && toast.height === height && toast;
      },
      { what },
    );
  try {
    await two.ready("main");
    await two.ready("toast");
    const listed = await two.invoke("main", "list_monitors");
    assert.deepEqual(
      listed.value.map((m) => m.id),
      ["LEFT", "960,0"],
    );
    // The unnamed monitor is chosen by its x,y id.
    await two.invoke("main", "plugin:event|emit", { event: "toast:monitor-changed", payload: "960,0" });
    await two.invoke("main", "show_toast", { payload: payload(41) });
    await place(960 + 960 - 400, 1040 - 196 - 20, 196, "card on the right monitor, above its panel");
    await two.invoke("main", "plugin:event|emit", { event: "toast:monitor-changed", payload: "LEFT" });
    await sleep(300);
    assert.equal((await two.windows()).toast.x, 1520, "the window stays until the next layout run");
    await two.invoke("main", "show_toast", { payload: payload(42) });
    await place(960 - 400, 1080 - 384 - 20, 384, "two cards on the left monitor");
    // A monitor that is gone: the one the window lies on.
    await two.invoke("main", "plugin:event|emit", { event: "toast:monitor-changed", payload: "HDMI-9" });
    await two.invoke("main", "show_toast", { payload: payload(43) });
    await place(960 - 400, 1080 - 572 - 20, 572, "three cards where the window was");
  } finally {
    await two.stop();
    twoHome.remove();
  }
});

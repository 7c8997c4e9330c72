import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { launch, makeHome, eventually, netWmState, childPids } from "./harness.mjs";

let home;
let app;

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

test("the main window opens visible, focused, 1100 x 720 and decorated", async () => {
  const { main } = await eventually(
    async () => {
      const w = await app.windows();
      return w.main.active && w;
    },
    { what: "main window focused" },
  );
  assert.equal(main.visible, true);
  assert.equal(main.title, "Nimbrel");
  assert.deepEqual([main.width, main.height], [1100, 720]);
  assert.equal(main.decorated, true);
  assert.equal(main.resizable, true);
  assert.equal(main.skipTaskbar, false);
  assert.equal(main.keepAbove, false);
  assert.equal(main.uri, "nimbrel://localhost/index.html");
  assert.equal(await app.eval("main", "return document.documentElement.dataset.window"), "main");
});

test("the main window cannot be made smaller than 720 x 480", async () => {
  await app.control.request({ op: "resize", label: "main", width: 300, height: 200 });
  const main = await eventually(
    async () => {
      const { main } = await app.windows();
      return main.width !== 1100 && main;
    },
    { what: "resize" },
  );
  assert.deepEqual([main.width, main.height], [720, 480]);
  await app.control.request({ op: "resize", label: "main", width: 1100, height: 720 });
});

test("the toast window exists hidden, undecorated, on top, out of the taskbar and unfocusable", async () => {
  const { toast } = await app.windows();
  assert.equal(toast.visible, false);
  assert.equal(toast.active, false);
  assert.equal(toast.title, "Nimbrel notification");
  assert.equal(toast.decorated, false);
  assert.equal(toast.resizable, false);
  assert.equal(toast.skipTaskbar, true);
  assert.equal(toast.skipPager, true);
  assert.equal(toast.acceptFocus, false);
  assert.equal(toast.focusOnMap, false);
  assert.equal(toast.keepAbove, true);
  assert.equal(toast.typeHint, "notification");
  assert.equal(toast.uri, "nimbrel://localhost/index.html#/toast");
  assert.equal(await app.eval("toast", "return document.documentElement.dataset.window"), "toast");
});

test("shown, the toast window keeps 380 x 200, stays on top and does not take the focus", async () => {
  // The toast page hides its window once it has read the settings (it styles its root then);
  // that must be over before the window is shown here.
  await eventually(
    () => app.eval("toast", "return document.documentElement.style.getPropertyValue('--toast-card-height') !== ''"),
    { what: "toast page started" },
  );
  await sleep(200);
  await app.control.request({ op: "show", label: "toast" });
  const { toast, main } = await eventually(
    async () => {
      const w = await app.windows();
      return w.toast.mapped && w;
    },
    { what: "toast mapped" },
  );
  assert.deepEqual([toast.width, toast.height], [380, 200]);
  assert.equal(toast.active, false);
  assert.equal(main.active, true);
  assert.match(await netWmState(toast.xid), /_NET_WM_STATE_ABOVE/);
  assert.match(await netWmState(toast.xid), /_NET_WM_STATE_SKIP_TASKBAR/);
  await app.control.request({ op: "hide", label: "toast" });
});

test("pages are served with the policy: inline script refused, the module bundle admitted", async () => {
  const result = await app.eval(
    "main",
    `
    const policy = (await fetch("/index.html")).headers.get("content-security-policy");
    window.__inlineRan = false;
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.head.append(s);
    await new Promise((r) => setTimeout(r, 50));
    const modules = [...document.querySelectorAll("script[type=module]")].map((m) => m.src);
    let evalRan = true;
    try { eval("1"); } catch { evalRan = false; }
    return { policy, inlineRan: window.__inlineRan, evalRan, modules, rendered: !!document.getElementById("root").firstChild };
  `,
  );
  assert.equal(result.inlineRan, false);
  assert.equal(result.evalRan, false);
  assert.equal(result.rendered, true, "the module bundle ran and rendered");
  assert.match(result.modules[0], /^nimbrel:\/\/localhost\/assets\/index-[\w-]+\.js$/);
  const directives = result.policy.split("; ").map((d) => d.split(" ")[0]);
  assert.deepEqual(directives, [
    "default-src",
    "img-src",
    "style-src",
    "script-src",
    "connect-src",
    "font-src",
    "frame-src",
    "object-src",
  ]);
  assert.match(
    result.policy,
    /script-src 'self' 'wasm-unsafe-eval'( 'sha256-[A-Za-z0-9+/]{43}=')( 'sha256-[A-Za-z0-9+/]{43}=');/,
  );
  assert.match(result.policy, /connect-src 'self' http: https: ws: wss: ipc: nimbrel:;/);
});

test("assets are found by exact, percent-decoded path with their content types, and others are 404", async () => {
  const rows = await app.eval(
    "main",
    `
    const paths = ["/Mango%20Vintage.otf", "/fonts/NotoColorEmoji.woff2", "/nimbrel_logo.png", "/nimbrel_icon.png",
      document.querySelector("link[rel=stylesheet]").getAttribute("href"),
      document.querySelector("script[type=module]").getAttribute("src"),
      "/no-such-file.js", "/index.HTML", "/Mango Vintage.otf.bak"];
    const out = [];
    for (const p of paths) {
      const r = await fetch(p);
      const body = await r.arrayBuffer();
      out.push([p, r.status, r.headers.get("content-type"), body.byteLength]);
    }
    return out;
  `,
  );
  const byPath = Object.fromEntries(rows.map(([p, status, type, size]) => [p, { status, type, size }]));
  assert.deepEqual(byPath["/Mango%20Vintage.otf"].status, 200);
  assert.equal(byPath["/Mango%20Vintage.otf"].type, "font/otf");
  assert.equal(byPath["/fonts/NotoColorEmoji.woff2"].type, "font/woff2");
  assert.ok(byPath["/fonts/NotoColorEmoji.woff2"].size > 1_000_000);
  assert.equal(byPath["/nimbrel_logo.png"].type, "image/png");
  const [css, js] = [rows[4], rows[5]];
  assert.deepEqual([css[1], css[2]], [200, "text/css; charset=utf-8"]);
  assert.deepEqual([js[1], js[2]], [200, "text/javascript; charset=utf-8"]);
  for (const p of ["/no-such-file.js", "/index.HTML", "/Mango Vintage.otf.bak"]) assert.equal(byPath[p].status, 404, p);
});

test("a close from the window manager only hides the toast window; it shows again", async () => {
  await app.control.request({ op: "show", label: "toast" });
  await eventually(async () => (await app.windows()).toast.mapped, { what: "toast mapped" });
  await app.control.request({ op: "close", label: "toast" });
  const { toast } = await eventually(
    async () => {
      const w = await app.windows();
      return w.toast && !w.toast.visible && w;
    },
    { what: "toast hidden" },
  );
  assert.equal(toast.uri, "nimbrel://localhost/index.html#/toast");
  assert.deepEqual(await app.invoke("toast", "plugin:window|show"), { ok: true, value: null });
  await eventually(async () => (await app.windows()).toast.mapped, { what: "toast shown again" });
  await app.control.request({ op: "hide", label: "toast" });
});

test("a size asked for while the window manager still answers a show is reached", async () => {
  // The toast page's own calls, as its layout makes them when a card comes to a hidden window. The
  // resize must land at some moment of the window manager's answer to the show; pauses around the
  // ones that caught GTK waiting for an answer that never came.
  const call = (cmd, args = {}) => `window.__nimbrelIpc.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`;
  const size = (height) => call("plugin:window|set_size", { value: { Logical: { width: 380, height } } });
  const height = async () => (await app.windows()).toast.height;
  const pauses = [2, 3, 4].flatMap((a) => [0, 1, 2].flatMap((b) => [3, 4, 5].map((c) => [a, b, c])));
  for (const [a, b, c] of pauses) {
    await app.eval("toast", `await ${size(572)}; await ${call("plugin:window|show")}; return null`);
    await eventually(async () => (await height()) === 572, { what: "572 high" });
    await app.eval("toast", `await ${call("plugin:window|hide")}; return null`);
    await app.eval(
      "toast",
      `const pause = (ms) => new Promise((done) => setTimeout(done, ms));
      await ${call("plugin:window|show")}; await ${call("plugin:window|hide")}; await pause(${a});
      await ${size(196)}; await pause(${b}); await ${call("plugin:window|show")}; await pause(${c});
      await ${size(384)}; return null`,
    );
    try {
      await eventually(async () => (await height()) === 384, { timeoutMs: 2000, what: "384 high" });
    } catch {
      assert.fail(`pauses ${a}, ${b}, ${c} ms: the window stayed ${await height()} high`);
    }
  }
  await app.control.request({ op: "hide", label: "toast" });
});

test("a right click gives no browser menu (Back, Reload); in a text field the editing menu stays", async () => {
  const { main } = await app.windows();
  const info = execFileSync("xwininfo", ["-id", String(main.xid)]).toString();
  const origin = ["X", "Y"].map((axis) => Number(new RegExp(`Absolute upper-left ${axis}:\\s+(-?\\d+)`).exec(info)[1]));
  const menus = () =>
    execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(app.child.pid), ""], {
      stdio: ["ignore", "pipe", "ignore"],
    })
      .toString()
      .trim()
      .split("\n").length;
  const rightClick = async ([x, y]) => {
    execFileSync("xdotool", ["mousemove", String(origin[0] + x), String(origin[1] + y), "click", "3"]);
    await sleep(500);
  };
  const shown = menus();
  await rightClick([900, 600]);
  assert.equal(menus(), shown, "a menu came up on the page");
  const field = await app.eval(
    "main",
    `const b = document.getElementById("in-server-url").getBoundingClientRect();
    return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)]`,
  );
  await rightClick(field);
  assert.ok(menus() > shown, "no editing menu in the field");
  execFileSync("xdotool", ["key", "Escape"]);
  await eventually(() => menus() === shown, { what: "the menu gone" });
});

// Last: it replaces both pages.
test("when the pages' process is killed, both pages load again and the toast window goes", async () => {
  await app.control.request({ op: "show", label: "toast" });
  await eventually(async () => (await app.windows()).toast.mapped, { what: "toast shown" });
  await app.eval("main", "window.__before = true; return null");
  const web = childPids(app.child.pid).filter((pid) =>
    readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces"),
  );
  assert.equal(web.length, 1, "one process for both pages");
  process.kill(web[0], "SIGKILL");
  await eventually(() => app.stderr.includes("the main page's process ended (crash); loading the page again"), {
    what: "the end noticed",
  });
  await app.ready("main");
  await app.ready("toast");
  assert.equal(await app.eval("main", "return window.__before ?? null"), null);
  // The new toast page, with no card to show, hides its window.
  await eventually(async () => !(await app.windows()).toast.visible, { what: "toast hidden" });
  assert.deepEqual(await app.invoke("main", "plugin:app|version"), { ok: true, value: "0.3.13" });
});

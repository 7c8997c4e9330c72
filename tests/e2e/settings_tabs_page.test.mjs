// The settings tabs mounted over the main page of the real program, with an in-memory store: real
// pointer drags and key presses on the sliders in WebKit, the monitor list from the native side,
// and a look at every tab in both palettes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import { launch, makeHome, eventually, repo, screenshot } from "./harness.mjs";
import { bundleForPage } from "./page_bundle.mjs";

const run = promisify(execFile);
const shots = join(repo, "build/screenshots");
let home;
let app;
let xid;

const xdotool = (...args) => run("xdotool", args.map(String));

before(async () => {
  home = makeHome();
  app = launch(home);
  const bundle = bundleForPage({ host: "settings/testing/tabsHost.tsx" }, "__tabs");
  await app.ready("main");
  // React reads the build mode from process.env.
  await app.eval(
    "main",
    `var process = { env: { NODE_ENV: "production" } };\n${await bundle}\n
    window.__host = __tabs.host.mountTabsHost({
      applications: [{ id: 1, name: "Sonarr", description: "", internal: false, image: "" }],
    });
    return null;`,
  );
  xid = (await app.windows()).main.xid;
  await xdotool("windowactivate", "--sync", xid).catch(() => xdotool("windowfocus", "--sync", xid));
});

after(async () => {
  await app?.stop();
  home?.remove();
});

const show = async (tab) => {
  await app.eval("main", `window.__host.show(${JSON.stringify(tab)}); return null`);
  await sleep(100);
};
const calls = () => app.eval("main", "return window.__host.calls");
const clearCalls = () => app.eval("main", "window.__host.calls.length = 0; return null");

// Where a page point lies on the screen: the window's origin plus the view's place in it,
// found from where the page sees the pointer.
async function pageToScreen() {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", String(xid)]);
  const geometry = Object.fromEntries(
    stdout
      .trim()
      .split("\n")
      .map((l) => l.split("=")),
  );
  const probe = { x: Number(geometry.X) + 200, y: Number(geometry.Y) + 200 };
  await app.eval(
    "main",
    `window.__pointer = null;
    addEventListener("pointermove", (e) => (window.__pointer = { x: e.clientX, y: e.clientY }), { once: true });
    return null`,
  );
  await xdotool("mousemove", probe.x + 3, probe.y + 3);
  await xdotool("mousemove", probe.x, probe.y);
  const seen = await eventually(() => app.eval("main", "return window.__pointer"), {
    what: "the pointer seen by the page",
  });
  return (x, y) => [Math.round(probe.x - seen.x + x), Math.round(probe.y - seen.y + y)];
}

const volumeRect = () =>
  app.eval(
    "main",
    `
  const card = document.querySelector('[role=region][aria-label="Notification sound"]');
  const r = card.querySelector("input[type=range]").getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };`,
  );

test("a real pointer drag of the volume stores once, on release, and never disables the slider", async () => {
  await show("alerts");
  await clearCalls();
  const toScreen = await pageToScreen();
  const r = await volumeRect();
  const at = (share) => toScreen(r.left + 8 + (r.width - 16) * share, r.top + r.height / 2);
  await xdotool("mousemove", ...at(0.45));
  await xdotool("mousedown", 1);
  for (const share of [0.5, 0.6, 0.7, 0.8]) {
    await xdotool("mousemove", ...at(share));
    await sleep(40);
    const state = await app.eval(
      "main",
      `
      const card = document.querySelector('[role=region][aria-label="Notification sound"]');
      return { disabled: card.querySelector("input[type=range]").disabled }`,
    );
    assert.deepEqual(state, { disabled: false });
  }
  assert.deepEqual(await calls(), [], "nothing stored while the button is held");
  await xdotool("mouseup", 1);
  const stored = await eventually(
    async () => {
      const c = await calls();
      return c.length ? c : null;
    },
    { what: "the volume stored" },
  );
  await sleep(200);
  assert.equal((await calls()).length, 1);
  assert.equal(stored[0].name, "onNotificationSoundChange");
  const volume = stored[0].args[0].volume;
  assert.ok(volume >= 75 && volume <= 85, `volume ${volume}`);
  await eventually(
    () =>
      app.eval("main", "return window.__host.settings().notificationSound?.volume ?? null").then((v) => v === volume),
    { what: "the stored volume back in the card" },
  );
});

test("each arrow key on the focused volume is stored, and the slider keeps the focus", async () => {
  await show("alerts");
  await clearCalls();
  const start = await app.eval(
    "main",
    `
    const slider = document.querySelector('[role=region][aria-label="Notification sound"] input[type=range]');
    slider.focus();
    return Number(slider.value)`,
  );
  // Faster than the store answers: the second press comes while the first is being stored.
  await xdotool("key", "--delay", "20", "Right", "Right", "Right");
  await eventually(async () => (await calls()).length === 3, { what: "three stores" });
  assert.deepEqual(
    (await calls()).map((c) => c.args[0].volume),
    [start + 1, start + 2, start + 3],
  );
  assert.equal(await app.eval("main", `return document.activeElement?.type ?? null`), "range");
});

test("the monitor select lists what list_monitors answers", async () => {
  await show("popup");
  const options = await eventually(
    () =>
      app.eval(
        "main",
        `
    const select = document.querySelector('[role=region][aria-label="Notification monitor"] select');
    return select.options.length > 1 ? [...select.options].map((o) => [o.value, o.text]) : null`,
      ),
    { what: "the monitors" },
  );
  const monitors = await app.invoke("main", "list_monitors");
  assert.equal(monitors.ok, true);
  assert.deepEqual(options, [["auto", "Auto (active window monitor)"], ...monitors.value.map((m) => [m.id, m.label])]);
});

test("a style field typed and left stores its clamped value and restyles the preview", async () => {
  await show("popup");
  await clearCalls();
  await app.eval(
    "main",
    `
    [...document.querySelectorAll('[role=tablist][aria-label="Popup settings sections"] [role=tab]')]
      .find((t) => t.textContent === "Appearance").click();
    return null`,
  );
  await sleep(100);
  const field = `document.getElementById([...document.querySelectorAll("label")].find((l) => l.textContent === "Border radius").htmlFor)`;
  await app.eval("main", `${field}.focus(); ${field}.select(); return null`);
  await xdotool("type", "--delay", "30", "40");
  await xdotool("key", "Tab");
  await eventually(async () => (await calls()).length === 1, { what: "one style store" });
  assert.deepEqual((await calls())[0], { name: "onToastStyleChange", args: [{ cardRadius: 24 }] });
  await eventually(
    () =>
      app.eval(
        "main",
        `
    const heading = [...document.querySelectorAll("[data-testid=toast-preview] h3")][0];
    return getComputedStyle(heading.closest(".relative")).borderTopLeftRadius === "24px"`,
      ),
    { what: "the preview restyled" },
  );
});

test("an arrow key on a style number field stores the stepped value at once", async () => {
  await show("popup");
  await clearCalls();
  await app.eval(
    "main",
    `
    [...document.querySelectorAll('[role=tablist][aria-label="Popup settings sections"] [role=tab]')]
      .find((t) => t.textContent === "Appearance").click();
    return null`,
  );
  await sleep(100);
  await app.eval(
    "main",
    `
    document.getElementById([...document.querySelectorAll("label")].find((l) => l.textContent === "Card gap").htmlFor).focus();
    return null`,
  );
  await xdotool("key", "Up");
  await eventually(async () => (await calls()).length === 1, { what: "the stepped value stored" });
  assert.equal((await calls())[0].args[0].cardGap, 7);
});

test("the clearance field keeps the focus and every step of arrow keys faster than its stores", async () => {
  await show("popup");
  await app.eval(
    "main",
    `
    [...document.querySelectorAll('[role=tablist][aria-label="Popup settings sections"] [role=tab]')]
      .find((t) => t.textContent === "Placement").click();
    return null`,
  );
  await sleep(100);
  await clearCalls();
  const field = `document.querySelector('input[aria-label="Extra bottom clearance"]')`;
  const start = await app.eval("main", `${field}.focus(); return Number(${field}.value)`);
  // Keys sent at the very moment of the page's focus() lost a step in some full runs: no hand is
  // that quick, so the keys start once the page has drawn the focused field.
  await app.eval("main", "await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))); return null");
  await xdotool("key", "--delay", "20", "Up", "Up", "Up", "Up", "Up");
  const stored = () => app.eval("main", "return window.__host.settings().toastBottomOffset ?? null");
  await eventually(async () => (await stored()) === start + 5, { what: "the last step stored" }).catch(async (e) => {
    const { text, focused } = await app.eval(
      "main",
      `return { text: ${field}.value, focused: document.activeElement === ${field} }`,
    );
    const steps = (await calls()).map((c) => c.args[0]);
    throw new Error(
      `${e.message}; from ${start}: stored ${await stored()}, steps ${steps}, field ${text}, focused ${focused}`,
    );
  });
  await sleep(200);
  assert.deepEqual(
    (await calls()).map((c) => c.args[0]),
    [1, 2, 3, 4, 5].map((n) => start + n),
  );
  assert.deepEqual(
    await app.eval("main", `return { focused: document.activeElement === ${field}, text: ${field}.value }`),
    {
      focused: true,
      text: String(start + 5),
    },
  );
});

test("Tab from the quiet-hours Start field lands on End, which takes keys while Start is stored", async () => {
  await show("alerts");
  await clearCalls();
  const byLabel = (text) =>
    `document.getElementById([...document.querySelectorAll("label")].find((l) => l.textContent === ${JSON.stringify(text)}).htmlFor)`;
  await app.eval("main", `${byLabel("Start")}.focus(); return null`);
  const endBefore = await app.eval("main", `return ${byLabel("End")}.value`);
  // The time field's own parts take Tab first.
  for (let i = 0; i < 4; i++) {
    await xdotool("key", "Tab");
    if (!(await app.eval("main", `return document.activeElement === ${byLabel("Start")}`))) break;
  }
  await eventually(async () => (await calls()).length === 1, { what: "Start stored" });
  await sleep(200);
  assert.equal(await app.eval("main", `return document.activeElement === ${byLabel("End")}`), true);
  await xdotool("key", "Up");
  await eventually(() => app.eval("main", `return ${byLabel("End")}.value`).then((v) => v !== endBefore), {
    what: "End stepped by the key",
  });
});

test("the quiet-hours checkbox keeps the focus through its store, and takes it from a field stored as it is left", async () => {
  await show("alerts");
  const byLabel = (text) =>
    `document.getElementById([...document.querySelectorAll("label")].find((l) => l.textContent === ${JSON.stringify(text)}).htmlFor)`;
  const enabled = `[...document.querySelectorAll("label")].find((l) => l.textContent === "Enabled" && l.parentElement.textContent.startsWith("Quiet hours")).querySelector("input")`;
  const settled = async () => {
    await eventually(() => app.eval("main", `return !${enabled}.disabled`), { what: "the card's store settled" });
    await sleep(300);
  };
  // A time field left by the case before stores as it loses the focus.
  await app.eval("main", "document.activeElement?.blur(); return null");
  await settled();
  await clearCalls();
  const before = await app.eval("main", `const box = ${enabled}; box.focus(); return box.checked`);
  await xdotool("key", "space");
  await eventually(async () => (await calls()).length === 1, { what: "the toggle stored" });
  await settled();
  assert.deepEqual(
    await app.eval(
      "main",
      `const box = ${enabled}; return { focused: document.activeElement === box, checked: box.checked }`,
    ),
    { focused: true, checked: !before },
  );

  // Shift+Tab from Start: Start is stored as it is left, which disables the checkbox taking the focus.
  await app.eval("main", `${byLabel("Start")}.focus(); return null`);
  for (let i = 0; i < 4; i++) {
    await xdotool("key", "shift+Tab");
    await sleep(50);
    if (!(await app.eval("main", `return document.activeElement === ${byLabel("Start")}`))) break;
  }
  await settled();
  assert.equal(await app.eval("main", `return document.activeElement === ${enabled}`), true);
});

test("every tab in both palettes", async () => {
  for (const theme of ["light", "dark"]) {
    await show("appearance");
    await app.eval(
      "main",
      `
      [...document.querySelectorAll("button[aria-pressed]")].find((b) => b.textContent.startsWith(${JSON.stringify(theme === "dark" ? "Dark" : "Light")})).click();
      return null`,
    );
    await eventually(() => app.eval("main", "return document.documentElement.dataset.theme").then((t) => t === theme), {
      what: `the ${theme} palette`,
    });
    for (const tab of ["alerts", "popup", "appearance", "data"]) {
      await show(tab);
      if (tab === "popup") {
        for (const section of ["Placement", "Behavior", "Appearance"]) {
          await app.eval(
            "main",
            `
            [...document.querySelectorAll('[role=tablist][aria-label="Popup settings sections"] [role=tab]')]
              .find((t) => t.textContent === ${JSON.stringify(section)}).click();
            return null`,
          );
          await sleep(120);
          await screenshot(xid, join(shots, `settings-tab-popup-${section.toLowerCase()}-${theme}.png`));
        }
      } else {
        await screenshot(xid, join(shots, `settings-tab-${tab}-${theme}.png`));
      }
    }
  }
});

test("an export hands the file to the web view's downloads and leaves the page in place", async () => {
  await show("data");
  const before = await app.eval("main", "return location.href");
  await app.eval(
    "main",
    `[...document.querySelectorAll("button")].find((b) => b.textContent === "Export settings backup").click(); return null`,
  );
  await eventually(
    () =>
      app
        .eval("main", `return document.querySelector("[role=status]")?.textContent ?? null`)
        .then((t) => t === "Settings backup exported. The Gotify client token was not included."),
    { what: "the export message" },
  );
  await sleep(500);
  assert.deepEqual(
    await app.eval("main", `return { href: location.href, host: document.querySelector("[data-tabs-host]") !== null }`),
    { href: before, host: true },
  );
});

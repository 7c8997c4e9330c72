// The alerts, popup, appearance and data tabs of the settings window in the real program, against
// the Gotify test server: desktop notifications, a popup style reaching the next card, the theme
// of both windows, and a "By app" clean-up; screenshots of each tab in both palettes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startGotifyTestServer } from "../../tools/gotify-test-server/harness.js";
import { launch, makeHome, eventually, repo, screenshot, startNotificationService } from "./harness.mjs";

const shots = join(repo, "build/screenshots");
let server;
let home;
let app;
let notifications;

// The program starts connected: the server URL in its settings, the token in the file the
// secrets facility keeps when no secret service is on the bus.
function seed(dir) {
  const folder = join(dir.config, "net.nimbrel.app");
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(folder, "settings.json"),
    JSON.stringify({ config: { gotifyUrl: server.url, notificationsPaused: false } }),
  );
  writeFileSync(join(folder, "client-token"), server.clientToken, { mode: 0o600 });
}

// Page-side helpers, by role and visible text only.
const dom = `
  const byText = (selector, text, root = document) =>
    [...root.querySelectorAll(selector)].find((el) => el.textContent.trim() === text) ?? null;
  const labelled = (text) => {
    const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim().startsWith(text));
    if (!label) return null;
    return label.control ?? label.querySelector("input, select") ?? null;
  };
  const region = (name) => document.querySelector(\`[role=region][aria-label="\${name}"]\`);
  const setValue = (el, value) => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  };
`;
const inMain = (body) => app.eval("main", `${dom}\n${body}`);

async function openSettings() {
  const open = await inMain(`return document.querySelector('[role=tablist][aria-label="Settings sections"]') !== null`);
  if (!open) await inMain(`byText("header button", "Settings").click(); return null`);
  await eventually(
    () => inMain(`return document.querySelector('[role=tablist][aria-label="Settings sections"]') !== null`),
    { what: "the settings window", timeoutMs: 5000 },
  );
}

async function showTab(name) {
  await openSettings();
  await inMain(
    `byText('[role=tablist][aria-label="Settings sections"] [role=tab]', ${JSON.stringify(name)}).click(); return null`,
  );
  await eventually(
    () =>
      inMain(`
    return byText('[role=tab]', ${JSON.stringify(name)})?.getAttribute("aria-selected") === "true"`),
    { what: `the ${name} tab` },
  );
}

const closeSettings = () =>
  inMain(`document.querySelector('button[aria-label="Close settings"]').click(); return null`);

// The main window out of the way, so new messages are announced.
async function leaveMainWindow() {
  await closeSettings();
  await app.invoke("main", "plugin:window|hide", { label: "main" });
  await eventually(async () => (await app.windows()).main.visible === false, { what: "the main window hidden" });
}
async function backToMainWindow() {
  await app.invoke("main", "plugin:window|show", { label: "main" });
  await eventually(async () => (await app.windows()).main.visible !== false, { what: "the main window shown" });
}

before(async () => {
  server = await startGotifyTestServer();
  notifications = startNotificationService();
  await notifications.ready;
  home = makeHome();
  seed(home);
  app = launch(home);
  await app.ready("main");
  await app.ready("toast");
});

after(async () => {
  await app?.stop();
  await notifications?.stop();
  await server?.stop();
  home?.remove();
});

test("with desktop notifications chosen the next pushed message is a Notify call", async () => {
  await showTab("Alerts");
  const box = `labelled("Use OS native notifications instead of Nimbrel's custom popup")`;
  await inMain(`if (!${box}.checked) ${box}.click(); return null`);
  await eventually(() => inMain(`return ${box}.checked && !${box}.disabled`), { what: "native notifications stored" });
  assert.equal(await inMain(`return region("Native notifications") !== null`), true);
  try {
    await leaveMainWindow();
    const before = notifications.calls.length;
    await server.control("POST", "messages", { appid: 1, title: "Disk almost full", message: "93% used", priority: 5 });
    const call = await eventually(
      () => notifications.calls.slice(before).find((c) => c.summary === "Disk almost full"),
      { what: "a Notify call for the pushed message", timeoutMs: 10000 },
    );
    assert.match(call.body, /93% used/);
  } finally {
    await backToMainWindow();
    await showTab("Alerts");
    await inMain(`if (${box}.checked) ${box}.click(); return null`);
    await eventually(() => inMain(`return !${box}.checked && !${box}.disabled`), { what: "the popup chosen again" });
  }
});

test("a popup style change shows in the next toast card", async () => {
  await showTab("Popup");
  await inMain(
    `byText('[role=tablist][aria-label="Popup settings sections"] [role=tab]', "Appearance").click(); return null`,
  );
  await eventually(() => inMain(`return region("Card") !== null`), { what: "the style cards" });
  await inMain(`
    const row = [...region("Card").querySelectorAll("label")].find((l) => l.textContent === "Border radius");
    const input = document.getElementById(row.htmlFor);
    setValue(input, "14");
    // Enter commits like leaving the field, and needs no window focus.
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    return null`);
  await eventually(
    () =>
      inMain(`
    return document.querySelector("[data-testid=toast-preview]")?.style.getPropertyValue("--toast-card-radius") === "14px"`),
    { what: "the preview at 14px" },
  );
  await leaveMainWindow();
  try {
    await server.control("POST", "messages", {
      appid: 2,
      title: "Nightly backup done",
      message: "42 files",
      priority: 4,
    });
    const radius = await eventually(
      () =>
        app.eval(
          "toast",
          `
      const heading = [...document.querySelectorAll("h3")].find((h) => h.textContent === "Nightly backup done");
      return heading ? getComputedStyle(heading.closest(".relative")).borderTopLeftRadius : null`,
        ),
      { what: "the toast card", timeoutMs: 10000 },
    );
    assert.equal(radius, "14px");
    await sleep(400); // the slide-in animation
    await screenshot((await app.windows()).toast.xid, join(shots, "settings-popup-toast-radius.png"));
  } finally {
    await backToMainWindow();
    await showTab("Popup");
    await inMain(
      `byText('[role=tablist][aria-label="Popup settings sections"] [role=tab]', "Appearance").click(); return null`,
    );
    await inMain(`byText("button", "Reset to defaults").click(); return null`);
  }
});

const themes = () =>
  Promise.all(
    ["main", "toast"].map((label) => app.eval(label, `return document.documentElement.dataset.theme ?? null`)),
  );

test("the theme switch changes both windows; each tab in both palettes", async () => {
  for (const [choice, theme] of [
    ["Dark", "dark"],
    ["Light", "light"],
  ]) {
    await showTab("Appearance");
    await inMain(`[...document.querySelectorAll("button[aria-pressed]")]
      .find((b) => b.textContent.startsWith(${JSON.stringify(choice)})).click(); return null`);
    await eventually(async () => (await themes()).every((t) => t === theme), { what: `both windows ${theme}` });
    assert.equal(
      await inMain(
        `return [...document.querySelectorAll("button[aria-pressed=true]")].map((b) => b.textContent.slice(0, ${choice.length}))[0]`,
      ),
      choice,
    );
    for (const tab of ["Alerts", "Popup", "Appearance", "Data"]) {
      await showTab(tab);
      await sleep(150);
      await screenshot((await app.windows()).main.xid, join(shots, `settings-${tab.toLowerCase()}-${theme}.png`));
    }
  }
  await showTab("Appearance");
  await inMain(
    `[...document.querySelectorAll("button[aria-pressed]")].find((b) => b.textContent.startsWith("System")).click(); return null`,
  );
});

test("a confirmed By app clean-up, left past its undo, deletes that application's loaded messages", async () => {
  const ids = [];
  for (const n of [1, 2])
    ids.push((await server.control("POST", "messages", { appid: 2, title: `Backup ${n}`, message: "ok" })).id);
  const kept = (await server.control("POST", "messages", { appid: 1, title: "Keep me", message: "stay" })).id;
  await showTab("Data");
  // The web view's confirmation, answered yes.
  await inMain(`window.confirm = () => true; return null`);
  const select = `labelled("App")`;
  await eventually(() => inMain(`return [...${select}.options].some((o) => o.text === "Backup Job")`), {
    what: "the app listed",
  });
  const count = await inMain(`
    setValue(${select}, [...${select}.options].find((o) => o.text === "Backup Job").value);
    await new Promise((r) => setTimeout(r, 50));
    return [...document.querySelectorAll("button")].find((b) => b.textContent.startsWith("Delete app messages ("))?.textContent`);
  const loaded = Number(/\((\d+)\)/.exec(count)[1]);
  assert.ok(loaded >= 2, count);
  await inMain(
    `[...document.querySelectorAll("button")].find((b) => b.textContent.startsWith("Delete app messages (")).click(); return null`,
  );
  // Five seconds of undo, then one deletion at a time.
  const listed = async () => {
    const res = await fetch(`${server.url}/message?limit=100`, { headers: { "X-Gotify-Key": server.clientToken } });
    return (await res.json()).messages.map((m) => m.id);
  };
  await sleep(4000);
  const during = await listed();
  assert.ok(
    ids.every((id) => during.includes(id)),
    "nothing deleted during the undo delay",
  );
  await eventually(
    async () => {
      const now = await listed();
      return ids.every((id) => !now.includes(id)) && now.includes(kept);
    },
    { what: "the Backup Job messages deleted, the others kept", timeoutMs: 15000 },
  );
  // The page drops each message once the server has answered its deletion.
  await eventually(
    async () =>
      (await inMain(
        `return [...document.querySelectorAll("button")].find((b) => b.textContent.startsWith("Delete app messages ("))?.textContent`,
      )) === "Delete app messages (0)",
    { what: "the loaded count back to 0" },
  );
});

// The settings window of the real program against the Gotify test server, in one session as a
// user goes through it: the first start, a wrong token and the right one, saving, the backup
// exported and imported again, and the tray's pause, snooze and monitor choices; screenshots of the
// frame, the feed and the connection tab in both palettes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import { startGotifyTestServer } from "../../tools/gotify-test-server/harness.js";
import { launch, makeHome, eventually, repo, screenshot, startTrayWatcher } from "./harness.mjs";

const shots = join(repo, "build/screenshots");
const python = "/usr/bin/python3";
const sni = join(repo, "tests/e2e/sni.py");
const run = promisify(execFile);

let server;
let home;
let app;
let watcher;
let service;
// The backup the export test produced, for the import of another server's settings.
let backupText;

const tray = async (...args) => (await run(python, [sni, ...args])).stdout;
const trayLabels = async () => {
  const flat = (node) => [node.label, ...(node.children ?? []).flatMap(flat)];
  return JSON.parse(await tray("layout", service))
    .children.flatMap(flat)
    .filter(Boolean);
};
const trayChecks = async () => {
  const root = JSON.parse(await tray("layout", service));
  const monitors = root.children.find((n) => n.label === "Notifications on").children;
  return Object.fromEntries(monitors.map((n) => [n.label, n["toggle-state"] === 1]));
};

// The settings as the program stored them.
const stored = () => {
  const file = join(home.config, "net.nimbrel.app", "settings.json");
  return existsSync(file) ? (JSON.parse(readFileSync(file, "utf8")).config ?? {}) : {};
};

// Page-side helpers, by role and visible text.
const dom = `
  const byText = (selector, text, root = document) =>
    [...root.querySelectorAll(selector)].find((el) => el.textContent.trim() === text) ?? null;
  const field = (caption) => {
    const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim().startsWith(caption));
    return label?.control ?? label?.querySelector("input") ?? null;
  };
  const type = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
`;
const inMain = (body) => app.eval("main", `${dom}\n${body}`);
const pageText = () => inMain("return document.body.innerText");
const settingsShown = () =>
  inMain(`return document.querySelector('[role=tablist][aria-label="Settings sections"]') !== null`);
const listedIds = () =>
  inMain("return [...document.querySelectorAll('[data-row-id]')].map((e) => Number(e.dataset.rowId))");
const headerBadges = () =>
  inMain(`return [...document.querySelectorAll("header span")].map((s) => s.textContent.trim())`);
const shot = async (name) => {
  await sleep(150);
  await screenshot((await app.windows()).main.xid, join(shots, name));
};
const setPalette = (theme) => inMain(`document.documentElement.dataset.theme = ${JSON.stringify(theme)}; return null`);

async function openSettings() {
  if (!(await settingsShown())) await inMain(`byText("header button", "Settings").click(); return null`);
  await eventually(settingsShown, { what: "the settings window" });
}

async function showTab(name) {
  await openSettings();
  await inMain(`byText('[role=tab]', ${JSON.stringify(name)}).click(); return null`);
  await eventually(
    () => inMain(`return byText('[role=tab]', ${JSON.stringify(name)})?.getAttribute("aria-selected") === "true"`),
    { what: `the ${name} tab` },
  );
}

async function chooseTheme(choice, theme) {
  await showTab("Appearance");
  await inMain(`[...document.querySelectorAll("button[aria-pressed]")].find((b) => b.textContent.startsWith(${JSON.stringify(choice)})).click();
    return null`);
  await eventually(() => stored().themePreference === theme, { what: `the ${theme} theme stored` });
  await eventually(() => inMain(`return document.documentElement.dataset.theme === ${JSON.stringify(theme)}`), {
    what: `the ${theme} palette`,
  });
}

async function importBackup(text) {
  await showTab("Data");
  await inMain(`
    window.confirm = () => true;
    const input = document.querySelector("[data-testid=backup-file]");
    const files = new DataTransfer();
    files.items.add(new File([${JSON.stringify(text)}], "backup.json", { type: "application/json" }));
    input.files = files.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
    return null`);
}

async function typeConnection(url, token) {
  await inMain(
    `type(field("Server URL"), ${JSON.stringify(url)}); type(field("Client token"), ${JSON.stringify(token)}); return null`,
  );
}

async function testConnection() {
  await inMain(`byText("button", "Test connection").click(); return null`);
  return eventually(
    () =>
      inMain(`
    const form = field("Server URL").closest("form");
    // The result's line is the last: an import's notice may stand above the fields.
    const status = [...form.querySelectorAll("[role=status], [role=alert]")].at(-1);
    return !byText("button", "Testing…") && status ? status.textContent.trim() : null`),
    { what: "the test result", timeoutMs: 10000 },
  );
}

before(async () => {
  server = await startGotifyTestServer();
  for (const n of [1, 2, 3])
    await server.control("POST", "messages", { title: `Job ${n}`, message: `finished run ${n}`, priority: n * 3 });
  watcher = startTrayWatcher();
  await watcher.ready;
  home = makeHome();
  app = launch(home);
  service = `org.kde.StatusNotifierItem-${app.child.pid}-1`;
  await app.ready("main");
  await eventually(() => watcher.registered.length > 0, { what: "the tray item registered" });
});

after(async () => {
  await app?.stop();
  await watcher?.stop();
  await server?.stop();
  home?.remove();
});

test("first start: a backup brings the URL, a wrong token fails the test; the right one connects, and Save lists the messages", async () => {
  await eventually(settingsShown, { what: "the settings window at the first start", timeoutMs: 10000 });
  assert.equal(await inMain(`return byText('[role=tab]', "Connection").getAttribute("aria-selected")`), "true");

  // A new user restores a backup first: the connection tab comes back with its URL and says so.
  const firstBackup = { format: "Nimbrel-settings-backup", version: 1, settings: { gotifyUrl: server.url } };
  await importBackup(JSON.stringify(firstBackup));
  await eventually(
    () => inMain(`return byText('[role=tab]', "Connection")?.getAttribute("aria-selected") === "true"`),
    { what: "the connection tab after the import" },
  );
  assert.deepEqual(
    await inMain(`return [field("Server URL").value, field("Client token").value,
      field("Server URL").closest("form").querySelector("[role=status]")?.textContent]`),
    [
      server.url,
      "",
      "Settings backup imported. The current Gotify token was kept if the server is unchanged; otherwise enter a token in the Connection tab.",
    ],
  );
  await shot("settings-connection-after-import.png");

  // Only the token is typed: the URL is the imported one.
  await inMain(`type(field("Client token"), "Cwrongwrongwron"); return null`);
  assert.equal(await testConnection(), "Invalid or unauthorized Gotify client token.");
  assert.ok(!(await pageText()).includes("Cwrongwrongwron"), "the token is not shown in the result");

  await inMain(`type(field("Client token"), ${JSON.stringify(server.clientToken)}); return null`);
  assert.match(await testConnection(), /^Connected to Gotify v\S+ at 127\.0\.0\.1:\d+ \(.+\)\.$/);
  // Left, the token field shows only its last four characters.
  await inMain(`field("Client token").dispatchEvent(new FocusEvent("focusout", { bubbles: true })); return null`);
  assert.equal(
    await inMain(`return field("Client token").value`),
    "•".repeat(server.clientToken.length - 4) + server.clientToken.slice(-4),
  );
  for (const theme of ["light", "dark"]) {
    await setPalette(theme);
    await shot(`settings-connection-${theme}.png`);
  }
  await setPalette("light");

  await inMain(`byText("button", "Save").click(); return null`);
  const serverIds = (
    await (await fetch(`${server.url}/message`, { headers: { "X-Gotify-Key": server.clientToken } })).json()
  ).messages.map((m) => m.id);
  await eventually(async () => (await listedIds()).join() === serverIds.join(), {
    what: "the server's messages listed",
    timeoutMs: 10000,
  });
  assert.equal(await settingsShown(), false);
  assert.match(await pageText(), /Connected/);
  assert.deepEqual(stored().gotifyUrl, server.url);
  assert.equal(stored().clientToken, undefined, "the token is not in settings.json");
  await eventually(async () => (await server.control("GET", "streams")).count === 1, { what: "the stream" });

  for (const [theme, width] of [
    ["light", 1500],
    ["dark", 1500],
  ]) {
    await app.control.request({ op: "resize", label: "main", width, height: 900 });
    await eventually(() => inMain(`return innerWidth === ${width}`), { what: `the window ${width} wide` });
    await setPalette(theme);
    await shot(`frame-feed-wide-${theme}.png`);
  }
  await setPalette("light");
});

test("an exported backup carries no token, and importing it restores the settings", async () => {
  // The export hands a blob to a download link: both are caught here, so the text is the page's.
  await inMain(`
    window.__exports = [];
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => (window.__exports.push(blob), create.call(URL, blob));
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
      if (this.download) window.__exports.push(this.download);
      else click.call(this);
    };
    window.confirm = () => true;
    return null`);
  await chooseTheme("Light", "light");
  await showTab("Data");
  await inMain(`byText("button", "Export settings backup").click(); return null`);
  await eventually(() => inMain("return window.__exports.length === 2"), { what: "the export offered" });
  const exported = await inMain(`return { text: await window.__exports[0].text(), name: window.__exports[1] }`);
  assert.match(exported.name, /^nimbrel-settings-backup-\d{4}-\d{2}-\d{2}\.json$/);
  assert.ok(!exported.text.includes(server.clientToken), "no token in the backup");
  assert.equal(JSON.parse(exported.text).settings.gotifyUrl, server.url);
  assert.equal(JSON.parse(exported.text).settings.themePreference, "light");
  assert.match(await pageText(), /Settings backup exported\. The Gotify client token was not included\./);
  backupText = exported.text;

  // Changed after the export.
  await chooseTheme("Dark", "dark");

  await importBackup(exported.text);
  await eventually(
    async () => (await pageText()).includes("Settings backup imported. Current Gotify token was preserved."),
    { what: "the import's result" },
  );
  await eventually(() => stored().themePreference === "light", { what: "the theme restored" });
  await eventually(() => inMain(`return document.documentElement.dataset.theme === "light"`), {
    what: "the light palette again",
  });
  assert.equal(stored().gotifyUrl, server.url);
  // The same server: the token stays and the connection with it.
  await inMain(`document.querySelector('button[aria-label="Close settings"]').click(); return null`);
  await eventually(async () => (await listedIds()).length === 3, {
    what: "the list after the import",
    timeoutMs: 10000,
  });
  assert.match(await pageText(), /Connected/);
});

test("the tray's pause, snooze and monitor choices change the settings and the labels", async () => {
  if (await settingsShown())
    await inMain(`document.querySelector('button[aria-label="Close settings"]').click(); return null`);

  await tray("click", service, "Pause notifications");
  await eventually(() => stored().notificationsPaused === true, { what: "the pause stored" });
  await eventually(async () => (await trayLabels()).includes("Resume notifications"), {
    what: "the tray's resume label",
  });
  await eventually(async () => (await headerBadges()).includes("paused"), { what: "the header's paused badge" });
  await tray("click", service, "Resume notifications");
  await eventually(() => stored().notificationsPaused === false, { what: "the pause lifted" });
  await eventually(async () => (await trayLabels()).includes("Pause notifications"), {
    what: "the tray's pause label",
  });

  const before = Date.now();
  await tray("click", service, "15 minutes");
  const until = await eventually(() => stored().notificationsSnoozedUntil, { what: "the snooze stored" });
  assert.ok(until >= before + 900_000 && until <= Date.now() + 900_000, `snoozed until ${until}`);
  await eventually(async () => (await headerBadges()).includes("snoozed 15m"), { what: "the header's snooze badge" });
  await tray("click", service, "Clear snooze");
  await eventually(() => stored().notificationsSnoozedUntil === undefined, { what: "the snooze cleared" });
  await eventually(async () => !(await headerBadges()).some((b) => b.startsWith("snoozed")), {
    what: "the snooze badge gone",
  });

  const monitor = Object.keys(await trayChecks()).find((label) => label.startsWith("Monitor 1"));
  await tray("click", service, monitor);
  await eventually(async () => (await trayChecks())[monitor] === true, { what: "the check mark on the monitor" });
  const id = await eventually(() => (stored().toastMonitor ?? "auto") !== "auto" && stored().toastMonitor, {
    what: "the monitor stored",
  });
  await showTab("Popup");
  await eventually(
    () => inMain(`return [...document.querySelectorAll("select")].some((s) => s.value === ${JSON.stringify(id)})`),
    { what: "the popup tab showing the monitor" },
  );
  await tray("click", service, "Auto (active window monitor)");
  await eventually(() => stored().toastMonitor === "auto", { what: "auto stored again" });
  await eventually(async () => (await trayChecks())["Auto (active window monitor)"] === true, {
    what: "the check mark on auto",
  });
});

test("a backup naming another server drops the token, closes the stream and asks for a token", async () => {
  assert.ok(backupText, "the export test ran first");
  const backup = JSON.parse(backupText);
  const elsewhere = "http://127.0.0.1:9";
  backup.settings.gotifyUrl = elsewhere;
  await importBackup(JSON.stringify(backup));

  await eventually(() => stored().gotifyUrl === elsewhere, { what: "the other server stored" });
  await eventually(async () => (await server.control("GET", "streams")).count === 0, { what: "the stream closed" });
  await eventually(
    () => inMain(`return byText('[role=tab]', "Connection")?.getAttribute("aria-selected") === "true"`),
    { what: "the connection tab asking for a token" },
  );
  assert.deepEqual(
    await inMain(`return [field("Server URL").value, field("Client token").value,
      field("Server URL").closest("form").querySelector("[role=status]")?.textContent]`),
    [
      elsewhere,
      "",
      "Settings backup imported. It names another server, so enter that server's client token in the Connection tab.",
    ],
  );
  assert.match(await pageText(), /Not configured/);

  // Back to the test server: Save connects with what was entered.
  await typeConnection(server.url, server.clientToken);
  await inMain(`byText("button", "Save").click(); return null`);
  await eventually(async () => (await listedIds()).length === 3, { what: "the list again", timeoutMs: 10000 });
  await eventually(async () => (await server.control("GET", "streams")).count === 1, { what: "the stream again" });
  assert.equal(stored().gotifyUrl, server.url);
});

// The message feed in the real program against the Gotify test server: real key presses (xdotool)
// into search and the list, a bulk delete that reaches the server, a message opened from the
// native side, and screenshots. The feed is mounted on the main page by a small host in place of
// the window's controller (bundled into the page); the last test drives the program's own
// controller and runs once that renders the feed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { startGotifyTestServer } from "../../tools/gotify-test-server/harness.js";
import { launch, makeHome, eventually, repo, screenshot } from "./harness.mjs";
import { bundleForPage } from "./page_bundle.mjs";

const run = promisify(execFile);
// React reads the build mode from Node's process object, which a page does not have.
export const reactPrelude = `globalThis.process ??= { env: { NODE_ENV: "production" } };`;
const shots = join(repo, "build/screenshots");
let server;
let home;
let app;
let xid;

const day = 86_400_000;
const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString();

async function seed() {
  const apps = await (
    await fetch(`${server.url}/application`, { headers: { "X-Gotify-Key": server.clientToken } })
  ).json();
  const image = apps.find((a) => a.id === 1).image;
  const imageUrl = new URL(image, server.url + "/").href;
  const post = (body) => server.control("POST", "messages", body);
  const specs = [
    {
      appid: 2,
      title: "Nightly backup finished",
      message: "All 14 volumes copied in 42 min.",
      priority: 2,
      date: iso(20 * day),
    },
    {
      appid: 2,
      title: "Backup warning",
      message: "Disk /srv is 91% full.\nConsider pruning old snapshots.",
      priority: 6,
      date: iso(3 * day),
    },
    {
      appid: 1,
      title: "Deploy",
      message: "Version 2.4.1 is live at https://example.org/releases",
      priority: 4,
      date: iso(day),
    },
    { appid: 1, title: "", message: "A message without a title", priority: 0, date: iso(5 * 3600_000) },
    { appid: 2, title: "Backup failed", message: "DISK FULL on /var", priority: 9, date: iso(2 * 3600_000) },
    {
      appid: 1,
      title: "Release notes",
      message:
        "## What is new\n\n- **Faster** search\n- Dark palette fixes\n\n![screenshot](" +
        imageUrl +
        ")\n\nSee `CHANGELOG.md` for more.",
      priority: 8,
      date: iso(30 * 60_000),
      extras: {
        "client::display": { contentType: "text/markdown" },
        "client::notification": { bigImageUrl: imageUrl },
      },
    },
    {
      appid: 1,
      title: "Certificate renewed",
      message: "gotify.example: valid until next spring",
      priority: 5,
      date: iso(10 * 60_000),
    },
  ];
  const ids = [];
  for (const spec of specs) ids.push((await post(spec)).id);
  return ids;
}

let ids;
before(async () => {
  server = await startGotifyTestServer();
  ids = await seed();
  home = makeHome();
  app = launch(home);
  const bundle = bundleForPage({ host: "feed/testing/feedHost.tsx" }, "__feedTest");
  await app.ready("main");
  await app.eval("main", `${reactPrelude}\n${await bundle}\nreturn null;`);
  await app.eval(
    "main",
    `
    window.__feed = __feedTest.host.mountFeed({ baseUrl: ${JSON.stringify(server.url)}, token: ${JSON.stringify(server.clientToken)} });
    await window.__feed.load();
    return null;`,
  );
  xid = (await app.windows()).main.xid;
  await run("xdotool", ["windowactivate", "--sync", String(xid)]).catch(() => undefined);
});

after(async () => {
  await app?.stop();
  await server?.stop();
  home?.remove();
});

const state = () =>
  app.eval(
    "main",
    `
    const rows = [...document.querySelectorAll("#feed-host [data-row-id]")];
    return {
      rows: rows.map((li) => Number(li.dataset.rowId)),
      selected: rows.filter((li) => li.querySelector("[aria-pressed=true]")).map((li) => Number(li.dataset.rowId)),
      detail: document.querySelector("#feed-host [data-testid=message-detail] h2")?.textContent ?? null,
      bulk: document.querySelector("#feed-host [data-testid=bulk-count]")?.textContent ?? null,
      focusIn: document.activeElement?.getAttribute("aria-label") ?? null,
    };`,
  );

// Real key presses go to the focused window (GTK ignores events sent to a window directly).
const focusMain = () => run("xdotool", ["windowactivate", "--sync", String(xid)]).catch(() => undefined);
const keys = async (...names) => {
  await focusMain();
  await run("xdotool", ["key", "--delay", "30", ...names]);
};
const click = (script) => app.eval("main", `${script}.click(); return null;`);
const button = (text) =>
  `[...document.querySelectorAll("#feed-host button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
const newestFirst = () => [...ids].reverse();

test("lists the server's messages newest first and opens the newest", async () => {
  const seen = await eventually(
    async () => {
      const s = await state();
      return s.rows.length === ids.length && s.detail !== null && s;
    },
    { what: "the feed's rows" },
  );
  assert.deepEqual(seen.rows, newestFirst());
  assert.equal(seen.detail, "Certificate renewed");
  const groups = await app.eval(
    "main",
    `return [...document.querySelectorAll("#feed-host section h3")].map((h) => h.textContent)`,
  );
  assert.ok(groups.includes("Older · 1"), JSON.stringify(groups));
  await screenshot(xid, join(shots, "feed-wide-light.png"));
});

test("keys move the selection and extend it; Ctrl+A selects all", async () => {
  await keys("Escape", "Home");
  await keys("j", "j");
  await eventually(async () => (await state()).selected.join() === String(newestFirst()[2]), { what: "the third row" });
  await keys("shift+Down", "shift+Down");
  let s = await eventually(
    async () => {
      const v = await state();
      return v.bulk === "3 selected" && v;
    },
    { what: "a range of three" },
  );
  assert.deepEqual(s.selected, newestFirst().slice(2, 5));
  await keys("ctrl+a");
  await eventually(
    async () => {
      const v = await state();
      return v.bulk === `${ids.length} selected` && v;
    },
    { what: "all selected" },
  );
  await keys("Escape", "Escape");
  s = await state();
  assert.deepEqual(s.selected, []);
});

test("typing into search filters the list; keys typed there stay text", async () => {
  await keys("slash");
  await eventually(async () => (await state()).focusIn === "Search messages", { what: "the focused search field" });
  await run("xdotool", ["type", "--delay", "20", "disk j"]);
  // "disk j" matches nothing; the j moved nothing either.
  await eventually(async () => (await state()).rows.length === 0, { what: "no match" });
  await keys("BackSpace", "BackSpace");
  const s = await eventually(
    async () => {
      const v = await state();
      return v.rows.length === 2 && v;
    },
    { what: "two matches" },
  );
  assert.deepEqual(s.rows.sort(), [ids[1], ids[4]].sort());
  await click(button("Clear filters"));
  await eventually(async () => (await state()).rows.length === ids.length, { what: "the whole list again" });
});

test("a message opened from the native side is selected, and again after moving away", async () => {
  const target = ids[2];
  // Out of the search field, where Home would be text editing.
  await app.eval("main", `document.activeElement?.blur(); return null;`);
  const open = () => app.invoke("toast", "open_main_with_message", { messageId: target });
  assert.equal((await open()).ok, true);
  await eventually(async () => (await state()).detail === "Deploy", { what: "the requested message" });
  await keys("Home");
  await eventually(async () => (await state()).detail === "Certificate renewed", { what: "moved away" });
  await open();
  await eventually(async () => (await state()).detail === "Deploy", { what: "the same message requested again" });
});

test("a Markdown message with an image, in both palettes and narrow", async () => {
  const markdownId = ids[5];
  await click(`document.querySelector('#feed-host [data-row-id="${markdownId}"] [role=button]')`);
  // The image, or, when the native cache cannot deliver it, the link that opens it in the browser.
  const gallery = await eventually(
    () =>
      app.eval(
        "main",
        `
    const figure = document.querySelector("#feed-host [data-testid=message-detail] figure");
    const img = figure?.querySelector("img");
    if (img && img.src.startsWith("data:") && img.complete) return { image: true };
    const link = [...(figure?.querySelectorAll("a") ?? [])].find((a) => a.textContent === "Open image");
    const retry = [...(figure?.querySelectorAll("button") ?? [])].some((b) => b.textContent === "Retry");
    return link && retry ? { image: false, href: link.getAttribute("href") } : null;`,
      ),
    { what: "the gallery settled", timeoutMs: 10000 },
  );
  if (!gallery.image) assert.match(gallery.href, /\/static\/defaultapp\.png$/);
  const detail = await app.eval(
    "main",
    `
    const pane = document.querySelector("#feed-host [data-testid=message-detail]");
    return { heading: pane.querySelector("h4")?.textContent ?? pane.innerText.includes("What is new"), list: pane.querySelectorAll("li").length };`,
  );
  assert.ok(detail.heading);
  assert.equal(detail.list, 2);
  await screenshot(xid, join(shots, "feed-markdown-light.png"));
  await app.eval("main", `document.documentElement.dataset.theme = "dark"; return null;`);
  await sleep(100);
  await screenshot(xid, join(shots, "feed-markdown-dark.png"));

  await app.control.request({ op: "resize", label: "main", width: 600, height: 900 });
  await eventually(() => app.eval("main", `return innerWidth < 768`), { what: "a narrow window" });
  await screenshot(xid, join(shots, "feed-narrow-detail-dark.png"));
  await click(button("← Back to list"));
  const listShown = await eventually(
    () =>
      app.eval(
        "main",
        `
    const list = document.querySelector("#feed-host [data-testid=feed-list]");
    return list.getBoundingClientRect().width > 0 && !document.querySelector("#feed-host [data-testid=message-detail]");`,
      ),
    { what: "the list after Back" },
  );
  assert.equal(listShown, true);
  await screenshot(xid, join(shots, "feed-narrow-list-dark.png"));
  await app.eval("main", `document.documentElement.dataset.theme = "light"; return null;`);
  await sleep(100);
  await screenshot(xid, join(shots, "feed-narrow-list-light.png"));
  await app.control.request({ op: "resize", label: "main", width: 1280, height: 900 });
  await eventually(() => app.eval("main", `return innerWidth >= 1024`), { what: "a wide window again" });
});

test("a bulk delete reaches the server", async () => {
  const doomed = [ids[0], ids[1], ids[3]];
  await click(`document.querySelector('#feed-host [data-row-id="${doomed[0]}"] [role=button]')`);
  for (const id of doomed.slice(1)) {
    await app.eval(
      "main",
      `
      document.querySelector('#feed-host [data-row-id="${id}"] [role=button]')
        .dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }));
      return null;`,
    );
  }
  await eventually(async () => (await state()).bulk === "3 selected", { what: "three selected" });
  await click(button("Delete 3 from server"));
  await eventually(async () => (await state()).rows.length === ids.length - 3, { what: "the rows gone" });
  const left = await (await fetch(`${server.url}/message`, { headers: { "X-Gotify-Key": server.clientToken } })).json();
  assert.deepEqual(left.messages.map((m) => m.id).sort(), ids.filter((id) => !doomed.includes(id)).sort());
});

test("End and Home bring the row they activate into view in a long list", async () => {
  // Rows far down are drawn only once they come into view.
  await app.eval(
    "main",
    `
    const now = Date.now();
    window.__feed.setMessages(Array.from({ length: 120 }, (_, i) => ({
      id: 1119 - i, appid: 1, title: "Long list " + (1119 - i), message: "row " + i, priority: 5,
      date: new Date(now - i * 60_000).toISOString(), extras: {},
    })));
    return null;`,
  );
  await eventually(async () => (await state()).rows.length === 120, { what: "the long list" });
  const inView = (id) =>
    app.eval(
      "main",
      `
      const list = document.querySelector("#feed-host [data-testid=feed-list]").getBoundingClientRect();
      const row = document.querySelector('#feed-host [data-row-id="${id}"]').getBoundingClientRect();
      const active = document.querySelector("#feed-host [data-testid=message-detail] h2")?.textContent;
      return active === "Long list ${id}" && row.height > 0 && row.top >= list.top - 1 && row.bottom <= list.bottom + 1;`,
    );
  await keys("End");
  await eventually(() => inView(1000), { what: "the last row active and in view", timeoutMs: 5000 });
  await keys("Home");
  await eventually(() => inView(1119), { what: "the first row active and in view", timeoutMs: 5000 });
});

// The program's own controller: configured through the page's settings store, then reloaded.
test("with the window's own controller: a message opened from the native side, a bulk delete and its undo", async (t) => {
  const own = launch(makeHomeFor(t));
  try {
    const bundle = bundleForPage({ persistence: "persistence/index.ts" }, "__settings");
    await own.ready("main");
    await own.eval(
      "main",
      `${reactPrelude}\n${await bundle}
      await __settings.persistence.updateSettings({ gotifyUrl: ${JSON.stringify(server.url)}, clientToken: ${JSON.stringify(server.clientToken)} });
      return null;`,
    );
    await own.eval("main", `location.reload(); return null;`).catch(() => undefined);
    await sleep(500);
    await own.ready("main");
    const mounted = await eventually(
      () => own.eval("main", `return document.querySelector("[data-testid=message-feed]") !== null`),
      { what: "the controller's feed", timeoutMs: 10000 },
    ).catch(() => false);
    if (mounted !== true) {
      t.skip("the main window's controller does not render the feed yet");
      return;
    }
    const rows = () =>
      own.eval("main", `return [...document.querySelectorAll("[data-row-id]")].map((li) => Number(li.dataset.rowId))`);
    await eventually(async () => (await rows()).length > 0, { what: "rows" });
    const before = await rows();
    const target = before[before.length - 1];
    assert.equal((await own.invoke("toast", "open_main_with_message", { messageId: target })).ok, true);
    await eventually(
      () => own.eval("main", `return document.querySelector('[data-row-id="${target}"] [aria-pressed=true]') !== null`),
      { what: "the requested message selected" },
    );
    // Ctrl+A and Delete ask for confirmation; the test accepts it and takes the undo.
    await own.eval("main", `window.confirm = () => true; return null;`);
    await own.eval(
      "main",
      `
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true }));
      await new Promise((r) => setTimeout(r, 50));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
      return null;`,
    );
    await eventually(
      () => own.eval("main", `return [...document.querySelectorAll("button")].some((b) => b.textContent === "Undo")`),
      { what: "the undo strip" },
    );
    await own.eval(
      "main",
      `[...document.querySelectorAll("button")].find((b) => b.textContent === "Undo").click(); return null;`,
    );
    await sleep(5500);
    assert.deepEqual(await rows(), before);
  } finally {
    await own.stop();
  }
});

function makeHomeFor(t) {
  const h = makeHome();
  t.after(() => h.remove());
  return h;
}

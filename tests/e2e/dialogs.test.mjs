// The pages' own dialogs in the shell: alert/confirm/prompt as modal dialogs on the page's window,
// the file chooser of <input type="file">, and saving a page's data into the Downloads folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { launch, makeHome, eventually, repo, screenshot } from "./harness.mjs";

const run = promisify(execFile);
const shots = join(repo, "build/screenshots");

let home;
let app;
let opened;

before(async () => {
  home = makeHome();
  // A stand-in for whatever the desktop would open saved files with: it must never be called.
  opened = join(home.root, "opened.txt");
  const viewer = join(home.root, "viewer");
  writeFileSync(viewer, `#!/bin/sh\necho "$1" >> '${opened}'\n`);
  chmodSync(viewer, 0o755);
  const types = [
    "application/json",
    "text/plain",
    "application/octet-stream",
    "inode/directory",
    "x-scheme-handler/file",
  ];
  mkdirSync(join(home.data, "applications"), { recursive: true });
  writeFileSync(
    join(home.data, "applications/test-viewer.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Test viewer",
      `Exec=${viewer} %u`,
      `MimeType=${types.join(";")};`,
      "",
    ].join("\n"),
  );
  writeFileSync(
    join(home.config, "mimeapps.list"),
    ["[Default Applications]", ...types.map((t) => `${t}=test-viewer.desktop`), ""].join("\n"),
  );
  app = launch(home, { env: { XDG_DATA_DIRS: `${home.data}:/usr/share` } });
  await app.ready("main");
  await app.ready("toast");
});

after(async () => {
  await app?.stop();
  home?.remove();
});

// X windows on screen with this exact title.
const shownNamed = async (title) => {
  try {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
    return stdout.split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

const dialogs = () => app.control.request({ op: "dialogs" });
const openOne = (label) =>
  eventually(async () => (await dialogs()).find((d) => d.label === label), { what: `a dialog in ${label}` });

test("alert, confirm and prompt answered through the control channel give the page what was chosen", async () => {
  const cases = [
    {
      script: `return confirm("Delete this message?")`,
      kind: "confirm",
      message: "Delete this message?",
      answer: { accept: true },
      result: true,
    },
    {
      script: `return confirm("Delete all messages?")`,
      kind: "confirm",
      message: "Delete all messages?",
      answer: { accept: false },
      result: false,
    },
    {
      script: `return alert("Import failed") ?? "returned"`,
      kind: "alert",
      message: "Import failed",
      answer: { accept: true },
      result: "returned",
    },
    {
      script: `return prompt("Name", "backup")`,
      kind: "prompt",
      message: "Name",
      defaultText: "backup",
      answer: { accept: true, text: "mine" },
      result: "mine",
    },
    {
      script: `return prompt("Name", "backup")`,
      kind: "prompt",
      message: "Name",
      defaultText: "backup",
      answer: { accept: true },
      result: "backup",
    },
    {
      script: `return prompt("Name", "backup")`,
      kind: "prompt",
      message: "Name",
      defaultText: "backup",
      answer: { accept: false, text: "ignored" },
      result: null,
    },
  ];
  for (const c of cases) {
    const returned = app.eval("main", c.script);
    const open = await openOne("main");
    assert.equal(open.kind, c.kind, c.script);
    assert.equal(open.message, c.message);
    if (c.defaultText) assert.equal(open.defaultText, c.defaultText);
    await app.control.request({ op: "answer-dialog", label: "main", ...c.answer });
    assert.deepEqual(await returned, c.result, `${c.script} answered ${JSON.stringify(c.answer)}`);
    assert.deepEqual(await dialogs(), []);
  }
  await assert.rejects(app.control.request({ op: "answer-dialog", label: "main", accept: true }), /no dialog open/);
});

test("a dialog is a modal window of its own, kept above the page's window", async () => {
  const { main } = await app.windows();
  const returned = app.eval("main", `return confirm("Replace the current settings with the imported ones?")`);
  await openOne("main");
  try {
    const xid = await eventually(async () => (await shownNamed("Nimbrel")).find((id) => Number(id) !== main.xid), {
      what: "the dialog's own X window",
    });
    const { stdout } = await run("xprop", ["-id", xid, "WM_TRANSIENT_FOR", "_NET_WM_STATE"]);
    assert.match(stdout, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x${main.xid.toString(16)}\\b`));
    assert.match(stdout, /_NET_WM_STATE_MODAL/);
    const { stdout: root } = await run("xwininfo", ["-root"]);
    await screenshot(Number(/Window id: (0x[0-9a-f]+)/.exec(root)[1]), join(shots, "dialog-confirm.png"));
  } finally {
    // An open dialog holds the pages' script: never leave one behind.
    await app.control.request({ op: "answer-dialog", label: "main", accept: false });
  }
  assert.equal(await returned, false);
  await eventually(async () => (await shownNamed("Nimbrel")).length === 1, { what: "the dialog gone" });
});

test("the toast window never shows a dialog: the page gets the cancel answers at once", async () => {
  assert.deepEqual(
    await app.eval(
      "toast",
      `
    const answers = [confirm("x"), prompt("y", "z"), alert("w") ?? "alerted"];
    const input = document.createElement("input");
    input.type = "file";
    input.onchange = () => { window.__chosen = true; };
    document.body.append(input);
    input.click();
    return answers;`,
    ),
    [false, null, "alerted"],
  );
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await dialogs(), []);
  assert.equal(await app.eval("toast", "return window.__chosen ?? false"), false);
});

test("a file chooser answered with a file lets the page read it; one answered with none chooses nothing", async () => {
  const file = join(home.root, "nimbrel-settings.json");
  writeFileSync(file, '{"version":1,"settings":{}}');
  await app.eval(
    "main",
    `
    const input = document.createElement("input");
    input.type = "file";
    input.accept = "application/json";
    input.id = "import";
    input.onchange = async () => { window.__read = await input.files[0].text(); };
    document.body.append(input);
    input.click();
    return null;`,
  );
  const open = await openOne("main");
  assert.deepEqual(
    { kind: open.kind, multiple: open.multiple, mimeTypes: open.mimeTypes },
    { kind: "file", multiple: false, mimeTypes: ["application/json"] },
  );
  await app.control.request({ op: "answer-file-chooser", label: "main", paths: [file] });
  assert.equal(
    await eventually(() => app.eval("main", "return window.__read ?? null"), { what: "the file read" }),
    '{"version":1,"settings":{}}',
  );

  await app.eval("main", `window.__read = null; document.getElementById("import").click(); return null;`);
  await openOne("main");
  await app.control.request({ op: "answer-file-chooser", label: "main", paths: [] });
  assert.deepEqual(await dialogs(), []);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await app.eval("main", "return window.__read"), null);
  await assert.rejects(
    app.control.request({ op: "answer-file-chooser", label: "main", paths: [file] }),
    /no file chooser open/,
  );
});

// Saves `text` from the main page the way the data tab does: a blob, an anchor with `download`.
const save = (name, text, type = "application/json") =>
  app.eval(
    "main",
    `
  const url = URL.createObjectURL(new Blob([${JSON.stringify(text)}], { type: ${JSON.stringify(type)} }));
  const a = document.createElement("a");
  a.href = url;
  a.download = ${JSON.stringify(name)};
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  return null;`,
  );

const records = () => app.control.request({ op: "downloads" });
const waitFor = (count) =>
  eventually(
    async () => {
      const r = await records();
      return r.length >= count && r;
    },
    { what: `${count} downloads` },
  );
const saved = (name) => readFileSync(join(home.downloads, name), "utf8");

test("a page's blob is saved into the Downloads folder under its name, a clash numbered, never over a file", async () => {
  writeFileSync(join(home.downloads, "old.json"), "kept");
  const before = (await records()).length;
  const cases = [
    { name: "nimbrel-settings-2026-12-26.json", text: '{"n":1}', file: "nimbrel-settings-2026-12-26.json" },
    { name: "nimbrel-settings-2026-12-26.json", text: '{"n":2}', file: "nimbrel-settings-2026-12-26 (1).json" },
    { name: "nimbrel-settings-2026-12-26.json", text: '{"n":3}', file: "nimbrel-settings-2026-12-26 (2).json" },
    { name: "old.json", text: '{"n":4}', file: "old (1).json" },
    { name: "../x.json", text: '{"n":5}', file: "x.json" },
    { name: "../../.profile.json", text: '{"n":6}', file: "profile.json" },
    { name: "", text: '{"n":7}', file: "download" },
  ];
  for (const [i, c] of cases.entries()) {
    await save(c.name, c.text);
    const record = (await waitFor(before + i + 1))[before + i];
    assert.deepEqual(
      record,
      { label: "main", state: "finished", name: c.file, path: join(home.downloads, c.file) },
      c.name,
    );
    assert.equal(saved(c.file), c.text, c.file);
  }
  assert.equal(saved("old.json"), "kept");
  assert.deepEqual(readdirSync(home.downloads).sort(), [...cases.map((c) => c.file), "old.json"].sort());
  assert.equal((await app.windows()).main.uri, "nimbrel://localhost/index.html");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(existsSync(opened), false, "a saved file was opened");
});

test("only the page's own data is saved: other downloads are refused, and its blob never replaces the page", async () => {
  const before = (await records()).length;
  // The program's own page file with a download attribute is not the page's data.
  await app.eval(
    "main",
    `
    const a = document.createElement("a");
    a.href = "/index.html";
    a.download = "page.html";
    document.body.append(a);
    a.click();
    a.remove();
    return null;`,
  );
  assert.deepEqual((await waitFor(before + 1))[before], {
    label: "main",
    state: "refused",
    name: "",
    path: "",
    error: "nimbrel",
  });
  // A page going to its own blob keeps its place; the blob is saved instead of shown.
  await app.eval(
    "main",
    `location.href = URL.createObjectURL(new Blob(["plain"], { type: "text/plain" })); return null;`,
  );
  const record = (await waitFor(before + 2))[before + 1];
  assert.equal(record.state, "finished");
  assert.equal(saved(record.name), "plain");
  assert.equal((await app.windows()).main.uri, "nimbrel://localhost/index.html");
  assert.equal(existsSync(join(home.downloads, "page.html")), false);
  assert.equal(await app.eval("main", "return document.documentElement.dataset.ready ?? null"), "1");
});

test("a navigation that ends in a download leaves the page its events and its stores", async () => {
  // What a data: image dropped from the other window does: the load starts, then is saved instead.
  const rid = await app.eval(
    "main",
    `
    window.__pings = [];
    const channel = window.__nimbrelIpc.channel((m) => window.__pings.push(m.payload));
    await window.__nimbrelIpc.invoke("plugin:event|listen", { event: "probe:ping", handler: channel });
    return await window.__nimbrelIpc.invoke("plugin:store|load", { path: "settings.json", options: {} });`,
  );
  const ping = (n) => app.invoke("toast", "plugin:event|emit", { event: "probe:ping", payload: n });
  const pings = () => app.eval("main", "return window.__pings");
  await ping(1);
  await eventually(async () => (await pings()).length === 1, { what: "the first event" });
  const before = (await records()).length;
  await app.eval("main", `location.href = "data:text/plain,dropped"; return null;`);
  await waitFor(before + 1);
  await ping(2);
  await eventually(async () => (await pings()).length === 2, { what: "the event after the download" });
  assert.deepEqual(await pings(), [1, 2]);
  assert.equal(
    await app.eval(
      "main",
      `return await window.__nimbrelIpc.invoke("plugin:store|has", { rid: ${rid}, key: "config" }).then(() => "ok", (e) => String(e));`,
    ),
    "ok",
  );
});

// What the program does at rest: a hidden page knows it is hidden (its clocks sleep on that), and the
// desktop's low-memory warnings are taken without losing a page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { launch, makeHome, eventually } from "./harness.mjs";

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

test("hiding the main window makes its page hidden, and showing it tells the page at once", async () => {
  // The window is mapped after the page loads: start from a page that knows it is shown.
  await eventually(async () => (await app.eval("main", "return document.visibilityState")) === "visible", {
    what: "page shown at start",
  });
  await app.eval(
    "main",
    `
    window.__visibility = [];
    document.addEventListener("visibilitychange", () => window.__visibility.push(document.visibilityState));
    return null;`,
  );
  await app.control.request({ op: "hide", label: "main" });
  await eventually(async () => (await app.eval("main", "return document.visibilityState")) === "hidden", {
    what: "page hidden",
  });
  await app.control.request({ op: "show", label: "main" });
  await eventually(async () => (await app.eval("main", "return document.visibilityState")) === "visible", {
    what: "page visible",
  });
  assert.deepEqual(await app.eval("main", "return window.__visibility"), ["hidden", "visible"]);
});

test("the toast window's page is hidden while no toast shows", async () => {
  assert.equal((await app.windows()).toast.visible, false);
  assert.equal(await app.eval("toast", "return document.visibilityState"), "hidden");
});

// The process the program's web views run in, read from /proc: a child of ours named by WebKit.
function webProcessEnvironment(parent) {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const [comm, rest] = [
        stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
        stat.slice(stat.lastIndexOf(")") + 2),
      ];
      if (comm === "WebKitWebProces" && Number(rest.split(" ")[1]) === parent)
        return readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
    } catch {
      // The process ended while it was read.
    }
  }
  return null;
}

test("the web process starts without WebKit's memory poller and with one marking thread for its script heap", () => {
  // Set in the web process's environment, or too late to count.
  const environment = webProcessEnvironment(app.child.pid);
  assert.ok(environment, "the web process is running");
  assert.ok(environment.includes("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1"));
  assert.ok(environment.includes("JSC_numberOfGCMarkers=1"));
});

test("our own process never loads the GL driver: the pages draw in software", () => {
  // Mesa's software driver and the LLVM it links hold some 12 MB of private memory once loaded.
  const maps = readFileSync(`/proc/${app.child.pid}/maps`, "utf8");
  for (const library of ["libLLVM", "_dri.so", "libEGL_mesa", "libGLX_mesa"])
    assert.ok(!maps.includes(library), library);
});

test("low-memory warnings of every level leave both pages working", async () => {
  for (const level of [50, 100, 255]) {
    await app.control.request({ op: "memory-warning", level });
    for (const label of ["main", "toast"])
      assert.equal(
        await app.eval(label, "return document.documentElement.dataset.ready"),
        "1",
        `${label} after level ${level}`,
      );
  }
  // The program is still whole: it answers a page's command.
  const ok = await app.invoke("main", "list_monitors");
  assert.equal(ok.ok, true, JSON.stringify(ok));
  assert.equal(app.child.exitCode, null);
  assert.doesNotMatch(app.stderr, /CRITICAL|WARNING \*\*/);
});

test("emoji draw from the desktop's own copy of the face: the bundled file is neither fetched nor decoded", async () => {
  const fetchedFont = async () => (await app.control.request({ op: "served" })).includes("/fonts/NotoColorEmoji.woff2");
  // The first screen has settled: its text has been laid out.
  await new Promise((r) => setTimeout(r, 500));
  await app.eval(
    "main",
    `
    const span = document.createElement("span");
    span.id = "emoji-probe";
    span.textContent = "Deployed \u{1F389}";
    document.body.append(span);
    return null`,
  );
  // Drawn in colour: a text face would give grey pixels or none.
  const colourful = `
    await document.fonts.load('32px "Noto Color Emoji"', "\u{1F389}");
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 48;
    const ctx = canvas.getContext("2d");
    ctx.font = '32px "Noto Color Emoji"';
    ctx.fillText("\u{1F389}", 4, 36);
    const px = ctx.getImageData(0, 0, 48, 48).data;
    let coloured = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) coloured++;
    return coloured`;
  assert.ok((await app.eval("main", colourful)) > 50);
  assert.equal(await fetchedFont(), false);
  await app.eval("main", `document.getElementById("emoji-probe").remove(); return null`);
  // The scheme does see the file's requests: the check above is not blind.
  await app.eval("main", `await (await fetch("/fonts/NotoColorEmoji.woff2")).arrayBuffer(); return null`);
  await eventually(fetchedFont, { what: "the file's request seen" });
});

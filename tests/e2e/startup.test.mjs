import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { launch, makeHome, eventually, windowsNamed } from "./harness.mjs";

test("a failed configuration build exits 101 with one line and no window", async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const app = launch(home, { env: { NIMBREL_TEST_BREAK_CONFIG: "1" } });
  const { code, stderr } = await app.exited;
  assert.equal(code, 101);
  const lines = stderr.trimEnd().split("\n");
  assert.equal(lines.at(-1), "failed to build the generated application context: it failed during creation");
  assert.match(lines[0], /^thread 'create generated application context' failed: invalid semantic version/);
  assert.equal(existsSync(app.socket), false, "the shell never ran");
  assert.deepEqual(await windowsNamed("Nimbrel"), []);
  assert.equal(existsSync(`${home.config}/net.nimbrel.app/.window-state.json`), false);
});

// A running instance whose main page is ready, stopped when the test ends.
async function runningInstance(t) {
  const home = makeHome();
  const first = launch(home);
  t.after(async () => {
    await first.stop();
    home.remove();
  });
  await first.ready("main");
  return { home, first };
}

test("a second launch hands over, exits 0 without a window and brings the hidden main window back", async (t) => {
  const { home, first } = await runningInstance(t);
  await first.control.request({ op: "hide", label: "main" });
  await eventually(async () => !(await first.windows()).main.visible, { what: "main hidden" });

  const windowsBefore = (await windowsNamed("Nimbrel")).length;
  const second = launch(home, { name: "second", args: ["--some", "argument|with bar"] });
  const { code, stderr } = await second.exited;
  assert.equal(code, 0, stderr);
  assert.equal(existsSync(second.socket), false, "the second process created no windows");

  const { main } = await eventually(
    async () => {
      const w = await first.windows();
      return w.main.visible && w.main.active && w;
    },
    { what: "main shown and focused" },
  );
  assert.equal(main.iconified, false);
  assert.equal((await windowsNamed("Nimbrel")).length, windowsBefore, "the second process created no window");
});

test("a second launch unminimizes the main window", async (t) => {
  const { home, first } = await runningInstance(t);
  await first.control.request({ op: "minimize", label: "main" });
  await eventually(async () => (await first.windows()).main.iconified, { what: "main minimized" });
  assert.equal((await launch(home, { name: "second" }).exited).code, 0);
  await eventually(
    async () => {
      const { main } = await first.windows();
      return !main.iconified && main.active;
    },
    { what: "main restored and focused" },
  );
});

test("launches racing each other end with one running instance", async (t) => {
  const home = makeHome();
  const apps = [0, 1, 2].map((i) => launch(home, { name: `racer${i}` }));
  t.after(async () => {
    await Promise.all(apps.map((a) => a.stop()));
    home.remove();
  });
  const ended = await Promise.race([
    Promise.all(apps.slice(0).map((a) => a.exited.then((r) => r.code))),
    new Promise((r) => setTimeout(() => r("timeout"), 8000)),
  ]).catch(() => "timeout");
  // Two of them hand over and end with 0; one keeps running.
  const finished = apps.filter((a) => a.child.exitCode !== null);
  assert.equal(ended, "timeout", "one instance keeps running");
  assert.equal(finished.length, 2);
  for (const a of finished) assert.equal(a.child.exitCode, 0);
  const running = apps.find((a) => a.child.exitCode === null);
  await running.ready("main");
});

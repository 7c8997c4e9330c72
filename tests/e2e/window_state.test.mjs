import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { launch, makeHome, eventually } from "./harness.mjs";

test("window geometry survives a quit and a restart; the toast window stays hidden", async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const file = `${home.config}/net.nimbrel.app/.window-state.json`;

  const first = launch(home);
  await first.ready("main");
  await first.eval(
    "main",
    `
    await window.__nimbrelIpc.invoke("plugin:window|set_size", { value: { Logical: { width: 900, height: 600 } } });
    await window.__nimbrelIpc.invoke("plugin:window|set_position", { value: { Logical: { x: 123, y: 77 } } });
    return null;`,
  );
  await eventually(
    async () => {
      const { main } = await first.windows();
      return main.width === 900 && main.x === 123 && main;
    },
    { what: "main moved and resized" },
  );
  first.eval("main", `window.__nimbrelIpc.invoke("quit_app"); return null`).catch(() => {});
  const { code } = await first.exited;
  assert.equal(code, 0);

  const saved = JSON.parse(readFileSync(file, "utf8"));
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.deepEqual(Object.keys(saved.main), [
    "width",
    "height",
    "x",
    "y",
    "prev_x",
    "prev_y",
    "maximized",
    "visible",
    "decorated",
    "fullscreen",
  ]);
  assert.deepEqual([saved.main.width, saved.main.height, saved.main.x, saved.main.y], [900, 600, 123, 77]);
  assert.equal(saved.toast.visible, false);

  const second = launch(home, { name: "second" });
  t.after(() => second.stop());
  await second.ready("main");
  const { main, toast } = await eventually(
    async () => {
      const w = await second.windows();
      return w.main.x === 123 && w;
    },
    { what: "geometry restored" },
  );
  assert.deepEqual([main.width, main.height, main.x, main.y], [900, 600, 123, 77]);
  assert.equal(toast.visible, false);
});

test("a saved file missing a member is ignored: the windows open as configured", async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const { mkdirSync, writeFileSync } = await import("node:fs");
  mkdirSync(`${home.config}/net.nimbrel.app`, { recursive: true });
  writeFileSync(
    `${home.config}/net.nimbrel.app/.window-state.json`,
    JSON.stringify({
      main: {
        width: 700,
        height: 500,
        x: 10,
        y: 10,
        prev_x: 0,
        maximized: false,
        visible: true,
        decorated: true,
        fullscreen: false,
      },
    }),
  );
  const app = launch(home);
  t.after(() => app.stop());
  await app.ready("main");
  const { main } = await app.windows();
  assert.deepEqual([main.width, main.height], [1100, 720]);
});

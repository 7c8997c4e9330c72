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

// Quitting with the main window up or hidden to the tray, normal or maximized: the next start puts
// it back at the same place and size, maximized again where it was, and un-maximizing returns to
// the place and size from before maximizing.
for (const { hidden, maximized } of [
  { hidden: false, maximized: false },
  { hidden: false, maximized: true },
  { hidden: true, maximized: false },
  { hidden: true, maximized: true },
]) {
  const state = `${hidden ? "hidden to the tray" : "on screen"}, ${maximized ? "maximized" : "normal"}`;
  test(`the main window quit ${state} comes back at its place and size`, async (t) => {
    const home = makeHome();
    t.after(() => home.remove());
    const file = `${home.config}/net.nimbrel.app/.window-state.json`;
    const place = { x: 200, y: 150, width: 900, height: 600 };
    const geometry = ({ x, y, width, height }) => ({ x, y, width, height });

    const first = launch(home);
    t.after(() => first.stop());
    await first.ready("main");
    await first.eval(
      "main",
      `
      await window.__nimbrelIpc.invoke("plugin:window|set_size", { value: { Logical: { width: 900, height: 600 } } });
      await window.__nimbrelIpc.invoke("plugin:window|set_position", { value: { Logical: { x: 200, y: 150 } } });
      return null;`,
    );
    await eventually(async () => deepEqual(geometry((await first.windows()).main), place), { what: "main placed" });
    // The program hears of the move from the window system's events, which can still be queued
    // when a direct query already sees the place: a maximize in that moment would leave it no
    // place from before maximizing, a gap no hand is quick enough for. A save reads the window
    // as it is now.
    await first.eval("main", `await window.__nimbrelIpc.invoke("plugin:window-state|save_window_state"); return null`);
    if (maximized) {
      await first.control.request({ op: "maximize", label: "main" });
      await eventually(
        async () => {
          const { main } = await first.windows();
          return main.maximized && main.width > 900;
        },
        { what: "main maximized" },
      );
    }
    if (hidden) {
      await first.control.request({ op: "close", label: "main" });
      await eventually(async () => !(await first.windows()).main.visible, { what: "main hidden to the tray" });
    }
    first.eval("main", `window.__nimbrelIpc.invoke("quit_app"); return null`).catch(() => {});
    assert.equal((await first.exited).code, 0);

    const saved = JSON.parse(readFileSync(file, "utf8")).main;
    assert.deepEqual([saved.width, saved.height, saved.maximized, saved.visible], [900, 600, maximized, !hidden]);
    // A maximized window keeps its place from before maximizing as the previous one.
    const [x, y] = maximized ? [saved.prev_x, saved.prev_y] : [saved.x, saved.y];
    assert.deepEqual([x, y], [200, 150]);

    const second = launch(home, { name: "second" });
    t.after(() => second.stop());
    await second.ready("main");
    await eventually(
      async () => {
        const { main } = await second.windows();
        return main.visible && main.maximized === maximized && (maximized || deepEqual(geometry(main), place));
      },
      { what: "main restored", timeoutMs: 8000 },
    );
    if (maximized) await second.control.request({ op: "unmaximize", label: "main" });
    const main = await eventually(
      async () => {
        const { main } = await second.windows();
        return !main.maximized && deepEqual(geometry(main), place) && main;
      },
      { what: "main at its earlier place and size", timeoutMs: 8000 },
    ).catch(async (e) => {
      throw new Error(`${e.message}; now ${JSON.stringify((await second.windows()).main)}`);
    });
    assert.deepEqual(geometry(main), place);
  });
}

function deepEqual(a, b) {
  try {
    assert.deepEqual(a, b);
    return true;
  } catch {
    return false;
  }
}

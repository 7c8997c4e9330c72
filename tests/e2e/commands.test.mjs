// The program's own commands on real windows: the toast shown without taking the focus, the work
// area of a point off every monitor, and notifications through a service the test owns.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeHome, eventually, netWmState, startNotificationService } from "./harness.mjs";

let home;
let app;

const call = (label, cmd, args) => app.invoke(label, cmd, args);

// Collects the events named `event` that reach the page of `label` in window[store].
const listen = (label, event, store) =>
  app.eval(
    label,
    `
    window.${store} = [];
    const channel = window.__nimbrelIpc.channel((m) => window.${store}.push(m));
    await window.__nimbrelIpc.invoke("plugin:event|listen", { event: ${JSON.stringify(event)}, handler: channel });
    return null;`,
  );

const payload = {
  id: 9007199254740991,
  appId: 3,
  appName: "Backups",
  mediaUrl: "https://gotify.example/m.png",
  title: "Disk full",
  body: "/var at 99%",
  priority: 8,
  date: "2024-05-01T10:00:00Z",
  isMarkdown: false,
  colour: "red",
};

before(async () => {
  home = makeHome();
  app = launch(home);
  await app.ready("main");
  await app.ready("toast");
  await eventually(async () => (await app.windows()).main.active, { what: "main window focused" });
});

after(async () => {
  await app?.stop();
  home?.remove();
});

test("show_toast to a toast page that does not listen is refused and shows nothing", async () => {
  // The toast page listens from its start: take its listeners away.
  await app.eval(
    "toast",
    `
    for (let eventId = 0; eventId < 500; eventId++) await window.__nimbrelIpc.invoke("plugin:event|unlisten", { event: "toast:show", eventId });
    return null;`,
  );
  assert.deepEqual(await call("main", "show_toast", { payload }), {
    ok: false,
    error: "toast page has no listener for toast:show",
  });
  assert.equal((await app.windows()).toast.mapped, false);
});

test("show_toast shows the hidden toast window on top without the focus, and the page gets ten keys", async () => {
  await listen("toast", "toast:show", "__toasts");
  assert.deepEqual(await call("main", "show_toast", { payload }), { ok: true, value: null });

  const { toast, main } = await eventually(
    async () => {
      const w = await app.windows();
      return w.toast.mapped && w;
    },
    { what: "toast window shown" },
  );
  assert.equal(toast.active, false);
  assert.equal(main.active, true, "the main window keeps the focus");
  assert.match(await netWmState(toast.xid), /_NET_WM_STATE_ABOVE/);

  const [got] = await eventually(
    async () => {
      const g = await app.eval("toast", "return window.__toasts");
      return g.length && g;
    },
    { what: "toast:show delivered" },
  );
  assert.equal(got.event, "toast:show");
  assert.deepEqual(Object.keys(got.payload).sort(), [
    "appId",
    "appImage",
    "appName",
    "body",
    "date",
    "id",
    "isMarkdown",
    "mediaUrl",
    "priority",
    "title",
  ]);
  const { colour, ...forwarded } = payload;
  assert.deepEqual(got.payload, { ...forwarded, appImage: null });
  assert.equal(await app.eval("main", "return window.__toasts ?? null"), null, "only the toast page hears it");

  assert.deepEqual(await call("toast", "dismiss_toast"), { ok: true, value: null });
  await eventually(async () => !(await app.windows()).toast.mapped, { what: "toast window hidden" });
});

test("open_main_with_message brings the main window back with the id and hides the toast", async () => {
  await listen("main", "main:select-message", "__selected");
  await app.control.request({ op: "hide", label: "main" });
  await app.control.request({ op: "show", label: "toast" });
  await eventually(
    async () => {
      const w = await app.windows();
      return !w.main.mapped && w.toast.mapped;
    },
    { what: "main hidden, toast shown" },
  );

  assert.deepEqual(await call("toast", "open_main_with_message", { messageId: -42 }), { ok: true, value: null });
  await eventually(
    async () => {
      const w = await app.windows();
      return w.main.mapped && !w.toast.mapped;
    },
    { what: "main shown, toast hidden" },
  );
  const selected = await eventually(
    async () => {
      const s = await app.eval("main", "return window.__selected");
      return s.length && s;
    },
    { what: "main:select-message delivered" },
  );
  assert.deepEqual(
    selected.map((m) => m.payload),
    [-42],
  );
});

test("the work area of a point far outside every monitor is that of the nearest monitor", async () => {
  const [monitor] = (await call("main", "plugin:window|available_monitors")).value;
  const expected = {
    x: monitor.workArea.position.x,
    y: monitor.workArea.position.y,
    width: monitor.workArea.size.width,
    height: monitor.workArea.size.height,
  };
  assert.ok(expected.width > 0 && expected.height > 0);
  for (const [anchorX, anchorY] of [
    [-100000, -100000],
    [100000, 100000],
    [10, 10],
  ]) {
    assert.deepEqual(
      await call("toast", "get_monitor_work_area", { anchorX, anchorY }),
      { ok: true, value: expected },
      `${anchorX},${anchorY}`,
    );
  }
});

test("send_priority_notification reaches the notification service, or says that none answered", async () => {
  const refused = await call("main", "send_priority_notification", { title: "t", body: "b", priority: 5 });
  assert.equal(refused.ok, false);
  assert.match(refused.error, /org\.freedesktop\.Notifications/);

  const service = startNotificationService();
  try {
    await service.ready;
    const sent = [
      [-5, 0],
      [3, 0],
      [4, 1],
      [8, 1],
      [9, 2],
      [10, 2],
    ];
    for (const [priority] of sent) {
      assert.deepEqual(
        await call("main", "send_priority_notification", { title: "Disk <full>", body: "a & b <i>x</i>", priority }),
        { ok: true, value: null },
        `priority ${priority}`,
      );
    }
    await eventually(() => service.calls.length === sent.length, { what: "every notification received" });
    assert.deepEqual(
      service.calls.map((c) => c.hints.urgency),
      sent.map(([, urgency]) => urgency),
    );
    const [first] = service.calls;
    assert.equal(first.app_name, "Nimbrel");
    assert.equal(first.summary, "Disk <full>");
    assert.equal(first.body, "a &amp; b &lt;i&gt;x&lt;/i&gt;");
    assert.deepEqual(Object.keys(first.hints), ["urgency"]);
    assert.deepEqual(first.actions, []);
  } finally {
    await service.stop();
  }
});

test("a notification service that reads no markup gets the body as it is written", async () => {
  // The service of the test before has gone: what that one read is not taken for this one's.
  const service = startNotificationService({ capabilities: ["body"] });
  try {
    await service.ready;
    const sent = await call("main", "send_priority_notification", { title: "t", body: "a & b <i>x</i>", priority: 5 });
    assert.deepEqual(sent, { ok: true, value: null });
    await eventually(() => service.calls.length === 1, { what: "the notification received" });
    assert.equal(service.calls[0].body, "a & b <i>x</i>");
  } finally {
    await service.stop();
  }
});

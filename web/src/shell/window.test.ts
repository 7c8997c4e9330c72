import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "./fakeNative";
import {
  availableMonitors,
  currentMonitor,
  getCurrentWindow,
  LogicalPosition,
  LogicalSize,
  PhysicalPosition,
  PhysicalSize,
  primaryMonitor,
  Window,
} from "./window";

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative();
});
afterEach(() => native.uninstall());

describe("geometry calls", () => {
  // The current window sends no label (the native side takes the caller's); another names its own.
  it.each([
    [
      "current",
      () => getCurrentWindow().setSize(new LogicalSize(380, 212.5)),
      "plugin:window|set_size",
      { value: { Logical: { width: 380, height: 212.5 } } },
    ],
    [
      "current",
      () => getCurrentWindow().setSize(new PhysicalSize(570, 318)),
      "plugin:window|set_size",
      { value: { Physical: { width: 570, height: 318 } } },
    ],
    [
      "current",
      () => getCurrentWindow().setPosition(new LogicalPosition(1520, 824.5)),
      "plugin:window|set_position",
      { value: { Logical: { x: 1520, y: 824.5 } } },
    ],
    [
      "current",
      () => getCurrentWindow().setPosition(new PhysicalPosition(-1920, 0)),
      "plugin:window|set_position",
      { value: { Physical: { x: -1920, y: 0 } } },
    ],
    [
      "toast",
      () => new Window("toast").setSize(new LogicalSize(380, 100)),
      "plugin:window|set_size",
      { label: "toast", value: { Logical: { width: 380, height: 100 } } },
    ],
    [
      "toast",
      () => new Window("toast").setPosition(new LogicalPosition(20, 20)),
      "plugin:window|set_position",
      { label: "toast", value: { Logical: { x: 20, y: 20 } } },
    ],
    [
      "toast",
      () => new Window("toast").setAlwaysOnTop(true),
      "plugin:window|set_always_on_top",
      { label: "toast", value: true },
    ],
    ["main", () => new Window("main").show(), "plugin:window|show", { label: "main" }],
  ] as const)("%s window: %s", async (_, call, cmd, args) => {
    await call();
    expect(native.calls).toEqual([{ cmd, args }]);
  });
});

describe("monitors", () => {
  const wire = {
    name: "DP-1",
    position: { x: 1920, y: 0 },
    size: { width: 2880, height: 1620 },
    scaleFactor: 1.5,
    workArea: { position: { x: 1920, y: 0 }, size: { width: 2880, height: 1560 } },
  };

  it("come as physical positions and sizes with their scale factor and work area", async () => {
    native.on("plugin:window|available_monitors", () => [wire, { ...wire, name: null }]);
    const [monitor, unnamed] = await availableMonitors();
    expect(monitor).toMatchObject(wire);
    expect(monitor.position).toBeInstanceOf(PhysicalPosition);
    expect(monitor.workArea.size.toLogical(monitor.scaleFactor)).toEqual(new LogicalSize(1920, 1040));
    expect(unnamed.name).toBeNull();
  });

  it.each([
    ["currentMonitor", currentMonitor, "plugin:window|current_monitor"],
    ["primaryMonitor", primaryMonitor, "plugin:window|primary_monitor"],
  ] as const)("%s answers null when the native side knows none", async (_, query, cmd) => {
    expect(await query()).toBeNull();
    expect(native.calls).toEqual([{ cmd, args: {} }]);
  });
});

describe("window events", () => {
  it.each([
    ["onFocusChanged", "window:focus-changed", false],
    ["onThemeChanged", "window:theme-changed", "dark"],
  ] as const)("%s hands the payload of %s to the handler", async (method, event, payload) => {
    native.on("plugin:event|listen", () => 3);
    const handler = vi.fn();
    await getCurrentWindow()[method](handler);
    const [{ handler: channel }] = native.argsOf("plugin:event|listen");
    expect(native.argsOf("plugin:event|listen")).toEqual([{ event, handler: channel }]);
    native.deliver(channel, { event, id: 3, payload });
    expect(handler).toHaveBeenCalledWith(payload);
  });

  it("are refused for another window, whose changes never reach this page", async () => {
    await expect(new Window("toast").onFocusChanged(() => undefined)).rejects.toMatch(/toast/);
    expect(native.calls).toEqual([]);
  });
});

describe("getCurrentWindow", () => {
  afterEach(() => void Reflect.deleteProperty(globalThis, "location"));

  it.each([
    ["#/toast", "toast"],
    ["#/settings", "main"],
    [undefined, "main"],
  ])("at hash %j is labelled %s", (hash, label) => {
    if (hash !== undefined) Object.defineProperty(globalThis, "location", { value: { hash }, configurable: true });
    expect(getCurrentWindow().label).toBe(label);
  });
});

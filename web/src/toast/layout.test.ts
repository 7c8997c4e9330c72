import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  findToastMonitor,
  runToastLayout,
  SerialRunner,
  toastWindowHeight,
  toastWindowPosition,
  type LayoutInput,
} from "./layout";
import type { ToastPlacement } from "./model";
import { FakeBridge, monitor } from "./testing/fakeBridge";

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const warnings = () => warn.mock.calls.map((c: unknown[]) => c.slice(0, 2).join(" "));

describe("window height", () => {
  it.each([
    [1, 180, 196],
    [3, 180, 572],
    [2, 120, 264],
  ])("%i cards of %ipx: %ipx", (count, cardHeight, height) => {
    expect(toastWindowHeight(count, cardHeight)).toBe(height);
  });
});

describe("window position", () => {
  const area = { x: 0, y: 0, width: 1920, height: 1040 };
  const place = (placement: ToastPlacement, over: Partial<Parameters<typeof toastWindowPosition>[0]> = {}) =>
    toastWindowPosition({
      workArea: area,
      monitor: { ...area, height: 1080 },
      scaleFactor: 1,
      placement,
      windowHeight: 196,
      bottomOffset: 0,
      ...over,
    });

  it.each([
    ["bottom-right", {}, { x: 1520, y: 824 }],
    ["bottom-center", {}, { x: 770, y: 824 }],
    ["bottom-left", {}, { x: 20, y: 824 }],
    ["top-left", {}, { x: 20, y: 20 }],
    ["top-center", {}, { x: 770, y: 20 }],
    ["top-right", {}, { x: 1520, y: 20 }],
    // The scale divides physical pixels into the same logical result.
    ["bottom-right", { workArea: { x: 0, y: 0, width: 2880, height: 1560 }, scaleFactor: 1.5 }, { x: 1520, y: 824 }],
    ["bottom-right", { bottomOffset: 100 }, { x: 1520, y: 724 }],
    ["bottom-right", { bottomOffset: -50 }, { x: 1520, y: 874 }],
    ["top-right", { bottomOffset: 100 }, { x: 1520, y: 20 }],
    // Taller than the work area, or lifted past its top: the window starts at the top.
    ["bottom-right", { windowHeight: 1512 }, { x: 1520, y: 0 }],
    [
      "bottom-left",
      { workArea: { x: 0, y: 28, width: 1366, height: 740 }, windowHeight: 572, bottomOffset: 500 },
      { x: 20, y: 28 },
    ],
    // A work area on the second monitor, left of the primary one.
    ["top-left", { workArea: { x: -1920, y: 0, width: 1920, height: 1040 } }, { x: -1900, y: 20 }],
    // An empty work area counts as the monitor's full extent.
    ["bottom-right", { workArea: { x: 0, y: 0, width: 0, height: 1040 } }, { x: 1520, y: 864 }],
    ["bottom-right", { workArea: { x: 0, y: 0, width: 1920, height: 0 } }, { x: 1520, y: 864 }],
  ] as const)("%s %j", (placement, over, expected) => {
    expect(place(placement, over)).toEqual(expected);
  });
});

describe("choosing the monitor", () => {
  const left = monitor("DP-2", -1920, 0, 1920, 1080);
  const right = monitor(null, 0, 0, 2560, 1440);
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = new FakeBridge();
    bridge.monitors = [right, left];
    bridge.current = right;
    bridge.primary = left;
  });

  it.each([
    ["a name", "DP-2", left],
    ["an x,y id", "0,0", right],
    ["an x,y id with a negative x", "-1920,0", left],
    ["auto", "auto", right],
    ["nothing", undefined, right],
  ])("by %s", async (_, preferred, expected) => {
    expect(await findToastMonitor(bridge, preferred)).toBe(expected);
    expect(warn).not.toHaveBeenCalled();
  });

  it("falls back to the window's own monitor when the preferred one is gone, warning once", async () => {
    expect(await findToastMonitor(bridge, "HDMI-9")).toBe(right);
    expect(warnings()).toEqual(["[toast] preferred monitor not found; falling back to active"]);
  });

  it("falls back to the primary monitor when the window lies on none, and when listing fails", async () => {
    bridge.current = null;
    bridge.failing.add("availableMonitors");
    expect(await findToastMonitor(bridge, "DP-2")).toBe(left);
    expect(warnings()).toEqual(["[toast] availableMonitors failed:"]);
  });
});

describe("one layout run", () => {
  const input = (over: Partial<LayoutInput> = {}): LayoutInput => ({
    count: 1,
    cardHeight: 180,
    placement: "bottom-right",
    bottomOffset: 0,
    preferredMonitor: undefined,
    ...over,
  });

  it("sizes, places on the work area around the monitor's centre, then shows", async () => {
    const bridge = new FakeBridge();
    await runToastLayout(bridge, input(), () => false);
    expect(bridge.calls).toEqual([
      ["setSize", 380, 196],
      ["currentMonitor"],
      ["workArea", 960, 540],
      ["setPosition", 1520, 824],
      ["show"],
    ]);
  });

  it("with no cards only hides the window", async () => {
    const bridge = new FakeBridge();
    await runToastLayout(bridge, input({ count: 0 }), () => false);
    expect(bridge.calls).toEqual([["dismiss"]]);
  });

  it.each([
    [
      "a failed work-area query",
      (b: FakeBridge) => b.failing.add("workArea"),
      { x: 1520, y: 864 },
      "[toast] get_monitor_work_area failed; falling back to full extent",
    ],
    [
      "an empty work area",
      (b: FakeBridge) => (b.workAreaOf = () => ({ x: 0, y: 0, width: 0, height: 0 })),
      { x: 1520, y: 864 },
      null,
    ],
  ])("%s places on the monitor's full extent", async (_, arrange, position, warning) => {
    const bridge = new FakeBridge();
    arrange(bridge);
    await runToastLayout(bridge, input(), () => false);
    expect(bridge.window).toMatchObject({ ...position, visible: true });
    expect(warnings()).toEqual(warning ? [warning] : []);
  });

  it.each([
    ["no monitor at all", (b: FakeBridge) => (b.current = null), "[toast] no monitor available for positioning"],
    ["a failing monitor query", (b: FakeBridge) => (b.current = "fail"), "[toast] setPosition failed:"],
    ["a failing move", (b: FakeBridge) => b.failing.add("setPosition"), "[toast] setPosition failed:"],
  ])("%s still shows the window, unmoved", async (_, arrange, warning) => {
    const bridge = new FakeBridge();
    arrange(bridge);
    await runToastLayout(bridge, input(), () => false);
    expect(bridge.window).toMatchObject({ x: 0, y: 0, height: 196, visible: true });
    expect(warnings()).toEqual([warning]);
  });
});

describe("serialised runs", () => {
  const run = (bridge: FakeBridge) =>
    new SerialRunner<LayoutInput>((input, stale) => runToastLayout(bridge, input, stale));
  const cards = (count: number): LayoutInput => ({
    count,
    cardHeight: 180,
    placement: "bottom-right",
    bottomOffset: 0,
    preferredMonitor: undefined,
  });

  it("a burst of requests ends as one run on the last input, never two runs at once", async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge();
    bridge.latencyMs = 3;
    const runner = run(bridge);
    let inFlight = 0;
    let most = 0;
    const original = bridge.setSize.bind(bridge);
    bridge.setSize = async (w, h) => {
      most = Math.max(most, ++inFlight);
      try {
        return await original(w, h);
      } finally {
        inFlight--;
      }
    };
    // 20 requests 10 ms apart, the stack growing to 3 and shrinking to 2.
    for (let i = 1; i <= 20; i++) {
      runner.request(cards(Math.min(3, i) - (i === 20 ? 1 : 0)));
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(1000);
    await runner.idle();
    expect(most).toBe(1);
    expect(bridge.window).toEqual({ visible: true, width: 380, height: 384, x: 1520, y: 636 });
    expect(bridge.calls.at(-2)).toEqual(["setPosition", 1520, 636]);
    expect(bridge.calls.at(-1)).toEqual(["show"]);
  });

  it.each(["setSize", "currentMonitor", "workArea", "setPosition"] as const)(
    "emptied while the run waits on %s: hidden, with no show after the hide",
    async (step) => {
      const bridge = new FakeBridge();
      const runner = run(bridge);
      bridge.hold(step);
      runner.request(cards(1));
      await vi.waitFor(() => expect(bridge.count(step)).toBe(1));
      runner.request(cards(0));
      bridge.release();
      await runner.idle();
      expect(bridge.count("show")).toBe(0);
      expect(bridge.calls.at(-1)).toEqual(["dismiss"]);
      expect(bridge.window.visible).toBe(false);
    },
  );

  it("a card arriving while the hide is under way shows the window after it", async () => {
    const bridge = new FakeBridge();
    const runner = run(bridge);
    bridge.hold("dismiss");
    runner.request(cards(0));
    await vi.waitFor(() => expect(bridge.count("dismiss")).toBe(1));
    runner.request(cards(1));
    bridge.release();
    await runner.idle();
    expect(bridge.calls.map((c) => c[0])).toEqual([
      "dismiss",
      "setSize",
      "currentMonitor",
      "workArea",
      "setPosition",
      "show",
    ]);
    expect(bridge.window.visible).toBe(true);
  });

  it("a failing job does not stop later runs, and nothing runs once disposed", async () => {
    const bridge = new FakeBridge();
    let fail = true;
    const runner = new SerialRunner<LayoutInput>(async (input, stale) => {
      if (fail) {
        fail = false;
        throw new Error("boom");
      }
      await runToastLayout(bridge, input, stale);
    });
    runner.request(cards(1));
    await runner.idle();
    runner.request(cards(1));
    await runner.idle();
    expect(bridge.count("show")).toBe(1);
    bridge.hold("setSize");
    runner.request(cards(2));
    runner.dispose();
    bridge.release();
    runner.request(cards(3));
    await runner.idle();
    expect(bridge.calls.filter((c) => c[0] === "setSize")).toEqual([
      ["setSize", 380, 196],
      ["setSize", 380, 384],
    ]);
    expect(bridge.count("show")).toBe(1);
  });
});

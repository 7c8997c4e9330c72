// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { EventCallback } from "../shell";
import { deferred } from "../shell/fakeNative";
import { listenTrayEvents, useTrayBridge, type ListenFunction, type TrayCallbacks } from "./trayBridge";

afterEach(cleanup);

// A listen function that records registrations and can fire events at the live ones.
function fakeListen() {
  const live = new Map<string, EventCallback<unknown>>();
  const order: string[] = [];
  const listen: ListenFunction = async (event, handler) => {
    order.push(event);
    live.set(event, handler);
    return () => live.delete(event);
  };
  const fire = (event: string, payload?: unknown) => live.get(event)?.({ event, id: 1, payload });
  return { listen, live, order, fire };
}

describe("tray events", () => {
  it("registers in order and maps each event to its callback", async () => {
    const f = fakeListen();
    const calls: unknown[][] = [];
    const rec =
      (name: string) =>
      (...args: unknown[]) =>
        void calls.push([name, ...args]);
    const callbacks: Required<TrayCallbacks> = {
      onOpen: rec("open"),
      onTogglePause: rec("pause"),
      onToggleSound: rec("sound"),
      onReconnect: rec("reconnect"),
      onSnooze: rec("snooze"),
      onSnoozeUntilNineAm: rec("nine"),
      onClearSnooze: rec("clear"),
      onSetToastMonitor: rec("monitor"),
    };
    const remove = await listenTrayEvents(callbacks, f.listen);
    expect(f.order).toEqual([
      "tray:open",
      "tray:toggle-pause",
      "tray:toggle-sound",
      "tray:reconnect",
      "tray:snooze:15m",
      "tray:snooze:1h",
      "tray:snooze:4h",
      "tray:snooze:9am",
      "tray:clear-snooze",
      "tray:set-toast-monitor",
    ]);
    for (const event of f.order) f.fire(event, event === "tray:set-toast-monitor" ? "HDMI-1" : null);
    f.fire("tray:set-toast-monitor", 42);
    expect(calls).toEqual([
      ["open"],
      ["pause"],
      ["sound"],
      ["reconnect"],
      ["snooze", 900000],
      ["snooze", 3600000],
      ["snooze", 14400000],
      ["nine"],
      ["clear"],
      ["monitor", "HDMI-1"],
    ]);
    remove();
    expect(f.live.size).toBe(0);
  });

  it("registers only the callbacks given", async () => {
    const f = fakeListen();
    await listenTrayEvents({ onReconnect: () => undefined }, f.listen);
    expect(f.order).toEqual(["tray:reconnect"]);
  });

  it("a failed change is logged, not thrown", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const f = fakeListen();
    await listenTrayEvents({ onTogglePause: () => Promise.reject(new Error("disk full")) }, f.listen);
    f.fire("tray:toggle-pause");
    await Promise.resolve();
    await Promise.resolve();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});

function Bridge(props: { callbacks: TrayCallbacks; listen: ListenFunction }) {
  useTrayBridge(props.callbacks, props.listen);
  return null;
}

describe("useTrayBridge", () => {
  it("uses the latest callbacks and removes its listeners when unmounted before registration finished", async () => {
    const f = fakeListen();
    const gate = deferred<void>();
    const slow: ListenFunction = async (event, handler) => {
      await gate.promise;
      return f.listen(event, handler);
    };
    const first = vi.fn();
    const view = render(<Bridge callbacks={{ onOpen: first }} listen={slow} />);
    view.unmount();
    gate.resolve();
    await vi.waitFor(() => expect(f.order).toHaveLength(10));
    await Promise.resolve();
    expect(f.live.size).toBe(0);
  });

  it("hands an event to the callback of the latest render", async () => {
    const f = fakeListen();
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Bridge callbacks={{ onTogglePause: first }} listen={f.listen} />);
    view.rerender(<Bridge callbacks={{ onTogglePause: second }} listen={f.listen} />);
    await vi.waitFor(() => expect(f.live.size).toBe(10));
    f.fire("tray:toggle-pause");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });
});

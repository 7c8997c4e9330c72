// @vitest-environment jsdom
import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useVisibleInterval, visibleInterval as startInterval } from "./visibleInterval";

let visibility: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

// Every interval a test starts is stopped after it, so none hears the next test's events.
const stops: (() => void)[] = [];
const visibleInterval = (callback: () => void, ms: number) => {
  const stop = startInterval(callback, ms);
  stops.push(stop);
  return stop;
};

beforeEach(() => {
  vi.useFakeTimers();
  visibility = "visible";
});
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  cleanup();
  vi.useRealTimers();
});

describe("visibleInterval", () => {
  it("runs while visible, sleeps while hidden and catches up at once when shown", () => {
    const tick = vi.fn();
    visibleInterval(tick, 1000);
    vi.advanceTimersByTime(3000);
    expect(tick).toHaveBeenCalledTimes(3);

    setVisibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(60_000);
    expect(tick).toHaveBeenCalledTimes(3);

    setVisibility("visible");
    expect(tick).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(999);
    expect(tick).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(1);
    expect(tick).toHaveBeenCalledTimes(5);
  });

  it.each([
    ["started hidden: nothing until shown", "hidden", ["visible"], 1, 1],
    ["a repeated visible event starts no second timer", "visible", ["visible", "visible"], 0, 1],
    ["hidden twice, shown once: one catch-up", "visible", ["hidden", "hidden", "visible"], 1, 1],
  ] as const)("%s", (_name, initial, events, immediate, timers) => {
    visibility = initial;
    const tick = vi.fn();
    visibleInterval(tick, 1000);
    if (initial === "hidden") expect(vi.getTimerCount()).toBe(0);
    for (const state of events) setVisibility(state);
    expect(tick).toHaveBeenCalledTimes(immediate);
    expect(vi.getTimerCount()).toBe(timers);
  });

  it("stopped, it neither ticks nor wakes on a later show", () => {
    const tick = vi.fn();
    const stop = visibleInterval(tick, 1000);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    setVisibility("hidden");
    setVisibility("visible");
    vi.advanceTimersByTime(5000);
    expect(tick).not.toHaveBeenCalled();
  });
});

describe("useVisibleInterval", () => {
  it("calls the latest callback without restarting the period, and stops on unmount", () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(({ callback }) => useVisibleInterval(callback, 1000), {
      initialProps: { callback: first },
    });
    vi.advanceTimersByTime(600);
    rerender({ callback: second });
    vi.advanceTimersByTime(400);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);

    setVisibility("hidden");
    setVisibility("visible");
    expect(second).toHaveBeenCalledTimes(2);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    setVisibility("hidden");
    setVisibility("visible");
    expect(second).toHaveBeenCalledTimes(2);
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { visibleTimer as startTimer, type VisibleTimer } from "./visibleTimer";

let visibility: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

// Every timer a test starts is stopped after it, so none hears the next test's events.
const started: VisibleTimer[] = [];
const visibleTimer = (callback: () => void, delay: () => number) => {
  const timer = startTimer(callback, delay);
  started.push(timer);
  return timer;
};

beforeEach(() => {
  vi.useFakeTimers();
  visibility = "visible";
});
afterEach(() => {
  for (const timer of started.splice(0)) timer.stop();
  vi.useRealTimers();
});

describe("visibleTimer", () => {
  it("runs while visible, sleeps while hidden and catches up at once when shown", () => {
    const tick = vi.fn();
    visibleTimer(tick, () => 1000);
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

  it("asks for the delay after every call, and again when rescheduled", () => {
    const delays = [500, 2000, 100];
    const tick = vi.fn();
    const timer = visibleTimer(tick, () => delays.shift() ?? 60_000);
    vi.advanceTimersByTime(500);
    expect(tick).toHaveBeenCalledTimes(1);
    // Waiting 2000 now; a change makes it 100.
    timer.reschedule();
    vi.advanceTimersByTime(99);
    expect(tick).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(tick).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(1);
  });

  it.each([
    ["started hidden: nothing until shown", "hidden", ["visible"], 1, 1],
    ["a repeated visible event starts no second timer", "visible", ["visible", "visible"], 0, 1],
    ["hidden twice, shown once: one catch-up", "visible", ["hidden", "hidden", "visible"], 1, 1],
  ] as const)("%s", (_name, initial, events, immediate, timers) => {
    visibility = initial;
    const tick = vi.fn();
    visibleTimer(tick, () => 1000);
    if (initial === "hidden") expect(vi.getTimerCount()).toBe(0);
    for (const state of events) setVisibility(state);
    expect(tick).toHaveBeenCalledTimes(immediate);
    expect(vi.getTimerCount()).toBe(timers);
  });

  it("hidden, a reschedule wakes nothing; stopped, it neither ticks nor wakes on a later show", () => {
    const tick = vi.fn();
    const timer = visibleTimer(tick, () => 1000);
    setVisibility("hidden");
    timer.reschedule();
    expect(vi.getTimerCount()).toBe(0);
    timer.stop();
    setVisibility("visible");
    timer.reschedule();
    vi.advanceTimersByTime(5000);
    expect(tick).not.toHaveBeenCalled();
  });

  it("a callback that stops its own timer is not called again", () => {
    const timer = visibleTimer(
      () => timer.stop(),
      () => 1000,
    );
    vi.advanceTimersByTime(1000);
    expect(vi.getTimerCount()).toBe(0);
  });
});

// @vitest-environment jsdom
import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, type Deferred } from "../shell/fakeNative";

// Registrations as the shell binding makes them: the channel takes events at once, the native
// reply (and with it the removal function) comes later.
const shell = vi.hoisted(() => ({
  registrations: [] as {
    event: string;
    deliver: (payload: unknown) => void;
    reply: Deferred<void>;
    removed: boolean;
  }[],
}));

vi.mock("../shell", () => ({
  listen: async (event: string, handler: (e: { event: string; id: number; payload: unknown }) => unknown) => {
    const entry = {
      event,
      deliver: (payload: unknown) => {
        if (!entry.removed) handler({ event, id: 1, payload });
      },
      reply: deferred<void>(),
      removed: false,
    };
    shell.registrations.push(entry);
    if (event === "tray:broken") throw "invalid event name: tray:broken";
    await entry.reply.promise;
    return () => {
      entry.removed = true;
    };
  },
}));

const { subscribeWhileMounted, useShellEvent } = await import("./useShellEvent");

beforeEach(() => {
  shell.registrations = [];
});
afterEach(cleanup);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const live = () => shell.registrations.filter((r) => !r.removed);
const deliverToAll = (payload: unknown) => shell.registrations.forEach((r) => r.deliver(payload));
const replyAll = async () => {
  shell.registrations.forEach((r) => r.reply.resolve());
  await settle();
};

describe("useShellEvent", () => {
  it("handles each event once under strict mode, before and after the registrations resolve", async () => {
    const handler = vi.fn();
    const { unmount } = renderHook(() => useShellEvent("tray:open", handler), { reactStrictMode: true });
    expect(shell.registrations).toHaveLength(2);
    deliverToAll("early");
    await replyAll();
    deliverToAll("late");
    expect(handler.mock.calls.map(([payload]) => payload)).toEqual(["early", "late"]);
    expect(live()).toHaveLength(1);
    unmount();
    expect(live()).toHaveLength(0);
  });

  it("removes a registration that resolves after unmount, and hands it nothing meanwhile", async () => {
    const handler = vi.fn();
    const { unmount } = renderHook(() => useShellEvent("tray:reconnect", handler));
    unmount();
    deliverToAll(null);
    await replyAll();
    expect(handler).not.toHaveBeenCalled();
    expect(live()).toHaveLength(0);
  });

  it("uses the newest handler without registering again", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = renderHook(({ handler }) => useShellEvent("tray:open", handler), {
      initialProps: { handler: first },
    });
    await replyAll();
    rerender({ handler: second });
    deliverToAll(1);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(1, { event: "tray:open", id: 1, payload: 1 });
    expect(shell.registrations).toHaveLength(1);
  });

  it("registers only while enabled, and again for a new event name", async () => {
    const { rerender } = renderHook(({ event, enabled }) => useShellEvent(event, () => undefined, { enabled }), {
      initialProps: { event: "tray:open", enabled: false },
    });
    expect(shell.registrations).toHaveLength(0);
    rerender({ event: "tray:open", enabled: true });
    rerender({ event: "tray:snooze:1h", enabled: true });
    await replyAll();
    expect(live().map((r) => r.event)).toEqual(["tray:snooze:1h"]);
  });

  it("reports a failed registration while mounted", async () => {
    const onError = vi.fn();
    renderHook(() => useShellEvent("tray:broken", () => undefined, { onError }));
    await settle();
    expect(onError).toHaveBeenCalledWith("invalid event name: tray:broken");
  });
});

describe("subscribeWhileMounted", () => {
  it("reports a registration that throws at once and gives a harmless stop", () => {
    const onError = vi.fn();
    const stop = subscribeWhileMounted(() => {
      throw "the native shell is not available";
    }, onError);
    expect(onError).toHaveBeenCalledWith("the native shell is not available");
    expect(() => stop()).not.toThrow();
  });

  it("says nothing of a failure that comes after the stop", async () => {
    const onError = vi.fn();
    const reply = deferred<() => void>();
    const stop = subscribeWhileMounted(() => reply.promise, onError);
    stop();
    reply.reject("window closed");
    await settle();
    expect(onError).not.toHaveBeenCalled();
  });

  it("removes once, however often it is stopped", async () => {
    const remove = vi.fn();
    const stop = subscribeWhileMounted(async () => remove);
    await settle();
    stop();
    stop();
    expect(remove).toHaveBeenCalledTimes(1);
  });
});

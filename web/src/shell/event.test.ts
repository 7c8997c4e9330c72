import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emit, emitTo, listen, markReady, once } from "./event";
import { FakeNative } from "./fakeNative";

let native: FakeNative;
let nextListenerId: number;
beforeEach(() => {
  native = new FakeNative();
  nextListenerId = 7;
  native.on("plugin:event|listen", () => nextListenerId++);
});
afterEach(() => native.uninstall());

const channelOf = (index = 0) => native.argsOf("plugin:event|listen")[index].handler as number;

describe("listen", () => {
  it("registers a channel, hands events to the handler and unlistens by listener id", async () => {
    const handler = vi.fn();
    const unlisten = await listen("toast:show", handler);
    expect(native.argsOf("plugin:event|listen")).toEqual([{ event: "toast:show", handler: expect.any(Number) }]);

    native.deliver(channelOf(), { event: "toast:show", id: 7, payload: { id: 1 } });
    expect(handler).toHaveBeenCalledWith({ event: "toast:show", id: 7, payload: { id: 1 } });

    unlisten();
    unlisten();
    await Promise.resolve();
    expect(native.argsOf("plugin:event|unlisten")).toEqual([{ event: "toast:show", eventId: 7 }]);
    // The channel is closed at once: a message already on its way is not handed over.
    native.deliver(channelOf(), { event: "toast:show", id: 7, payload: { id: 2 } });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("keeps delivering a batch when one handler throws", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const second = vi.fn();
    await listen("tray:open", () => {
      throw new Error("boom");
    });
    await listen("tray:reconnect", second);
    native.deliverBatch([
      [channelOf(0), { event: "tray:open", id: 7, payload: null }],
      [channelOf(1), { event: "tray:reconnect", id: 8, payload: null }],
    ]);
    expect(second).toHaveBeenCalledTimes(1);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });

  it("rejects with the native text and leaves no channel open", async () => {
    native.on("plugin:event|listen", () => {
      throw "Command plugin:event|listen not allowed by ACL";
    });
    const handler = vi.fn();
    await expect(listen("toast:show", handler)).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    native.deliver(channelOf(), { event: "toast:show", id: 1, payload: null });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("once", () => {
  it("hands over the first event only and unlistens", async () => {
    const handler = vi.fn();
    await once("main:select-message", handler);
    native.deliver(
      channelOf(),
      { event: "main:select-message", id: 7, payload: 41 },
      { event: "main:select-message", id: 7, payload: 42 },
    );
    await Promise.resolve();
    expect(handler.mock.calls).toEqual([[{ event: "main:select-message", id: 7, payload: 41 }]]);
    expect(native.argsOf("plugin:event|unlisten")).toEqual([{ event: "main:select-message", eventId: 7 }]);
  });
});

describe("emit and emitTo", () => {
  it("send the event to all windows or to one", async () => {
    await emit("toast:max-stack-changed", 4);
    await emitTo("toast", "toast:style-changed", null);
    expect(native.calls).toEqual([
      { cmd: "plugin:event|emit", args: { event: "toast:max-stack-changed", payload: 4 } },
      { cmd: "plugin:event|emit_to", args: { target: "toast", event: "toast:style-changed", payload: null } },
    ]);
  });
});

describe("event names", () => {
  const valid = ["toast:show", "tray:snooze:1h", "window:focus-changed", "a:b"];
  const invalid = [
    "toast",
    "Toast:show",
    "toast:",
    ":show",
    "toast::show",
    "toast show",
    "toast:show!",
    "tray/open",
    "",
  ];

  it.each(valid)("%j is sent", async (event) => {
    await emit(event);
    expect(native.argsOf("plugin:event|emit")).toEqual([{ event }]);
  });

  it.each(invalid)("%j is refused by listen, emit and emitTo before anything is sent", async (event) => {
    const text = `invalid event name: ${event}`;
    await expect(listen(event, () => undefined)).rejects.toBe(text);
    await expect(emit(event, 1)).rejects.toBe(text);
    await expect(emitTo("main", event, 1)).rejects.toBe(text);
    expect(native.calls).toEqual([]);
  });
});

describe("markReady", () => {
  it("tells the native side that the listeners are registered", async () => {
    await markReady();
    expect(native.readyCalls).toBe(1);
    expect(native.calls).toEqual([]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, settle } from "./fakeNative";
import { handshakeStatus, WebSocket } from "./websocket";

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative();
  native.on("plugin:websocket|connect", () => 3);
});
afterEach(() => native.uninstall());

const STREAM = "wss://gotify.example/base/stream";
const channel = () => native.argsOf("plugin:websocket|connect")[0].onMessage as number;

describe("connect", () => {
  it.each([
    ["a record", { "X-Gotify-Key": "tok" }],
    ["pairs", [["X-Gotify-Key", "tok"]] as [string, string][]],
  ])("sends the URL, its channel and the headers given as %s", async (_, headers) => {
    const socket = await WebSocket.connect(STREAM, { headers });
    expect(socket.id).toBe(3);
    expect(native.calls).toEqual([
      {
        cmd: "plugin:websocket|connect",
        args: { url: STREAM, onMessage: expect.any(Number), config: { headers: [["X-Gotify-Key", "tok"]] } },
      },
    ]);
  });

  it("passes on whether control frames are wanted", async () => {
    await WebSocket.connect(STREAM, { controlFrames: false });
    expect(native.calls[0]?.args).toMatchObject({ config: { headers: [], controlFrames: false } });
  });

  it("rejects a refused handshake with the native text, which holds the status", async () => {
    native.on("plugin:websocket|connect", () => {
      throw new Error("http 401 Unauthorized");
    });
    const failure = await WebSocket.connect(STREAM).catch((e: unknown) => e);
    expect(failure).toBe("http 401 Unauthorized");
    expect(handshakeStatus(failure)).toBe(401);
  });
});

describe("received messages", () => {
  it.each([
    ["Text", { type: "Text", data: '{"id":1}' }, { type: "Text", data: '{"id":1}' }],
    ["Binary", { type: "Binary", data: "AP8Q" }, { type: "Binary", data: new Uint8Array([0, 255, 16]) }],
    ["Ping", { type: "Ping", data: "" }, { type: "Ping", data: new Uint8Array([]) }],
    ["Pong", { type: "Pong", data: "aGk=" }, { type: "Pong", data: new Uint8Array([104, 105]) }],
    ["Close", { type: "Close", data: { code: 1006, reason: "" } }, { type: "Close", data: { code: 1006, reason: "" } }],
    ["Close without a frame", { type: "Close", data: null }, { type: "Close", data: null }],
    ["Error", { type: "Error", data: "Connection reset by peer" }, "Connection reset by peer"],
  ])("%s", async (_, wire, message) => {
    const socket = await WebSocket.connect(STREAM);
    const listener = vi.fn();
    socket.addListener(listener);
    native.deliver(channel(), wire);
    expect(listener.mock.calls).toEqual([[message]]);
  });

  it("that come before the first listener are handed to it in order", async () => {
    const socket = await WebSocket.connect(STREAM);
    native.deliver(channel(), { type: "Text", data: "a" }, { type: "Close", data: { code: 1001, reason: "bye" } });
    const listener = vi.fn();
    socket.addListener(listener);
    await settle();
    expect(listener.mock.calls).toEqual([
      [{ type: "Text", data: "a" }],
      [{ type: "Close", data: { code: 1001, reason: "bye" } }],
    ]);
  });

  it("stop reaching a removed listener", async () => {
    const socket = await WebSocket.connect(STREAM);
    const kept = vi.fn();
    const removed = vi.fn();
    socket.addListener(kept);
    const remove = socket.addListener(removed);
    remove();
    native.deliver(channel(), { type: "Text", data: "a" });
    expect([kept.mock.calls.length, removed.mock.calls.length]).toEqual([1, 0]);
  });
});

describe("send and disconnect", () => {
  it.each([
    ["a text", "hello", { type: "Text", data: "hello" }],
    ["bytes", { type: "Binary", data: new Uint8Array([0, 255, 16]) } as const, { type: "Binary", data: "AP8Q" }],
    ["a number array", { type: "Ping", data: [104, 105] } as const, { type: "Ping", data: "aGk=" }],
  ])("send of %s", async (_, message, wire) => {
    const socket = await WebSocket.connect(STREAM);
    await socket.send(message);
    expect(native.argsOf("plugin:websocket|send")).toEqual([{ id: 3, message: wire }]);
  });

  it("disconnect closes with 1000 and hears nothing afterwards", async () => {
    const socket = await WebSocket.connect(STREAM);
    const listener = vi.fn();
    socket.addListener(listener);
    await socket.disconnect();
    expect(native.argsOf("plugin:websocket|send")).toEqual([
      { id: 3, message: { type: "Close", data: { code: 1000, reason: "Disconnected by client" } } },
    ]);
    native.deliver(channel(), { type: "Close", data: { code: 1000, reason: "" } });
    expect(listener).not.toHaveBeenCalled();
  });
});

describe("handshakeStatus", () => {
  it.each([
    ["http 401 Unauthorized", 401],
    [new Error("websocket handshake failed: http 403 Forbidden"), 403],
    ["HTTP 502 Bad Gateway", 502],
    // Retried like a server that is down, never taken for a rejected token.
    ["proxy refused the tunnel: http 403 Forbidden", null],
    ["Connection refused", null],
    ["https://gotify.example:8443/stream: timed out", null],
    ["http 4011 nonsense", null],
    [undefined, null],
  ])("%j -> %j", (error, status) => {
    expect(handshakeStatus(error)).toBe(status);
  });
});

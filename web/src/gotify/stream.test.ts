import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConnectionConfig, Message, MessageListener } from "../shell";
import { createStreamClient, type StreamClientOptions, type StreamHandle, type StreamSocket } from "./stream";

class FakeSocket implements StreamSocket {
  readonly listeners = new Set<MessageListener>();
  disconnects = 0;
  addListener(listener: MessageListener) {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }
  async disconnect() {
    this.disconnects++;
  }
  emit(message: Message | string) {
    for (const listener of [...this.listeners]) listener(message);
  }
}

interface PendingConnect {
  url: string;
  config: ConnectionConfig;
  socket: FakeSocket;
  open(): void;
  refuse(error: unknown): void;
}

// A fake shell WebSocket whose connects wait until the test answers them.
function fakeShell() {
  const connects: PendingConnect[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const connect = (url: string, config: ConnectionConfig) =>
    new Promise<StreamSocket>((resolve, reject) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      const socket = new FakeSocket();
      const done = () => inFlight--;
      connects.push({
        url,
        config,
        socket,
        open: () => (done(), resolve(socket)),
        refuse: (error) => (done(), reject(error)),
      });
    });
  return {
    connect,
    connects,
    last: () => connects.at(-1)!,
    get maxInFlight() {
      return maxInFlight;
    },
  };
}

type Shell = ReturnType<typeof fakeShell>;

function start(shell: Shell, options: Partial<StreamClientOptions> = {}) {
  const states: [string, string?][] = [];
  const messages: unknown[] = [];
  const reopens = vi.fn();
  const handle = createStreamClient({
    baseUrl: "https://gotify.example/base/",
    token: " tok ",
    onMessage: (m) => messages.push(m),
    onState: (state, detail) => states.push(detail === undefined ? [state] : [state, detail]),
    onReopen: reopens,
    connect: shell.connect,
    ...options,
  });
  return { handle, states, messages, reopens };
}

// Lets the client's awaits run (fake timers leave microtasks alone).
const flush = () => vi.advanceTimersByTimeAsync(0);

async function openLast(shell: Shell) {
  await flush();
  shell.last().open();
  await flush();
}

const close = (code: number, reason = ""): Message => ({ type: "Close", data: { code, reason } });

describe("stream client with a fake shell", () => {
  let shell: Shell;
  let client: ReturnType<typeof start> | undefined;
  beforeEach(() => {
    vi.useFakeTimers();
    shell = fakeShell();
  });
  afterEach(() => {
    client?.handle.close();
    client = undefined;
    vi.useRealTimers();
  });

  it("connects to the stream under the base's path with the trimmed token, reporting before it returns", async () => {
    client = start(shell);
    expect(client.states).toEqual([["connecting"]]);
    await flush();
    expect(shell.connects.map((c) => [c.url, c.config])).toEqual([
      // Pings are ignored here: hearing of each would only wake the page.
      ["wss://gotify.example/base/stream", { headers: { "X-Gotify-Key": "tok" }, controlFrames: false }],
    ]);
    const plain = fakeShell();
    const other = start(plain, { baseUrl: "http://10.0.0.5:8080" });
    await flush();
    expect(plain.last().url).toBe("ws://10.0.0.5:8080/stream");
    other.handle.close();
  });

  it("waits 1, 2, 4, 8, 16, 30 and 30 s between failed attempts, and 1 s again after an open", async () => {
    client = start(shell);
    await openLast(shell);
    shell.last().socket.emit(close(1006));
    const waits: number[] = [];
    for (let i = 0; i < 8; i++) {
      const before = shell.connects.length;
      let waited = 0;
      while (shell.connects.length === before) {
        await vi.advanceTimersByTimeAsync(1000);
        waited += 1000;
      }
      waits.push(waited);
      if (i < 6) shell.last().refuse("Connection refused");
      else await openLast(shell);
      await flush();
      if (i === 6) shell.last().socket.emit(close(1006));
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 1000]);
    expect(client.states.filter(([s]) => s === "closed").map(([, d]) => d)).toEqual([
      "stream closed (code 1006)",
      ...Array(6).fill("stream connect failed: Connection refused"),
      "stream closed (code 1006)",
    ]);
  });

  it("retries a first attempt that fails for any reason but a refused token", async () => {
    client = start(shell);
    await flush();
    shell.last().refuse("Could not resolve host: gotify.example");
    await flush();
    expect(client.states).toEqual([
      ["connecting"],
      ["closed", "stream connect failed: Could not resolve host: gotify.example"],
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.connects).toHaveLength(2);
  });

  it("keeps the token out of a reported failure text", async () => {
    client = start(shell, { token: "gtfyc.secret-token-value" });
    await flush();
    shell.last().refuse("bad header X-Gotify-Key: gtfyc.secret-token-value");
    await flush();
    expect(client.states.at(-1)).toEqual(["closed", "stream connect failed: bad header X-Gotify-Key: <token>"]);
  });

  it.each(["http 401 Unauthorized", "http 403 Forbidden"])(
    "ends for good on a handshake answered %s, until reconnectNow",
    async (refusal) => {
      client = start(shell);
      await flush();
      shell.last().refuse(refusal);
      await flush();
      expect(client.states.at(-1)).toEqual(["auth-error", "Gotify rejected the client token for the stream."]);
      await vi.advanceTimersByTimeAsync(120_000);
      expect(shell.connects).toHaveLength(1);
      client.handle.reconnectNow();
      await flush();
      expect(shell.connects).toHaveLength(2);
      expect(client.states.at(-1)).toEqual(["connecting"]);
    },
  );

  it.each<[string, Message | string, [string, string] | null]>([
    ["1001 with a reason", close(1001, "going away"), ["closed", "stream closed (code 1001: going away)"]],
    ["1006, a TCP drop without a close frame", close(1006), ["closed", "stream closed (code 1006)"]],
    ["a close without data", { type: "Close", data: null }, ["closed", "stream closed (code 0)"]],
    ["a read failure", "Connection reset by peer", ["closed", "stream read failed: Connection reset by peer"]],
    ["1008", close(1008, "policy"), ["auth-error", "Gotify rejected the client token for the stream."]],
  ])("after %s", async (_, event, report) => {
    client = start(shell);
    await openLast(shell);
    const { socket } = shell.last();
    socket.emit(event);
    expect(client.states.at(-1)).toEqual(report);
    // The connection is given up either way.
    expect(socket.listeners.size).toBe(0);
    expect(socket.disconnects).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.connects).toHaveLength(report![0] === "closed" ? 2 : 1);
  });

  it("ignores pings, pongs and binary frames", async () => {
    client = start(shell);
    await openLast(shell);
    for (const type of ["Ping", "Pong", "Binary"] as const)
      shell.last().socket.emit({ type, data: new Uint8Array([1]) });
    expect(client.states).toEqual([["connecting"], ["open"]]);
    expect(client.messages).toEqual([]);
  });

  it("hands on every object with a numeric id unchanged and drops every other text frame", async () => {
    client = start(shell);
    await openLast(shell);
    const message = {
      id: 7,
      appid: 1,
      title: "",
      message: "hi",
      priority: 0,
      date: "2026-12-21T20:02:13.961083693Z",
      extras: { x: 1 },
      more: true,
    };
    const { title: _title, priority: _priority, ...bare } = { ...message, id: 8 };
    for (const data of ['"text"', "[1]", "null", '{"title":"no id"}', '{"id":"7"}', "{not json"]) {
      shell.last().socket.emit({ type: "Text", data });
    }
    for (const sent of [message, bare, { id: 9 }])
      shell.last().socket.emit({ type: "Text", data: JSON.stringify(sent) + "\n" });
    expect(client.messages).toEqual([message, bare, { id: 9 }]);
  });

  it("logs a message handler's exception and goes on with the next frame", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const seen: unknown[] = [];
    client = start(shell, {
      onMessage: (m) => {
        seen.push(m.id);
        if (m.id === 1) throw new Error("handler bug");
      },
    });
    await openLast(shell);
    for (const id of [1, 2])
      expect(() => shell.last().socket.emit({ type: "Text", data: JSON.stringify({ id }) })).not.toThrow();
    expect(seen).toEqual([1, 2]);
    expect(client.states).toEqual([["connecting"], ["open"]]);
    expect(warn).toHaveBeenCalledWith("[stream]", "message handler failed:", expect.any(Error));
    warn.mockRestore();
  });

  it("tells its owner to backfill after a reopen, not after the first open", async () => {
    client = start(shell);
    await openLast(shell);
    expect(client.reopens).not.toHaveBeenCalled();
    shell.last().socket.emit(close(1006));
    await vi.advanceTimersByTimeAsync(1000);
    await openLast(shell);
    expect(client.states.slice(-2)).toEqual([["connecting"], ["open"]]);
    expect(client.reopens).toHaveBeenCalledTimes(1);
  });

  it("close during a retry wait cancels it and reports nothing", async () => {
    client = start(shell);
    await openLast(shell);
    shell.last().socket.emit(close(1001));
    const reported = client.states.length;
    client.handle.close();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.connects).toHaveLength(1);
    expect(client.states).toHaveLength(reported);
  });

  it("close during a connect: the late connection is disconnected and reports nothing", async () => {
    client = start(shell);
    await flush();
    client.handle.close();
    // Nothing is left armed, the handshake's time limit included.
    expect(vi.getTimerCount()).toBe(0);
    await openLast(shell);
    const late = shell.last().socket;
    late.emit({ type: "Text", data: '{"id":1,"appid":1,"title":"","message":"","priority":0,"date":""}' });
    expect(late.disconnects).toBe(1);
    expect(late.listeners.size).toBe(0);
    expect(client.states).toEqual([["connecting"]]);
    expect(client.messages).toEqual([]);
  });

  it("reconnectNow behind a stuck handshake starts a new one at once; the stuck one is disconnected when it answers", async () => {
    client = start(shell);
    await flush();
    const stuck = shell.last();
    client.handle.reconnectNow();
    await flush();
    expect(shell.connects).toHaveLength(2);
    expect(client.states).toEqual([["connecting"], ["connecting"]]);
    await openLast(shell);
    expect(client.states.at(-1)).toEqual(["open"]);
    stuck.open();
    await flush();
    expect(stuck.socket.disconnects).toBe(1);
    expect(stuck.socket.listeners.size).toBe(0);
    expect(shell.last().socket.listeners.size).toBe(1);
    expect(client.states).toEqual([["connecting"], ["connecting"], ["open"]]);
    // The stuck handshake's time limit does not end the live connection later on.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.states.at(-1)).toEqual(["open"]);
  });

  it("gives up a handshake that never answers and retries; a late answer is disconnected", async () => {
    client = start(shell, { connectTimeoutMs: 5000 });
    await flush();
    const hung = shell.last();
    await vi.advanceTimersByTimeAsync(5000);
    expect(client.states.at(-1)).toEqual(["closed", "stream connect failed: no answer within 5000 ms"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.connects).toHaveLength(2);
    hung.open();
    await flush();
    expect(hung.socket.disconnects).toBe(1);
    expect(client.states.at(-1)).toEqual(["connecting"]);
  });

  it("survives handlers that throw or close the client", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    // eslint-disable-next-line prefer-const -- the handler can run before the assignment below
    let handle: StreamHandle | undefined;
    const options: Partial<StreamClientOptions> = {
      onState: (state) => {
        if (state === "closed") handle?.close();
        throw new Error("handler bug");
      },
    };
    client = start(shell, options);
    handle = client.handle;
    await openLast(shell);
    shell.last().socket.emit(close(1001));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.connects).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith("[stream]", "state handler failed:", expect.any(Error));
    warn.mockRestore();
  });
});

// The stream client against the Gotify test server, over the ws package in the shell's shapes.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createGotifyClient, type GotifyMessage } from ".";
import { createStreamClient, type StreamClientOptions, type StreamHandle } from "./stream";
import { startGotifyTestServer, waitForStreams, type GotifyTestServer, type LoggedRequest } from "./testing/node.js";
import { nodeStreamConnect, shellLikeFetch } from "./testing/shellLike";

let server: GotifyTestServer;
beforeAll(async () => {
  server = await startGotifyTestServer();
});
afterAll(() => server.stop());

let handle: StreamHandle | undefined;
beforeEach(async () => {
  await server.control("DELETE", "modes");
  await server.control("POST", "config", { pingPeriodMs: 45000, pongWaitMs: 15000 });
});
afterEach(async () => {
  handle?.close();
  handle = undefined;
  await waitForStreams(server, 0);
});

/** `onState` is called after the state has been recorded. */
function open(options: Partial<StreamClientOptions> = {}) {
  const states: [string, string?][] = [];
  const messages: GotifyMessage[] = [];
  handle = createStreamClient({
    baseUrl: server.url,
    token: server.clientToken,
    onMessage: (m) => messages.push(m),
    connect: nodeStreamConnect,
    ...options,
    onState: (state, detail) => {
      states.push(detail === undefined ? [state] : [state, detail]);
      options.onState?.(state, detail);
    },
  });
  const opens = () => states.filter(([s]) => s === "open").length;
  const until = (check: () => void) => vi.waitFor(check, { timeout: 4000, interval: 10 });
  return { handle, states, messages, opens, until };
}

const handshakes = () =>
  server
    .control<LoggedRequest[]>("GET", "requests")
    .then((all) => all.filter((r) => r.upgrade && r.listener === "main"));

describe("stream client against the Gotify test server", () => {
  it("receives pushed messages with the token sent only as a header", async () => {
    await server.control("DELETE", "requests");
    const stream = open();
    await stream.until(() => expect(stream.opens()).toBe(1));
    const pushed = await server.control<GotifyMessage>("POST", "messages", { message: "live", title: "Now" });
    await stream.until(() => expect(stream.messages).toEqual([pushed]));
    const [handshake] = await handshakes();
    expect(handshake.url).toBe("/stream");
    expect(handshake.headers).toContainEqual(["X-Gotify-Key", server.clientToken]);
    expect(handshake.headers.some(([name]) => name.toLowerCase() === "origin")).toBe(false);
  });

  it("ends for good when the handshake is answered 401", async () => {
    const stream = open({ token: "gtfyc.wrong" });
    await stream.until(() =>
      expect(stream.states.at(-1)).toEqual(["auth-error", "Gotify rejected the client token for the stream."]),
    );
    expect(stream.states).toEqual([["connecting"], ["auth-error", "Gotify rejected the client token for the stream."]]);
  });

  it("retries a server that is not there instead of calling the token rejected", async () => {
    const stream = open({ baseUrl: "http://127.0.0.1:9" });
    await stream.until(() => expect(stream.states[1]?.[0]).toBe("closed"));
    expect(stream.states[1][1]).toMatch(/^stream connect failed: /);
  });

  it("sees a TCP drop without a close frame, reconnects, and lets its owner backfill what it missed", async () => {
    const rest = createGotifyClient({ baseUrl: server.url, token: server.clientToken, fetch: shellLikeFetch() });
    const backfilled: GotifyMessage[][] = [];
    let missed: GotifyMessage | undefined;
    const stream = open({
      onState: (state) => {
        // Posted while no stream is open: only a backfill can bring it.
        if (state === "closed")
          void server.control<GotifyMessage>("POST", "messages", { message: "while down" }).then((m) => (missed = m));
      },
      onReopen: () => void rest.listMessages(5).then((list) => backfilled.push(list)),
    });
    await stream.until(() => expect(stream.opens()).toBe(1));
    await server.control("POST", "streams/drop");
    await stream.until(() => expect(backfilled).toHaveLength(1));
    expect(stream.states).toEqual([
      ["connecting"],
      ["open"],
      ["closed", "stream closed (code 1006)"],
      ["connecting"],
      ["open"],
    ]);
    expect(backfilled[0]).toContainEqual(missed);
    expect(stream.messages).toEqual([]);
  });

  it("comes back after the server restarts, and lets its owner backfill", async () => {
    const reopens = vi.fn();
    const stream = open({ onReopen: reopens });
    await stream.until(() => expect(stream.opens()).toBe(1));
    await server.restart(300);
    await vi.waitFor(() => expect(stream.opens()).toBe(2), { timeout: 8000, interval: 20 });
    expect(stream.states[2]).toEqual(["closed", "stream closed (code 1006)"]);
    expect(reopens).toHaveBeenCalledTimes(1);
    const pushed = await server.control<GotifyMessage>("POST", "messages", { message: "after the restart" });
    await stream.until(() => expect(stream.messages).toEqual([pushed]));
  });

  it("reconnects after close code 1001", async () => {
    const stream = open();
    await stream.until(() => expect(stream.opens()).toBe(1));
    await server.control("POST", "streams/close", { code: 1001, reason: "going away" });
    await stream.until(() => expect(stream.opens()).toBe(2));
    expect(stream.states[2]).toEqual(["closed", "stream closed (code 1001: going away)"]);
    await waitForStreams(server, 1);
  });

  it("stops after close code 1008", async () => {
    const stream = open();
    await stream.until(() => expect(stream.opens()).toBe(1));
    await server.control("POST", "streams/close", { code: 1008, reason: "" });
    await stream.until(() => expect(stream.states.at(-1)?.[0]).toBe("auth-error"));
    await waitForStreams(server, 0);
  });

  it("revoking the token drops the stream, and the retry's 401 ends it", async () => {
    const { token } = await server.control<{ token: string }>("POST", "clients", {});
    const stream = open({ token });
    await stream.until(() => expect(stream.opens()).toBe(1));
    await server.control("POST", "tokens/revoke", { token });
    await stream.until(() => expect(stream.states.at(-1)?.[0]).toBe("auth-error"));
    expect(stream.states.slice(2)).toEqual([
      ["closed", "stream closed (code 1006)"],
      ["connecting"],
      ["auth-error", "Gotify rejected the client token for the stream."],
    ]);
  });

  it("close during the handshake leaves no connection", async () => {
    const stream = open();
    stream.handle.close();
    await new Promise((resolve) => setTimeout(resolve, 200));
    await waitForStreams(server, 0);
    expect(stream.states).toEqual([["connecting"]]);
  });

  it("reconnectNow during the handshake leaves one connection", async () => {
    await server.control("DELETE", "requests");
    const stream = open();
    stream.handle.reconnectNow();
    stream.handle.reconnectNow();
    await stream.until(() => expect(stream.opens()).toBe(1));
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(await server.control("GET", "streams")).toEqual({ count: 1 });
    expect(stream.opens()).toBe(1);
    // One handshake per attempt at most, the abandoned ones disconnected.
    expect((await handshakes()).length).toBeLessThanOrEqual(3);
  });

  it("answers pings: a server that drops silent clients keeps this one", async () => {
    await server.control("POST", "config", { pingPeriodMs: 50, pongWaitMs: 50 });
    const stream = open();
    await stream.until(() => expect(stream.opens()).toBe(1));
    // Several ping periods, each of which would drop a client that did not answer.
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(stream.states).toEqual([["connecting"], ["open"]]);
    const pushed = await server.control<GotifyMessage>("POST", "messages", { message: "still here" });
    await stream.until(() => expect(stream.messages).toEqual([pushed]));
  });
});

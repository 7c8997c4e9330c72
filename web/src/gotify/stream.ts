// The Gotify message stream: one WebSocket at a time, reconnected with a growing delay after a
// drop, stopped for good when the server rejects the token.
//
// Real servers check the token before the upgrade (a rejected token is an HTTP 401 or 403 to the
// handshake, never a close code) and end a dropped stream without a close frame, which the shell
// reports as Close 1006. Every other handshake failure is retried, the first one included.
import { logWarn } from "../log";
import {
  errorText,
  handshakeStatus,
  WebSocket,
  type ConnectionConfig,
  type Message,
  type MessageListener,
} from "../shell";
import { redactToken } from "./errors";
import { isStreamMessage, type GotifyMessage } from "./model";
import { gotifyStreamUrl, normalizeGotifyUrl } from "./url";

export type StreamState = "connecting" | "open" | "closed" | "auth-error";

/** Delays before a new attempt: index min(consecutive failures, 5). */
export const streamBackoffMs = [1000, 2000, 4000, 8000, 16000, 30000] as const;

export const streamDefaultConnectTimeoutMs = 20_000;

export const streamTexts = {
  rejectedToken: "Gotify rejected the client token for the stream.",
  connectFailed: (error: string) => `stream connect failed: ${error}`,
  readFailed: (error: string) => `stream read failed: ${error}`,
  closed: (code: number, reason: string) =>
    reason === "" ? `stream closed (code ${code})` : `stream closed (code ${code}: ${reason})`,
} as const;

/** What the client needs of a connection: the shell's WebSocket has this shape. */
export interface StreamSocket {
  addListener(listener: MessageListener): () => void;
  disconnect(): Promise<void>;
}

export type StreamConnect = (url: string, config: ConnectionConfig) => Promise<StreamSocket>;

export interface StreamClientOptions {
  baseUrl: string;
  token: string;
  onMessage(message: GotifyMessage): void;
  /** "closed" and "auth-error" come with a detail text. */
  onState(state: StreamState, detail?: string): void;
  /**
   * Called right after "open" when the stream had been open before: messages sent while it was
   * down were not streamed, so the owner fetches them.
   */
  onReopen?(): void;
  /** Defaults to the shell's WebSocket; tests pass their own. */
  connect?: StreamConnect;
  /** A handshake that takes longer counts as a failed attempt. */
  connectTimeoutMs?: number;
}

export interface StreamHandle {
  /** Ends the client silently: nothing is attempted or reported afterwards. */
  close(): void;
  /** Drops the connection, if any, and tries again at once with the delays reset. */
  reconnectNow(): void;
}

interface Connection {
  socket: StreamSocket;
  stopListening: () => void;
}

export function createStreamClient(options: StreamClientOptions): StreamHandle {
  const url = gotifyStreamUrl(normalizeGotifyUrl(options.baseUrl));
  const token = options.token.trim();
  const connect: StreamConnect = options.connect ?? ((u, config) => WebSocket.connect(u, config));
  const connectTimeoutMs = options.connectTimeoutMs ?? streamDefaultConnectTimeoutMs;

  // The current attempt's number: an attempt whose number is no longer current (close, or a newer
  // attempt) reports nothing and disconnects whatever it obtains.
  let generation = 0;
  let stopped = false;
  let everOpened = false;
  let failures = 0;
  let connection: Connection | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  // The current handshake's time limit.
  let handshakeTimer: ReturnType<typeof setTimeout> | null = null;

  const isCurrent = (gen: number) => gen === generation && !stopped;

  function report(state: StreamState, detail?: string): void {
    try {
      options.onState(state, detail);
    } catch (error) {
      logWarn("stream", "state handler failed:", error);
    }
  }

  function cancelRetry(): void {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  }

  function cancelHandshakeTimer(): void {
    if (handshakeTimer !== null) clearTimeout(handshakeTimer);
    handshakeTimer = null;
  }

  function disconnectQuietly(socket: StreamSocket): void {
    try {
      socket.disconnect().catch(() => undefined);
    } catch {
      // Nothing to do: the connection is being given up either way.
    }
  }

  function tearDown(): void {
    if (connection === null) return;
    const { socket, stopListening } = connection;
    connection = null;
    stopListening();
    disconnectQuietly(socket);
  }

  function fail(detail: string): void {
    stopped = true;
    cancelRetry();
    tearDown();
    report("auth-error", detail);
  }

  function scheduleRetry(reason: string): void {
    if (stopped) return;
    const delay = streamBackoffMs[Math.min(failures, streamBackoffMs.length - 1)];
    failures++;
    const gen = generation;
    report("closed", redactToken(reason, token));
    // The handler may have closed the client or started a new attempt.
    if (!isCurrent(gen)) return;
    cancelRetry();
    retryTimer = setTimeout(() => {
      retryTimer = null;
      attempt();
    }, delay);
  }

  // The shell's connect, bounded in time; a socket that arrives too late is disconnected. Only
  // the latest handshake's timer is kept: an older attempt is no longer current, and whatever it
  // still obtains is disconnected when it comes.
  function connectWithin(): Promise<StreamSocket> {
    return new Promise((resolve, reject) => {
      cancelHandshakeTimer();
      let timedOut = false;
      const timer = setTimeout(() => {
        timedOut = true;
        if (handshakeTimer === timer) handshakeTimer = null;
        reject(`no answer within ${connectTimeoutMs} ms`);
      }, connectTimeoutMs);
      handshakeTimer = timer;
      const settle = () => {
        clearTimeout(timer);
        if (handshakeTimer === timer) handshakeTimer = null;
      };
      Promise.resolve()
        .then(() => connect(url, { headers: { "X-Gotify-Key": token }, controlFrames: false }))
        .then(
          (socket) => {
            if (timedOut) return disconnectQuietly(socket);
            settle();
            resolve(socket);
          },
          (error: unknown) => {
            if (timedOut) return;
            settle();
            reject(error);
          },
        );
    });
  }

  function onFrame(gen: number, socket: StreamSocket, message: Message | string): void {
    if (!isCurrent(gen) || connection?.socket !== socket) return;
    if (typeof message === "string") {
      // The shell follows a read failure with Close 1006; should it not, this drop is still seen.
      tearDown();
      scheduleRetry(streamTexts.readFailed(message));
      return;
    }
    switch (message.type) {
      case "Text": {
        let value: unknown;
        try {
          value = JSON.parse(message.data);
        } catch {
          return;
        }
        if (!isStreamMessage(value)) return;
        try {
          options.onMessage(value);
        } catch (error) {
          logWarn("stream", "message handler failed:", error);
        }
        return;
      }
      case "Close": {
        const code = message.data?.code ?? 0;
        const reason = message.data?.reason ?? "";
        tearDown();
        if (code === 1008) fail(streamTexts.rejectedToken);
        else scheduleRetry(streamTexts.closed(code, reason));
        return;
      }
      default:
        // Ping, Pong, Binary: the shell answers pings itself.
        return;
    }
  }

  function opened(gen: number, socket: StreamSocket): void {
    const reopened = everOpened;
    everOpened = true;
    failures = 0;
    connection = { socket, stopListening: () => undefined };
    connection.stopListening = socket.addListener((message) => onFrame(gen, socket, message));
    report("open");
    if (reopened && isCurrent(gen) && options.onReopen) {
      try {
        options.onReopen();
      } catch (error) {
        logWarn("stream", "reopen handler failed:", error);
      }
    }
  }

  function attempt(): void {
    if (stopped) return;
    const gen = ++generation;
    cancelRetry();
    tearDown();
    report("connecting");
    if (!isCurrent(gen)) return;

    void (async () => {
      let socket: StreamSocket;
      try {
        socket = await connectWithin();
      } catch (error) {
        if (!isCurrent(gen)) return;
        const status = handshakeStatus(error);
        if (status === 401 || status === 403) fail(streamTexts.rejectedToken);
        else scheduleRetry(streamTexts.connectFailed(errorText(error)));
        return;
      }
      if (!isCurrent(gen)) return disconnectQuietly(socket);
      opened(gen, socket);
    })();
  }

  attempt();

  return {
    close() {
      stopped = true;
      generation++;
      cancelRetry();
      cancelHandshakeTimer();
      tearDown();
    },
    reconnectNow() {
      stopped = false;
      failures = 0;
      cancelRetry();
      tearDown();
      attempt();
    },
  };
}

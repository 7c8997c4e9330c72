// A WebSocket over the native facility: request headers of our choosing (the client token) and
// no Origin header, which the page's own WebSocket cannot do.
import { fromBase64, toBase64 } from "./base64";
import { errorText, invoke, openChannel, type Channel } from "./ipc";

export interface CloseFrame {
  code: number;
  reason: string;
}

/** A frame received from the server. */
export type Message =
  | { type: "Text"; data: string }
  | { type: "Binary" | "Ping" | "Pong"; data: Uint8Array }
  | { type: "Close"; data: CloseFrame | null };

/** What `send` takes: a text, or a frame with bytes as a Uint8Array or an array of numbers. */
export type OutgoingMessage =
  | string
  | { type: "Text"; data: string }
  | { type: "Binary" | "Ping" | "Pong"; data: Uint8Array | readonly number[] }
  | { type: "Close"; data: CloseFrame | null };

/** Receives each frame, or a bare error text when reading failed. */
export type MessageListener = (message: Message | string) => unknown;

export interface ConnectionConfig {
  /** Extra request headers of the handshake, sent exactly as given. */
  headers?: Record<string, string> | [string, string][];
  /** Ping and Pong frames reach the listeners unless this is false; the shell answers pings itself. */
  controlFrames?: boolean;
}

type WireMessage = { type: string; data: unknown };

const CLIENT_CLOSE: CloseFrame = { code: 1000, reason: "Disconnected by client" };

function decode(raw: unknown): Message | string | undefined {
  const { type, data } = raw as WireMessage;
  switch (type) {
    case "Text":
      return { type, data: String(data) };
    case "Binary":
    case "Ping":
    case "Pong":
      return { type, data: fromBase64(String(data)) };
    case "Close": {
      const frame = data as Partial<CloseFrame> | null;
      return { type, data: frame ? { code: Number(frame.code ?? 0), reason: String(frame.reason ?? "") } : null };
    }
    case "Error":
      return String(data);
    default:
      return undefined;
  }
}

function encode(message: OutgoingMessage): WireMessage {
  if (typeof message === "string") return { type: "Text", data: message };
  switch (message.type) {
    case "Binary":
    case "Ping":
    case "Pong":
      return { type: message.type, data: toBase64(Uint8Array.from(message.data)) };
    default:
      return message;
  }
}

export class WebSocket {
  #id = 0;
  readonly #channel: Channel;
  readonly #listeners = new Set<MessageListener>();
  // Frames wait here while there is no listener: the connection's reply and its first frames
  // reach the page separately, and a close right after the handshake must not be lost.
  readonly #pending: (Message | string)[] = [];

  private constructor() {
    this.#channel = openChannel((raw) => this.#receive(raw));
  }

  /** The native connection id. */
  get id(): number {
    return this.#id;
  }

  /**
   * Opens a connection. A refused handshake rejects with the native text, which holds the HTTP
   * status ("http 401 Unauthorized"; see `handshakeStatus`).
   */
  static async connect(url: string, config: ConnectionConfig = {}): Promise<WebSocket> {
    const socket = new WebSocket();
    const given = config.headers ?? [];
    const headers = Array.isArray(given) ? given : Object.entries(given);
    try {
      socket.#id = await invoke<number>("plugin:websocket|connect", {
        url,
        onMessage: socket.#channel.id,
        config: { headers, controlFrames: config.controlFrames },
      });
    } catch (error) {
      socket.#channel.close();
      throw error;
    }
    return socket;
  }

  /** Returns the function that removes the listener. */
  addListener(listener: MessageListener): () => void {
    this.#listeners.add(listener);
    if (this.#pending.length > 0) queueMicrotask(() => this.#flush());
    return () => void this.#listeners.delete(listener);
  }

  async send(message: OutgoingMessage): Promise<void> {
    await invoke("plugin:websocket|send", { id: this.#id, message: encode(message) });
  }

  /** Sends the close frame 1000 "Disconnected by client"; nothing is heard afterwards. */
  async disconnect(): Promise<void> {
    try {
      await this.send({ type: "Close", data: CLIENT_CLOSE });
    } finally {
      this.#listeners.clear();
      this.#pending.length = 0;
      this.#channel.close();
    }
  }

  #receive(raw: unknown): void {
    const message = decode(raw);
    if (message === undefined) return;
    this.#pending.push(message);
    this.#flush();
    // The connection is over: the native side sends nothing after a close.
    if (typeof message !== "string" && message.type === "Close") this.#channel.close();
  }

  #flush(): void {
    while (this.#listeners.size > 0 && this.#pending.length > 0) {
      const message = this.#pending.shift()!;
      for (const listener of [...this.#listeners]) {
        try {
          const result = listener(message);
          if (result instanceof Promise)
            result.catch((e: unknown) => console.error("[shell] websocket listener failed:", e));
        } catch (e) {
          console.error("[shell] websocket listener failed:", e);
        }
      }
    }
  }
}

/** The HTTP status of a refused handshake, from the error text ("http 401 Unauthorized"); else null.
 * A proxy's refusal of the tunnel says nothing of the server's answer, so it has none. */
export function handshakeStatus(error: unknown): number | null {
  const text = errorText(error);
  if (/proxy refused the tunnel/i.test(text)) return null;
  const match = /(?:^|[^a-z])http ([1-5]\d\d)\b/i.exec(text);
  return match ? Number(match[1]) : null;
}

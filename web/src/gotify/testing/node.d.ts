// Types of node.js (test helper), as far as the tests use them.

/** One request or stream handshake as the test server logged it. */
export interface LoggedRequest {
  seq: number;
  listener: "main" | "redirect";
  method: string;
  url: string;
  upgrade: boolean;
  /** Names as sent, in order. */
  headers: [string, string][];
}

export interface GotifyTestServer {
  url: string;
  clientToken: string;
  appToken: string;
  redirectUrl: string;
  /** Calls /_control/<path>; rejects unless the answer is 2xx. */
  control<T = any>(method: "GET" | "POST" | "DELETE", path: string, body?: unknown): Promise<T>;
  /**
   * Restarts the server in place: streams dropped without a close frame, the port closed for
   * `downMs`, then the same port with the same tokens, apps and messages. Resolves once it answers.
   */
  restart(downMs?: number): Promise<void>;
  stop(): Promise<{ code: number | null; signal: string | null }>;
}

export function startGotifyTestServer(options?: { args?: string[] }): Promise<GotifyTestServer>;

/** Resolves once the server counts `count` open streams. */
export function waitForStreams(server: GotifyTestServer, count: number): Promise<void>;

/** Bytes as ws hands them over (a Node Buffer). */
interface WsData extends Uint8Array {
  toString(): string;
}

interface UpgradeResponse {
  statusCode: number;
  statusMessage: string;
}

/** The ws package's client, as far as the tests use it. */
export class NodeWebSocket {
  constructor(url: string, options?: { headers?: Record<string, string> });
  on(event: "open", listener: () => void): this;
  on(event: "message", listener: (data: WsData, isBinary: boolean) => void): this;
  on(event: "ping" | "pong", listener: (data: WsData) => void): this;
  on(event: "close", listener: (code: number, reason: WsData) => void): this;
  on(event: "error", listener: (error: Error) => void): this;
  on(event: "unexpected-response", listener: (request: { destroy(): void }, response: UpgradeResponse) => void): this;
  close(code?: number, reason?: string): void;
}

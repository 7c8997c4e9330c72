// Test helpers: Node's fetch and the ws package behaving as the shell's HTTP and WebSocket
// facilities do, so the clients can run against the real test server.
import type { MessageListener } from "../../shell";
import type { FetchFunction } from "../client";
import type { StreamConnect, StreamSocket } from "../stream";
import { NodeWebSocket } from "./node.js";

const credentialHeaders = ["x-gotify-key", "authorization", "cookie"];
const maxRedirects = 10;

function headerList(init: HeadersInit | undefined): [string, string][] {
  if (init === undefined) return [];
  if (init instanceof Headers) return [...init];
  if (Array.isArray(init)) return init.map(([name, value]) => [String(name), String(value)]);
  return Object.entries(init);
}

/**
 * Node's fetch as the shell's facility behaves: an empty `Origin` is left out (and `origin`, when
 * given, is sent instead: a web view that leaks its own); redirects are followed with the
 * credentials dropped on a change of origin, and https → http is refused; the body is read whole
 * before the response is handed over, and a request that moves no byte for `idleTimeoutMs`
 * (waiting for the answer included) fails, however long the whole transfer takes.
 */
export function shellLikeFetch({
  origin,
  idleTimeoutMs = 60_000,
}: { origin?: string; idleTimeoutMs?: number } = {}): FetchFunction {
  return async (url, init) => {
    const idle = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const heard = () => {
      clearTimeout(timer);
      timer = setTimeout(
        () => idle.abort(new TypeError(`request timed out: no data for ${idleTimeoutMs} ms`)),
        idleTimeoutMs,
      );
    };
    heard();
    const signal = init.signal ? AbortSignal.any([init.signal, idle.signal]) : idle.signal;
    try {
      const response = await follow(url, { ...init, signal }, origin);
      heard();
      const parts: Uint8Array[] = [];
      const reader = response.body?.getReader();
      for (;;) {
        const next = await reader?.read();
        if (!next || next.done) break;
        parts.push(next.value);
        heard();
      }
      const body = [204, 205, 304].includes(response.status) ? null : new Blob(parts as BlobPart[]);
      return new Response(body, {
        status: response.status,
        statusText: response.statusText,
        headers: response.headers,
      });
    } catch (error) {
      throw idle.signal.aborted ? idle.signal.reason : error;
    } finally {
      clearTimeout(timer);
    }
  };
}

async function follow(url: string, init: RequestInit, origin: string | undefined): Promise<Response> {
  let headers = headerList(init.headers).filter(([name, value]) => !(name.toLowerCase() === "origin" && value === ""));
  if (origin !== undefined) headers.push(["Origin", origin]);
  let current = new URL(url);
  for (let hop = 0; ; hop++) {
    const response = await fetch(current, { ...init, headers, redirect: "manual" });
    const location = response.headers.get("location");
    if (response.status < 300 || response.status > 399 || location === null) return response;
    if (hop === maxRedirects) throw new TypeError("too many redirects");
    const next = new URL(location, current);
    if (current.protocol === "https:" && next.protocol === "http:")
      throw new TypeError("redirect from https to http refused");
    if (next.origin !== current.origin) {
      headers = headers.filter(([name]) => !credentialHeaders.includes(name.toLowerCase()));
    }
    await response.body?.cancel();
    current = next;
  }
}

/**
 * The ws package as the shell's WebSocket: frames in the shell's message shapes, kept until the
 * first listener; a refused handshake rejects with "http <status> <reason>"; pings are answered by
 * ws itself, as the native side answers them.
 */
export const nodeStreamConnect: StreamConnect = (url, config) =>
  new Promise<StreamSocket>((resolve, reject) => {
    const given = config.headers ?? [];
    const headers = Object.fromEntries(Array.isArray(given) ? given : Object.entries(given));
    const ws = new NodeWebSocket(url, { headers });
    const listeners = new Set<MessageListener>();
    const pending: Parameters<MessageListener>[0][] = [];
    let open = false;

    const flush = () => {
      while (listeners.size > 0 && pending.length > 0) {
        const next = pending.shift()!;
        for (const listener of [...listeners]) listener(next);
      }
    };
    const deliver = (message: Parameters<MessageListener>[0]) => {
      pending.push(message);
      flush();
    };

    ws.on("unexpected-response", (request, response) => {
      reject(`http ${response.statusCode} ${response.statusMessage}`);
      request.destroy();
    });
    ws.on("error", (error) => {
      if (open) deliver(error.message);
      else reject(error.message);
    });
    ws.on("message", (data, isBinary) =>
      deliver(isBinary ? { type: "Binary", data: new Uint8Array(data) } : { type: "Text", data: data.toString() }),
    );
    ws.on("ping", (data) => deliver({ type: "Ping", data: new Uint8Array(data) }));
    ws.on("pong", (data) => deliver({ type: "Pong", data: new Uint8Array(data) }));
    ws.on("close", (code, reason) => {
      if (open) deliver({ type: "Close", data: code === 1005 ? null : { code, reason: reason.toString() } });
    });
    ws.on("open", () => {
      open = true;
      resolve({
        addListener(listener) {
          listeners.add(listener);
          if (pending.length > 0) queueMicrotask(flush);
          return () => void listeners.delete(listener);
        },
        async disconnect() {
          listeners.clear();
          pending.length = 0;
          ws.close(1000, "Disconnected by client");
        },
      });
    });
  });

// fetch over the native HTTP facility: the pages' requests to the Gotify server go out natively
// (no CORS, the program's own TLS roots), and come back as a standard Response.
import { fromBase64, toBase64 } from "./base64";
import { invoke } from "./ipc";

type HeaderPairs = [string, string][];

interface ClientConfig {
  method: string;
  url: string;
  headers: HeaderPairs;
  data: string | null;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: HeaderPairs;
  rid: number;
}

interface BodyChunk {
  chunk: string;
  done: boolean;
}

// fetch upper-cases these and leaves any other method as written.
const STANDARD_METHODS = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"];
// A Response with one of these statuses must not have a body (the native side never hands on a
// 1xx: curl takes those itself).
const NULL_BODY_STATUSES = [204, 205, 304];

// Names and values exactly as given, not through Headers (which lower-cases names): an empty
// `Origin` must reach the native side, which then sends no Origin header at all.
function headerPairs(init: HeadersInit): HeaderPairs {
  if (init instanceof Headers) return [...init];
  if (Array.isArray(init)) return init.map(([name, value]) => [String(name), String(value)]);
  return Object.entries(init).map(([name, value]) => [name, String(value)]);
}

function hasHeader(headers: HeaderPairs, name: string): boolean {
  return headers.some(([n]) => n.toLowerCase() === name);
}

async function clientConfig(input: string | URL | Request, init: RequestInit): Promise<ClientConfig> {
  const request = input instanceof Request ? input : null;
  const url = request ? request.url : String(input);
  const written = init.method ?? request?.method ?? "GET";
  const method = STANDARD_METHODS.includes(written.toUpperCase()) ? written.toUpperCase() : written;
  const headers = init.headers !== undefined ? headerPairs(init.headers) : request ? [...request.headers] : [];

  let data: string | null = null;
  if (init.body != null) {
    // Response reads every kind of body (text, bytes, Blob, FormData, a stream) and names its
    // content type the way fetch would.
    const carrier = new Response(init.body);
    data = toBase64(new Uint8Array(await carrier.arrayBuffer()));
    const type = carrier.headers.get("content-type");
    if (type !== null && !hasHeader(headers, "content-type")) headers.push(["Content-Type", type]);
  } else if (init.body === undefined && request?.body) {
    data = toBase64(new Uint8Array(await request.arrayBuffer()));
  }
  return { method, url, headers, data };
}

// Settles with `work`, or rejects with the signal's reason as soon as it aborts (after calling
// `onAbort`). A result that arrives after the abort is handed to `onLate` so it can be released.
function untilAborted<T>(
  work: Promise<T>,
  signal: AbortSignal | null | undefined,
  onAbort: () => void,
  onLate: (value: T) => void = () => undefined,
): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const abort = () => {
      onAbort();
      reject(signal.reason);
      work.then(onLate, () => undefined);
    };
    if (signal.aborted) return abort();
    signal.addEventListener("abort", abort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", abort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", abort);
        reject(error);
      },
    );
  });
}

function cancelBody(rid: number): void {
  // Best effort: the body's resource is gone on the native side either way once it ended.
  invoke("plugin:http|fetch_cancel_body", { rid }).catch(() => undefined);
}

// The body, read from the native side chunk by chunk as the page consumes it.
function bodyStream(rid: number, signal: AbortSignal | null | undefined): ReadableStream<Uint8Array<ArrayBuffer>> {
  let finished = false;
  let onAbort: (() => void) | undefined;
  const finish = () => {
    finished = true;
    if (onAbort) signal?.removeEventListener("abort", onAbort);
  };
  return new ReadableStream<Uint8Array<ArrayBuffer>>({
    start(controller) {
      if (!signal) return;
      onAbort = () => {
        if (finished) return;
        finish();
        cancelBody(rid);
        controller.error(signal.reason);
      };
      signal.addEventListener("abort", onAbort, { once: true });
    },
    async pull(controller) {
      // Until there is something to hand over: a pull that enqueues nothing is not repeated.
      for (;;) {
        let next: BodyChunk;
        try {
          next = await invoke<BodyChunk>("plugin:http|fetch_read_body", { rid });
        } catch (error) {
          if (finished) return;
          finish();
          cancelBody(rid);
          controller.error(error);
          return;
        }
        if (finished) return; // aborted or cancelled while the read was under way
        const bytes = fromBase64(next.chunk);
        if (bytes.length > 0) controller.enqueue(bytes);
        if (next.done) {
          finish();
          controller.close();
        }
        if (bytes.length > 0 || next.done) return;
      }
    },
    cancel() {
      if (finished) return;
      finish();
      cancelBody(rid);
    },
  });
}

// What a Response takes as its status text: the server's phrase in any other script (or bytes
// that were not UTF-8) is left out, the status stays.
const reasonPhrase = /^[\t\x20-\x7e\x80-\xff]*$/;

function responseHeaders(pairs: HeaderPairs): Headers {
  const headers = new Headers();
  for (const [name, value] of pairs) {
    try {
      headers.append(name, value);
    } catch {
      // A header that the page's Headers cannot hold is dropped rather than failing the response.
    }
  }
  return headers;
}

/**
 * fetch through the native HTTP facility. Failures reject with the native error text (a string);
 * an abort rejects with the signal's reason and cancels the native request.
 */
export async function fetch(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal !== undefined ? init.signal : input instanceof Request ? input.signal : null;
  signal?.throwIfAborted();
  const config = await clientConfig(input, init);
  signal?.throwIfAborted();

  const rid = await invoke<number>("plugin:http|fetch", { clientConfig: config });
  const cancelRequest = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
  const head = await untilAborted(
    invoke<ResponseHead>("plugin:http|fetch_send", { rid }),
    signal,
    cancelRequest,
    (late) => cancelBody(late.rid),
  );

  // A Response holds only these; any other status would make it throw with the body still held.
  if (!(head.status >= 200 && head.status <= 599)) {
    cancelBody(head.rid);
    throw `unsupported http status ${head.status}`;
  }
  let body: ReadableStream<Uint8Array<ArrayBuffer>> | null = null;
  if (NULL_BODY_STATUSES.includes(head.status)) cancelBody(head.rid);
  else body = bodyStream(head.rid, signal);

  const response = new Response(body, {
    status: head.status,
    statusText: reasonPhrase.test(head.statusText) ? head.statusText : "",
    headers: responseHeaders(head.headers),
  });
  // The final URL after redirects; a constructed Response has none of its own.
  Object.defineProperty(response, "url", { value: head.url });
  return response;
}

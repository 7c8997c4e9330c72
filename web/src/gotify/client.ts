// The Gotify REST client: one base URL and one token per client, no state between calls, no
// retries. Every failure is a GotifyError; the callers decide what follows.
import { logWarn } from "../log";
import { errorText, fetch as shellFetch } from "../shell";
import { errorTexts, GotifyError, redactToken } from "./errors";
import {
  isGotifyMessage,
  isGotifyVersion,
  isListedApplication,
  isRecord,
  type GotifyApplication,
  type GotifyMessage,
  type GotifyVersion,
} from "./model";
import { normalizeGotifyUrl } from "./url";

export type FetchFunction = (url: string, init: RequestInit) => Promise<Response>;

export interface GotifyClientOptions {
  baseUrl: string;
  token: string;
  /**
   * Defaults to the shell's fetch, whose time limits are on connecting and on silence (no byte
   * for a while), never on the whole transfer: a long list on a slow link still arrives. The
   * client adds no limit of its own. Tests pass their own fetch.
   */
  fetch?: FetchFunction;
}

export interface GotifyClient {
  ping(): Promise<GotifyVersion>;
  /** The newest `limit` messages; with `since`, the newest of those whose id is lower than it. */
  listMessages(limit?: number, since?: number): Promise<GotifyMessage[]>;
  listApplications(): Promise<GotifyApplication[]>;
  deleteMessage(id: number): Promise<void>;
}

const defaultMessageLimit = 50;
const maxMessageLimit = 200;
// A captive portal's page can be large; the console gets its start.
const maxLoggedBody = 2000;

export function createGotifyClient(options: GotifyClientOptions): GotifyClient {
  const base = normalizeGotifyUrl(options.baseUrl);
  const token = options.token.trim();
  if (token === "") throw new GotifyError("config-error", errorTexts.tokenRequired);
  const fetchFn = options.fetch ?? shellFetch;

  const redact = (text: string) => redactToken(text, token);

  function unreachable(url: string, error: unknown): GotifyError {
    // The error itself stays inspectable, unless its text holds the token.
    const text = errorText(error);
    logWarn("gotify", "fetch failed:", url, text.includes(token) ? redact(text) : error);
    return new GotifyError("network-error", errorTexts.unreachable);
  }

  // Sends the request and checks the status; resolves with a 2xx response.
  async function send(method: "GET" | "DELETE", path: string): Promise<{ url: string; response: Response }> {
    const url = base + path;
    // An empty Origin makes the shell send none: Gotify refuses foreign origins.
    const headers: Record<string, string> =
      method === "GET"
        ? { "X-Gotify-Key": token, Accept: "application/json", Origin: "" }
        : { "X-Gotify-Key": token, Origin: "" };
    let response: Response;
    try {
      response = await fetchFn(url, { method, headers });
    } catch (error) {
      throw unreachable(url, error);
    }
    if (response.status >= 200 && response.status <= 299) return { url, response };

    let body: string;
    try {
      body = await response.text();
    } catch {
      body = "<unreadable>";
    }
    if (body.length > maxLoggedBody) body = body.slice(0, maxLoggedBody) + "…";
    logWarn("gotify", "non-ok response:", url, response.status, redact(body));
    if (response.status === 401 || response.status === 403) {
      throw new GotifyError("auth-error", errorTexts.unauthorized, response.status);
    }
    throw new GotifyError("http-error", errorTexts.failedWithStatus(response.status), response.status);
  }

  // GET with a JSON reply that `accept` must recognise.
  async function getJson<T>(path: string, accept: (value: unknown) => T | undefined): Promise<T> {
    const { url, response } = await send("GET", path);
    let text: string;
    try {
      text = await response.text();
    } catch (error) {
      // The connection broke while the body came in.
      throw unreachable(url, error);
    }
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      throw new GotifyError("http-error", errorTexts.notJson, response.status);
    }
    const accepted = accept(value);
    if (accepted === undefined) throw new GotifyError("http-error", errorTexts.unexpectedShape, response.status);
    return accepted;
  }

  function resolveImage(image: unknown): string {
    if (typeof image !== "string" || image === "") return "";
    try {
      return new URL(image, base + "/").href;
    } catch {
      return "";
    }
  }

  return {
    ping: () => getJson("/version", (value) => (isGotifyVersion(value) ? value : undefined)),

    listMessages(limit = defaultMessageLimit, since) {
      const n = Number.isFinite(limit)
        ? Math.min(maxMessageLimit, Math.max(1, Math.floor(limit)))
        : defaultMessageLimit;
      // The server reads 0 as "no bound"; so is anything that is not a positive id here.
      const bound = since !== undefined && Number.isFinite(since) && since >= 1 ? Math.floor(since) : 0;
      const query = bound > 0 ? `limit=${n}&since=${bound}` : `limit=${n}`;
      return getJson(`/message?${query}`, (value) => {
        if (!isRecord(value)) return undefined;
        const messages = value.messages ?? [];
        return Array.isArray(messages) && messages.every(isGotifyMessage) ? messages : undefined;
      });
    },

    listApplications: () =>
      getJson("/application", (value) => {
        if (!Array.isArray(value) || !value.every(isListedApplication)) return undefined;
        return value.map((app): GotifyApplication => ({ ...app, image: resolveImage(app.image) }));
      }),

    async deleteMessage(id) {
      if (!Number.isSafeInteger(id)) throw new GotifyError("config-error", errorTexts.messageIdInvalid);
      const { response } = await send("DELETE", `/message/${id}`);
      // The body is not needed; let the shell release it.
      response.body?.cancel().catch(() => undefined);
    },
  };
}

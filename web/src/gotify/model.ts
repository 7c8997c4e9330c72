// What the pages hold of the server's replies, and the checks that keep a reply of the wrong shape
// (a proxy's JSON, another API) from reaching code that reads these fields.

/**
 * A server message: the server's JSON unchanged, with any keys the pages do not read. Gotify
 * leaves `title` and `priority` out when they are empty or zero in some versions.
 */
export interface GotifyMessage {
  id: number;
  appid: number;
  title?: string;
  message: string;
  priority?: number;
  /** ISO 8601 as the server writes it (Go's RFC 3339 with up to nine fraction digits). */
  date: string;
  /** Namespaced extras; the pages read "client::display" and "client::notification". */
  extras?: Record<string, unknown> | null;
  [key: string]: unknown;
}

/** A server application: every key the server sent, `image` made absolute ("" when none). */
export interface GotifyApplication {
  id: number;
  name: string;
  description: string;
  internal: boolean;
  image: string;
  /** Listed by 2.x servers only; the pages do not use it. */
  token?: string;
  [key: string]: unknown;
}

/** The reply of GET /version. */
export interface GotifyVersion {
  version: string;
  commit?: string;
  buildDate?: string;
  [key: string]: unknown;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A listed message: the required keys of their types, the optional ones absent or of theirs. */
export function isGotifyMessage(value: unknown): value is GotifyMessage {
  return (
    isRecord(value) &&
    Number.isSafeInteger(value.id) &&
    Number.isSafeInteger(value.appid) &&
    (value.title === undefined || typeof value.title === "string") &&
    typeof value.message === "string" &&
    (value.priority === undefined || Number.isInteger(value.priority)) &&
    typeof value.date === "string" &&
    (value.extras === undefined || value.extras === null || isRecord(value.extras))
  );
}

/** A stream frame's message: any object with a numeric id, handed on as it came. */
export function isStreamMessage(value: unknown): value is GotifyMessage {
  return isRecord(value) && typeof value.id === "number" && Number.isFinite(value.id);
}

/** An application as listed, before its image is resolved. */
export interface ListedApplication {
  id: number;
  name: string;
  description: string;
  internal: boolean;
  [key: string]: unknown;
}

export function isListedApplication(value: unknown): value is ListedApplication {
  return (
    isRecord(value) &&
    Number.isSafeInteger(value.id) &&
    typeof value.name === "string" &&
    typeof value.description === "string" &&
    typeof value.internal === "boolean"
  );
}

export function isGotifyVersion(value: unknown): value is GotifyVersion {
  return isRecord(value) && typeof value.version === "string";
}

import { errorTexts, GotifyError } from "./errors";

/**
 * The server's base URL: origin (lower-case scheme and host, default port left out, user name and
 * password dropped) and path without trailing "/"; query and fragment dropped.
 */
export function normalizeGotifyUrl(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "") throw new GotifyError("config-error", errorTexts.urlRequired);
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    throw new GotifyError("config-error", errorTexts.urlInvalid);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    throw new GotifyError("config-error", errorTexts.urlScheme);
  }
  return url.origin + url.pathname.replace(/\/+$/, "");
}

/** ws:// or wss:// after the base's scheme, under the base's path. */
export function gotifyStreamUrl(base: string): string {
  return base.replace(/^http(s?):\/\//, "ws$1://") + "/stream";
}

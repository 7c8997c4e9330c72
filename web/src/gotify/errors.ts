export type GotifyErrorKind = "config-error" | "network-error" | "auth-error" | "http-error";

/** The pages' error for server calls and unusable connection settings; `message` is for the user. */
export class GotifyError extends Error {
  override readonly name = "GotifyError";

  constructor(
    readonly kind: GotifyErrorKind,
    message: string,
    /** The reply's HTTP status; set for auth-error and http-error only. */
    readonly status?: number,
  ) {
    super(message);
  }
}

export const errorTexts = {
  urlRequired: "Gotify URL is required.",
  urlInvalid: "Gotify URL is not a valid URL.",
  urlScheme: "Gotify URL must use http:// or https://",
  tokenRequired: "Gotify client token is required.",
  messageIdInvalid: "Gotify message id is not valid.",
  unreachable: "Could not reach the Gotify server.",
  unauthorized: "Invalid or unauthorized Gotify client token.",
  notJson: "Gotify returned a response that was not valid JSON.",
  unexpectedShape: "Gotify returned an unexpected response.",
  failedWithStatus: (status: number) => `Gotify request failed with status ${status}.`,
} as const;

/**
 * `text` with every occurrence of the token replaced, for log lines and reported details: a
 * facility's error text or a server's reply must never carry the token further.
 */
export function redactToken(text: string, token: string): string {
  return token === "" ? text : text.split(token).join("<token>");
}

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

// What a client token is made of (2.x: letters, digits, ".", "-", "_"; 3.x: "gtfyc." and Base64url).
const tokenChar = /[A-Za-z0-9._-]/;

// Whether the text at `at` continues a token-like word: a token character, except a "." that
// ends a sentence (one not followed, or preceded, by another token character).
function glued(text: string, at: number, step: 1 | -1): boolean {
  const c = text[at];
  if (c === undefined || !tokenChar.test(c)) return false;
  if (c !== ".") return true;
  const beyond = text[at + step];
  return beyond !== undefined && tokenChar.test(beyond);
}

/**
 * `text` with the token replaced wherever it stands whole, for log lines and reported details: a
 * facility's error text or a server's reply must never carry the token further. Where it is part
 * of a longer token-like word it is not that token (a one-letter token leaves "stream" alone).
 */
export function redactToken(text: string, token: string): string {
  if (token === "") return text;
  let out = "";
  let from = 0;
  for (let at = text.indexOf(token); at !== -1; at = text.indexOf(token, at + 1)) {
    if (at < from) continue;
    const end = at + token.length;
    if (glued(text, at - 1, -1) || glued(text, end, 1)) continue;
    out += text.slice(from, at) + "<token>";
    from = end;
  }
  return out + text.slice(from);
}

export { errorTexts, GotifyError, redactToken, type GotifyErrorKind } from "./errors";
export { normalizeGotifyUrl, gotifyStreamUrl } from "./url";
export {
  isGotifyMessage,
  isStreamMessage,
  type GotifyApplication,
  type GotifyMessage,
  type GotifyVersion,
} from "./model";
export { createGotifyClient, type FetchFunction, type GotifyClient, type GotifyClientOptions } from "./client";
export {
  createStreamClient,
  streamBackoffMs,
  streamTexts,
  type StreamClientOptions,
  type StreamConnect,
  type StreamHandle,
  type StreamSocket,
  type StreamState,
} from "./stream";

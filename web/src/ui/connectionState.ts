/** The main window's connection to its Gotify server. */
export type ConnectionState = "not-configured" | "connecting" | "connected" | "error";

export type ConnectionState = "not-configured" | "connecting" | "connected" | "error";

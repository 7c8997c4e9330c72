// The pages' binding of the native shell: the only module of the pages that talks to it.
// Every call rejects with the native error text as a plain string (see ipc.ts); an aborted fetch
// rejects with its signal's reason.
export { invoke, type InvokeArgs } from "./core";
export { errorText, hasNativeShell, NO_NATIVE_SHELL } from "./ipc";
export {
  emit,
  emitTo,
  isValidEventName,
  listen,
  markReady,
  once,
  type EventCallback,
  type ShellEvent,
  type UnlistenFn,
} from "./event";
export {
  availableMonitors,
  currentMonitor,
  getCurrentWindow,
  LogicalPosition,
  LogicalSize,
  PhysicalPosition,
  PhysicalSize,
  primaryMonitor,
  Window,
  type Monitor,
  type Theme,
} from "./window";
export { load, Store, type StoreFile, type StoreOptions } from "./store";
export { fetch } from "./http";
export {
  handshakeStatus,
  WebSocket,
  type CloseFrame,
  type ConnectionConfig,
  type Message,
  type MessageListener,
  type OutgoingMessage,
} from "./websocket";
export {
  isPermissionGranted,
  requestPermission,
  sendNotification,
  type NotificationOptions,
  type Permission,
} from "./notification";
export { openUrl } from "./opener";
export { check, Update, type DownloadEvent } from "./updater";

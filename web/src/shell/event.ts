// Named events between the windows and the native side ("toast:show", "tray:snooze:1h").
import { invoke, openChannel, ready } from "./ipc";

/** What a listener receives: the event's name, the native listener id and the payload. */
export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => unknown;

/** Stops a listener. Calling it again does nothing. */
export type UnlistenFn = () => void;

// An area and one or more actions, joined by colons; the native side checks the same rule.
const EVENT_NAME = /^[a-z0-9-]+(:[a-z0-9-]+)+$/;

export function isValidEventName(event: string): boolean {
  return EVENT_NAME.test(event);
}

function checkName(event: string): void {
  // Refused before anything is sent, with the native side's own text.
  if (!isValidEventName(event)) throw `invalid event name: ${event}`;
}

/** Calls `handler` for every `event` sent to this window, until the returned function is called. */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  checkName(event);
  const channel = openChannel((message) => handler(message as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: channel.id });
  } catch (error) {
    channel.close();
    throw error;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    channel.close();
    // Nothing reaches the handler once its channel is closed, so a failed unlisten (the page is
    // being torn down, say) only leaves a native listener whose messages are dropped.
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

/** Like `listen`, for the first such event only. */
export async function once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  // eslint-disable-next-line prefer-const -- the handler can run before this assignment
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    return handler(e);
  });
  // The event may have come before the native side's reply did.
  if (fired) unlisten();
  return unlisten;
}

/** Sends `event` to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  checkName(event);
  await invoke("plugin:event|emit", { event, payload });
}

/** Sends `event` to the window labelled `target` only. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  checkName(event);
  await invoke("plugin:event|emit_to", { target, event, payload });
}

/**
 * Call once, after the page has registered its listeners: events the native side held for this
 * window (a `toast:show` sent while the page was loading) are delivered then.
 */
export function markReady(): Promise<void> {
  return ready();
}

// The tray menu's events: the tray does not act itself; the main window turns each choice into a
// settings change or a connection step.
import { useEffect, useRef } from "react";
import { logWarn } from "../log";
import { listen, type EventCallback, type UnlistenFn } from "../shell";
import { subscribeWhileMounted } from "../ui/useShellEvent";
import { snoozeDurations } from "./settingsChanges";

export interface TrayCallbacks {
  onOpen?: () => unknown;
  onTogglePause?: () => unknown;
  onToggleSound?: () => unknown;
  onReconnect?: () => unknown;
  onSnooze?: (durationMs: number) => unknown;
  onSnoozeUntilNineAm?: () => unknown;
  onClearSnooze?: () => unknown;
  onSetToastMonitor?: (id: string) => unknown;
}

export type ListenFunction = (event: string, handler: EventCallback<unknown>) => Promise<UnlistenFn>;

type Entry = readonly [string, (c: TrayCallbacks) => ((payload: unknown) => unknown) | undefined];

// In the order they are registered.
const trayEvents: readonly Entry[] = [
  ["tray:open", (c) => c.onOpen && (() => c.onOpen?.())],
  ["tray:toggle-pause", (c) => c.onTogglePause && (() => c.onTogglePause?.())],
  ["tray:toggle-sound", (c) => c.onToggleSound && (() => c.onToggleSound?.())],
  ["tray:reconnect", (c) => c.onReconnect && (() => c.onReconnect?.())],
  ["tray:snooze:15m", (c) => c.onSnooze && (() => c.onSnooze?.(snoozeDurations["15m"]))],
  ["tray:snooze:1h", (c) => c.onSnooze && (() => c.onSnooze?.(snoozeDurations["1h"]))],
  ["tray:snooze:4h", (c) => c.onSnooze && (() => c.onSnooze?.(snoozeDurations["4h"]))],
  ["tray:snooze:9am", (c) => c.onSnoozeUntilNineAm && (() => c.onSnoozeUntilNineAm?.())],
  ["tray:clear-snooze", (c) => c.onClearSnooze && (() => c.onClearSnooze?.())],
  [
    "tray:set-toast-monitor",
    (c) =>
      c.onSetToastMonitor &&
      ((payload) => (typeof payload === "string" && payload !== "" ? c.onSetToastMonitor?.(payload) : undefined)),
  ],
];

// A change the tray asked for that failed: the tray's labels stay as they were, since only a
// stored change moves them.
function run(handler: (payload: unknown) => unknown, payload: unknown): void {
  try {
    Promise.resolve(handler(payload)).catch((error: unknown) => logWarn("settings", "tray change failed:", error));
  } catch (error) {
    logWarn("settings", "tray change failed:", error);
  }
}

/**
 * One listener per tray event that has a callback, each registration awaited before the next.
 * Resolves to one function removing them all; a failed registration removes those made so far.
 */
export async function listenTrayEvents(
  callbacks: TrayCallbacks,
  listenFn: ListenFunction = listen,
): Promise<UnlistenFn> {
  const removers: UnlistenFn[] = [];
  const removeAll = () => {
    for (const remove of removers.splice(0)) remove();
  };
  try {
    for (const [event, pick] of trayEvents) {
      const handler = pick(callbacks);
      if (handler) removers.push(await listenFn(event, (e) => run(handler, e.payload)));
    }
  } catch (error) {
    removeAll();
    throw error;
  }
  return removeAll;
}

/**
 * The tray's events for as long as the component is mounted; the callbacks may change between
 * renders without registering again. Unmounting before the registration finished removes the
 * listeners as soon as it does.
 */
export function useTrayBridge(callbacks: TrayCallbacks, listenFn: ListenFunction = listen): void {
  const ref = useRef(callbacks);
  useEffect(() => {
    ref.current = callbacks;
  });
  useEffect(() => {
    const latest: TrayCallbacks = {
      onOpen: () => ref.current.onOpen?.(),
      onTogglePause: () => ref.current.onTogglePause?.(),
      onToggleSound: () => ref.current.onToggleSound?.(),
      onReconnect: () => ref.current.onReconnect?.(),
      onSnooze: (ms) => ref.current.onSnooze?.(ms),
      onSnoozeUntilNineAm: () => ref.current.onSnoozeUntilNineAm?.(),
      onClearSnooze: () => ref.current.onClearSnooze?.(),
      onSetToastMonitor: (id) => ref.current.onSetToastMonitor?.(id),
    };
    return subscribeWhileMounted(
      (alive) =>
        listenTrayEvents(latest, (event, handler) => listenFn(event, (e) => (alive() ? handler(e) : undefined))),
      (reason) => logWarn("settings", "could not listen to the tray:", reason),
    );
  }, [listenFn]);
}

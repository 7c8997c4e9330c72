import { useEffect, useRef } from "react";

/** Whether the page is on screen, and news of every change. */
export interface VisibilitySource {
  isVisible(): boolean;
  onChange(handler: () => void): () => void;
}

export interface IntervalTimers {
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(timer: unknown): void;
}

export const documentVisibility: VisibilitySource = {
  isVisible: () => document.visibilityState === "visible",
  onChange(handler) {
    document.addEventListener("visibilitychange", handler);
    return () => document.removeEventListener("visibilitychange", handler);
  },
};

const globalTimers: IntervalTimers = {
  setInterval: (callback, ms) => setInterval(callback, ms),
  clearInterval: (timer) => clearInterval(timer as ReturnType<typeof setInterval>),
};

/**
 * Calls `callback` every `ms` while the page is visible. A hidden page is never woken by it
 * (WebKit does not throttle a hidden page's timers); on becoming visible it is called at once,
 * so whatever it refreshes is current the moment the window shows, and the period starts anew.
 * Returns the function that stops it.
 */
export function visibleInterval(
  callback: () => void,
  ms: number,
  {
    visibility = documentVisibility,
    timers = globalTimers,
  }: { visibility?: VisibilitySource; timers?: IntervalTimers } = {},
): () => void {
  let timer: unknown = null;
  const run = () => {
    if (timer !== null) return;
    timer = timers.setInterval(callback, ms);
  };
  const halt = () => {
    if (timer === null) return;
    timers.clearInterval(timer);
    timer = null;
  };
  const unlisten = visibility.onChange(() => {
    if (!visibility.isVisible()) return halt();
    if (timer !== null) return;
    callback();
    run();
  });
  if (visibility.isVisible()) run();
  return () => {
    unlisten();
    halt();
  };
}

/**
 * `visibleInterval` for the component's lifetime. The callback may change between renders
 * without restarting the period.
 */
export function useVisibleInterval(
  callback: () => void,
  ms: number,
  { enabled = true }: { enabled?: boolean } = {},
): void {
  const callbackRef = useRef(callback);
  useEffect(() => {
    callbackRef.current = callback;
  });
  useEffect(() => {
    if (!enabled) return;
    return visibleInterval(() => callbackRef.current(), ms);
  }, [ms, enabled]);
}

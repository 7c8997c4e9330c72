/** Whether the page is on screen, and news of every change. */
export interface VisibilitySource {
  isVisible(): boolean;
  onChange(handler: () => void): () => void;
}

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
}

export const documentVisibility: VisibilitySource = {
  isVisible: () => document.visibilityState === "visible",
  onChange(handler) {
    document.addEventListener("visibilitychange", handler);
    return () => document.removeEventListener("visibilitychange", handler);
  },
};

const globalTimers: Timers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

export interface VisibleTimer {
  /** Asks `delay` again now: what it depends on has changed. */
  reschedule(): void;
  stop(): void;
}

/**
 * Calls `callback` `delay()` ms from now, then again after each call, while the page is visible.
 * A hidden page is never woken by it (WebKit does not throttle a hidden page's timers); on becoming
 * visible it is called at once, so whatever it refreshes is current the moment the window shows.
 */
export function visibleTimer(
  callback: () => void,
  delay: () => number,
  { visibility = documentVisibility, timers = globalTimers }: { visibility?: VisibilitySource; timers?: Timers } = {},
): VisibleTimer {
  let timer: unknown = null;
  let stopped = false;
  const fire = () => {
    timer = null;
    callback();
    arm();
  };
  const arm = () => {
    if (stopped || timer !== null || !visibility.isVisible()) return;
    timer = timers.setTimeout(fire, delay());
  };
  const halt = () => {
    if (timer === null) return;
    timers.clearTimeout(timer);
    timer = null;
  };
  const unlisten = visibility.onChange(() => {
    if (!visibility.isVisible()) return halt();
    if (timer === null) fire();
  });
  arm();
  return {
    reschedule() {
      if (timer === null) return;
      halt();
      arm();
    },
    stop() {
      stopped = true;
      unlisten();
      halt();
    },
  };
}

// Sizing and placing the toast window: the pure geometry, the monitor choice and the layout run,
// which talks to the shell through the narrow `ToastBridge`.
import { logWarn } from "../log";
import {
  availableMonitors,
  currentMonitor,
  getCurrentWindow,
  invoke,
  LogicalPosition,
  LogicalSize,
  primaryMonitor,
  type Monitor,
} from "../shell";
import type { ToastPlacement } from "./model";

export const TOAST_WINDOW_WIDTH = 380;
export const TOAST_PADDING = 8;
export const TOAST_GAP = 8;
export const TOAST_EDGE_MARGIN = 20;
export const TOAST_EXIT_MS = 180;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Physical pixels, as `get_monitor_work_area` answers. */
export type WorkArea = Rect;

/** The window's logical height for `count` cards (leaving ones included). */
export function toastWindowHeight(count: number, cardHeight: number): number {
  return TOAST_PADDING + count * cardHeight + Math.max(0, count - 1) * TOAST_GAP + TOAST_PADDING;
}

/**
 * The window's logical top-left corner on a work area given in physical pixels. An empty work
 * area (some desktops report one for a monitor without panels) counts as the monitor itself.
 */
export function toastWindowPosition(options: {
  workArea: Rect;
  monitor: Rect;
  scaleFactor: number;
  placement: ToastPlacement;
  windowHeight: number;
  bottomOffset: number;
}): { x: number; y: number } {
  const area = options.workArea.width > 0 && options.workArea.height > 0 ? options.workArea : options.monitor;
  const scale = options.scaleFactor > 0 && Number.isFinite(options.scaleFactor) ? options.scaleFactor : 1;
  const left = area.x / scale;
  const top = area.y / scale;
  const width = area.width / scale;
  const height = area.height / scale;
  const { placement } = options;
  const x = placement.endsWith("left")
    ? left + TOAST_EDGE_MARGIN
    : placement.endsWith("center")
      ? left + (width - TOAST_WINDOW_WIDTH) / 2
      : left + width - TOAST_WINDOW_WIDTH - TOAST_EDGE_MARGIN;
  // A stack taller than the work area (or lifted by a large offset) still starts inside it: the
  // newest card, drawn first, stays on screen and the oldest run off the bottom.
  const y = placement.startsWith("top")
    ? top + TOAST_EDGE_MARGIN
    : Math.max(top, top + height - options.windowHeight - TOAST_EDGE_MARGIN - options.bottomOffset);
  return { x, y };
}

export function monitorRect(m: Monitor): Rect {
  return { x: m.position.x, y: m.position.y, width: m.size.width, height: m.size.height };
}

/** What the layout run needs of the shell; tests and the program each provide one. */
export interface ToastBridge {
  setSize(width: number, height: number): Promise<void>;
  setPosition(x: number, y: number): Promise<void>;
  show(): Promise<void>;
  dismiss(): Promise<void>;
  availableMonitors(): Promise<Monitor[]>;
  currentMonitor(): Promise<Monitor | null>;
  primaryMonitor(): Promise<Monitor | null>;
  workArea(anchorX: number, anchorY: number): Promise<WorkArea>;
}

export function shellToastBridge(): ToastBridge {
  const win = getCurrentWindow();
  return {
    setSize: (width, height) => win.setSize(new LogicalSize(width, height)),
    setPosition: (x, y) => win.setPosition(new LogicalPosition(x, y)),
    show: () => win.show(),
    dismiss: async () => {
      await invoke("dismiss_toast");
    },
    availableMonitors,
    currentMonitor,
    primaryMonitor,
    workArea: (anchorX, anchorY) => invoke<WorkArea>("get_monitor_work_area", { anchorX, anchorY }),
  };
}

/** The monitor to place on: the preferred one by name or "x,y", else the window's own, else the primary. */
export async function findToastMonitor(
  bridge: ToastBridge,
  preferred: string | undefined | null,
): Promise<Monitor | null> {
  if (preferred && preferred !== "auto") {
    try {
      const monitors = await bridge.availableMonitors();
      const found =
        monitors.find((m) => m.name === preferred) ??
        monitors.find((m) => `${m.position.x},${m.position.y}` === preferred);
      if (found) return found;
      logWarn("toast", "preferred monitor not found; falling back to active", preferred);
    } catch (error) {
      logWarn("toast", "availableMonitors failed:", error);
    }
  }
  return (await bridge.currentMonitor()) ?? (await bridge.primaryMonitor());
}

/** What one layout run works from, taken when the run was asked for. */
export interface LayoutInput {
  count: number;
  cardHeight: number;
  placement: ToastPlacement;
  bottomOffset: number;
  preferredMonitor: string | undefined;
}

/**
 * One layout run. `stale` turns true once a newer run has been asked for; every await is
 * followed by a check, so an abandoned run changes nothing more, and above all never shows the
 * window after a newer run may have hidden it.
 */
export async function runToastLayout(bridge: ToastBridge, input: LayoutInput, stale: () => boolean): Promise<void> {
  if (input.count === 0) {
    await bridge.dismiss().catch((error: unknown) => logWarn("toast", "dismiss_toast failed:", error));
    return;
  }
  const height = toastWindowHeight(input.count, input.cardHeight);
  await bridge
    .setSize(TOAST_WINDOW_WIDTH, height)
    .catch((error: unknown) => logWarn("toast", "setSize failed:", error));
  if (stale()) return;
  try {
    const monitor = await findToastMonitor(bridge, input.preferredMonitor);
    if (stale()) return;
    if (monitor) {
      const extent = monitorRect(monitor);
      const anchorX = Math.round(extent.x + extent.width / 2);
      const anchorY = Math.round(extent.y + extent.height / 2);
      let workArea: Rect;
      try {
        workArea = await bridge.workArea(anchorX, anchorY);
      } catch (error) {
        logWarn("toast", "get_monitor_work_area failed; falling back to full extent", error);
        workArea = extent;
      }
      if (stale()) return;
      const { x, y } = toastWindowPosition({
        workArea,
        monitor: extent,
        scaleFactor: monitor.scaleFactor,
        placement: input.placement,
        windowHeight: height,
        bottomOffset: input.bottomOffset,
      });
      await bridge.setPosition(x, y);
      if (stale()) return;
    } else {
      logWarn("toast", "no monitor available for positioning");
    }
  } catch (error) {
    logWarn("toast", "setPosition failed:", error);
  }
  if (stale()) return;
  await bridge.show().catch((error: unknown) => logWarn("toast", "show failed:", error));
}

/**
 * Runs jobs one at a time: a request during a run marks it stale and the newest input runs next,
 * so the end state is that of one run on the last input, however many requests came.
 */
export class SerialRunner<T> {
  #generation = 0;
  #running: Promise<void> | null = null;
  #latest: T | undefined;
  #disposed = false;
  readonly #job: (input: T, stale: () => boolean) => Promise<void>;

  constructor(job: (input: T, stale: () => boolean) => Promise<void>) {
    this.#job = job;
  }

  request(input: T): void {
    if (this.#disposed) return;
    this.#latest = input;
    this.#generation++;
    this.#running ??= this.#drain();
  }

  /** Settles once no run is under way or waiting. */
  idle(): Promise<void> {
    return this.#running ?? Promise.resolve();
  }

  /** Abandons the current run; nothing runs afterwards. */
  dispose(): void {
    this.#disposed = true;
    this.#generation++;
  }

  async #drain(): Promise<void> {
    try {
      let done = -1;
      while (!this.#disposed && done !== this.#generation) {
        const generation = this.#generation;
        done = generation;
        try {
          await this.#job(this.#latest as T, () => this.#disposed || generation !== this.#generation);
        } catch (error) {
          logWarn("toast", "layout run failed:", error);
        }
      }
    } finally {
      this.#running = null;
    }
  }
}

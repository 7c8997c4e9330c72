// Test helper: the shell as the toast window's layout run sees it, with a window whose state
// follows the calls, monitors to choose from, and replies that can be held back.
import { PhysicalPosition, PhysicalSize, type Monitor } from "../../shell/window";
import type { ToastBridge, WorkArea } from "../layout";

export function monitor(
  name: string | null,
  x: number,
  y: number,
  width: number,
  height: number,
  scaleFactor = 1,
  workArea?: WorkArea,
): Monitor {
  const area = workArea ?? { x, y, width, height };
  return {
    name,
    position: new PhysicalPosition(x, y),
    size: new PhysicalSize(width, height),
    scaleFactor,
    workArea: { position: new PhysicalPosition(area.x, area.y), size: new PhysicalSize(area.width, area.height) },
  };
}

export type BridgeCall =
  | ["setSize", number, number]
  | ["setPosition", number, number]
  | ["show"]
  | ["dismiss"]
  | ["availableMonitors"]
  | ["currentMonitor"]
  | ["primaryMonitor"]
  | ["workArea", number, number];

type Step = BridgeCall[0];

export class FakeBridge implements ToastBridge {
  readonly calls: BridgeCall[] = [];
  /** The window as the calls left it, in the order the native side would apply them. */
  readonly window = { visible: false, width: 0, height: 0, x: 0, y: 0 };
  monitors: Monitor[] = [monitor("screen", 0, 0, 1920, 1080, 1, { x: 0, y: 0, width: 1920, height: 1040 })];
  current: Monitor | null | "fail" = null;
  primary: Monitor | null = null;
  /** Answers work-area queries; a throw is a failed query. */
  workAreaOf: (x: number, y: number) => WorkArea = (x, y) => {
    const m = this.monitors.find(
      (m) =>
        x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y && y < m.position.y + m.size.height,
    );
    if (!m) throw "MonitorFromPoint returned null";
    return {
      x: m.workArea.position.x,
      y: m.workArea.position.y,
      width: m.workArea.size.width,
      height: m.workArea.size.height,
    };
  };
  /** Delay of every reply in milliseconds (timers, so fake clocks drive it). */
  latencyMs = 0;
  readonly failing = new Set<Step>();
  #held: Step | null = null;
  #releases: (() => void)[] = [];

  constructor() {
    this.current = this.monitors[0];
  }

  /** Holds every reply to `step` until `release()`. */
  hold(step: Step): void {
    this.#held = step;
  }

  release(): void {
    this.#held = null;
    for (const r of this.#releases.splice(0)) r();
  }

  count(step: Step): number {
    return this.calls.filter((c) => c[0] === step).length;
  }

  async #reply<T>(call: BridgeCall, apply: () => T): Promise<T> {
    this.calls.push(call);
    if (this.#held === call[0]) await new Promise<void>((r) => this.#releases.push(r));
    else if (this.latencyMs > 0) await new Promise((r) => setTimeout(r, this.latencyMs));
    else await Promise.resolve();
    if (this.failing.has(call[0])) throw `${call[0]} failed`;
    return apply();
  }

  setSize(width: number, height: number) {
    return this.#reply(["setSize", width, height], () => {
      Object.assign(this.window, { width, height });
    });
  }
  setPosition(x: number, y: number) {
    return this.#reply(["setPosition", x, y], () => {
      Object.assign(this.window, { x, y });
    });
  }
  show() {
    return this.#reply(["show"], () => {
      this.window.visible = true;
    });
  }
  dismiss() {
    return this.#reply(["dismiss"], () => {
      this.window.visible = false;
    });
  }
  availableMonitors() {
    return this.#reply(["availableMonitors"], () => this.monitors);
  }
  currentMonitor() {
    return this.#reply(["currentMonitor"], () => {
      if (this.current === "fail") throw "current_monitor failed";
      return this.current;
    });
  }
  primaryMonitor() {
    return this.#reply(["primaryMonitor"], () => this.primary);
  }
  workArea(anchorX: number, anchorY: number) {
    return this.#reply(["workArea", anchorX, anchorY], () => this.workAreaOf(anchorX, anchorY));
  }
}

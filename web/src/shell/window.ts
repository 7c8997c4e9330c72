// The program's windows by label, and the monitors.
import { windowKindFromHash } from "../windowKind";
import { listen, type UnlistenFn } from "./event";
import { invoke, type InvokeArgs } from "./ipc";

export type Theme = "light" | "dark";

export class LogicalSize {
  readonly type = "Logical";
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  toPhysical(scaleFactor: number): PhysicalSize {
    return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
  }
}

export class PhysicalSize {
  readonly type = "Physical";
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  toLogical(scaleFactor: number): LogicalSize {
    return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
  }
}

export class LogicalPosition {
  readonly type = "Logical";
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
  toPhysical(scaleFactor: number): PhysicalPosition {
    return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
  }
}

export class PhysicalPosition {
  readonly type = "Physical";
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
  toLogical(scaleFactor: number): LogicalPosition {
    return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
  }
}

/** A monitor; positions and sizes in physical pixels. */
export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

interface WireRect {
  position: { x: number; y: number };
  size: { width: number; height: number };
}

interface WireMonitor extends WireRect {
  name: string | null;
  scaleFactor: number;
  workArea: WireRect;
}

function toMonitor(m: WireMonitor): Monitor {
  const rect = (r: WireRect) => ({
    position: new PhysicalPosition(r.position.x, r.position.y),
    size: new PhysicalSize(r.size.width, r.size.height),
  });
  return { name: m.name ?? null, ...rect(m), scaleFactor: m.scaleFactor, workArea: rect(m.workArea) };
}

function toMonitorOrNull(m: WireMonitor | null): Monitor | null {
  return m ? toMonitor(m) : null;
}

const FOCUS_CHANGED = "window:focus-changed";
const THEME_CHANGED = "window:theme-changed";

export class Window {
  readonly label: string;
  // The native side acts on the caller's own window when no label is sent; the current window
  // relies on that rather than on the label it believes it has.
  readonly #current: boolean;

  constructor(label: string, options: { current?: boolean } = {}) {
    this.label = label;
    this.#current = options.current ?? false;
  }

  #call<T>(command: string, args: InvokeArgs = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, this.#current ? args : { label: this.label, ...args });
  }

  async show(): Promise<void> {
    await this.#call("show");
  }

  async hide(): Promise<void> {
    await this.#call("hide");
  }

  async setSize(size: LogicalSize | PhysicalSize): Promise<void> {
    await this.#call("set_size", { value: { [size.type]: { width: size.width, height: size.height } } });
  }

  async setPosition(position: LogicalPosition | PhysicalPosition): Promise<void> {
    await this.#call("set_position", { value: { [position.type]: { x: position.x, y: position.y } } });
  }

  async setAlwaysOnTop(alwaysOnTop: boolean): Promise<void> {
    await this.#call("set_always_on_top", { value: alwaysOnTop });
  }

  isFocused(): Promise<boolean> {
    return this.#call("is_focused");
  }

  isVisible(): Promise<boolean> {
    return this.#call("is_visible");
  }

  /** The desktop's colour scheme for this window; null when unknown. */
  theme(): Promise<Theme | null> {
    return this.#call("theme");
  }

  scaleFactor(): Promise<number> {
    return this.#call("scale_factor");
  }

  /** The monitor the window lies on; null when there is none. */
  async currentMonitor(): Promise<Monitor | null> {
    return toMonitorOrNull(await this.#call<WireMonitor | null>("current_monitor"));
  }

  onFocusChanged(handler: (focused: boolean) => unknown): Promise<UnlistenFn> {
    return this.#listenOwn<boolean>(FOCUS_CHANGED, handler);
  }

  onThemeChanged(handler: (theme: Theme) => unknown): Promise<UnlistenFn> {
    return this.#listenOwn<Theme>(THEME_CHANGED, handler);
  }

  // The native side sends a window's changes to that window's page only.
  async #listenOwn<T>(event: string, handler: (payload: T) => unknown): Promise<UnlistenFn> {
    if (!this.#current) throw `window events reach only the window's own page: ${this.label}`;
    return listen<T>(event, (e) => handler(e.payload));
  }
}

/** The label this page's window has: the toast window loads the pages at #/toast. */
function currentLabel(): string {
  return windowKindFromHash(globalThis.location?.hash ?? "");
}

/** The window this page runs in. */
export function getCurrentWindow(): Window {
  return new Window(currentLabel(), { current: true });
}

export async function availableMonitors(): Promise<Monitor[]> {
  return (await invoke<WireMonitor[]>("plugin:window|available_monitors")).map(toMonitor);
}

/** The monitor the current window lies on; null when there is none. */
export function currentMonitor(): Promise<Monitor | null> {
  return getCurrentWindow().currentMonitor();
}

export async function primaryMonitor(): Promise<Monitor | null> {
  return toMonitorOrNull(await invoke<WireMonitor | null>("plugin:window|primary_monitor"));
}

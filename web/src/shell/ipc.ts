// Typed access to the native half of the binding, which src/shell/scripts/ipc.js injects as
// `window.__nimbrelIpc` (wire shapes: src/shell/PROTOCOL.md). The other files of this folder go
// through here; nothing else in the pages touches the native side.
//
// Rejections: every call made through this module rejects with a plain `string`, the native error
// text exactly as the native side wrote it ("http 401 Unauthorized", "Command X not allowed by
// ACL"). The native promise may reject with a string or with an Error carrying that text; both
// are turned into the bare text, so callers can show, log or match it without unwrapping. The
// binding's own refusals (a bad event name, no native side) are plain texts too. Only an aborted
// `fetch` rejects differently, with the signal's reason, as a standard fetch does.

/** What the native side injects into every page at document start. */
export interface NativeIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  ready(): Promise<unknown>;
  channel(fn: (message: unknown) => void): number;
  closeChannel(id: number): unknown;
  deliver(batch: string): void;
}

declare global {
  interface Window {
    readonly __nimbrelIpc?: NativeIpc;
  }
}

export type InvokeArgs = Record<string, unknown>;

/** The rejection text when the page does not run inside the program (a plain browser). */
export const NO_NATIVE_SHELL = "the native shell is not available";

function native(): NativeIpc {
  const ipc = globalThis.window?.__nimbrelIpc;
  if (!ipc) throw NO_NATIVE_SHELL;
  return ipc;
}

export function hasNativeShell(): boolean {
  return globalThis.window?.__nimbrelIpc !== undefined;
}

/** The text of a rejection: a string as it is, an Error's message, anything else as text. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  // An Error from another realm fails instanceof but still carries its message.
  if (typeof reason === "object" && reason !== null && "message" in reason && typeof reason.message === "string") {
    return reason.message;
  }
  return String(reason);
}

/** Calls a native command; resolves with its JSON reply, rejects with its error text. */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  try {
    return (await native().invoke(cmd, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Tells the native side that this page's listeners are registered; queued events go out then. */
export async function ready(): Promise<void> {
  try {
    await native().ready();
  } catch (reason) {
    throw errorText(reason);
  }
}

/** A callback the native side can send messages to, by its number. */
export interface Channel {
  readonly id: number;
  close(): void;
}

// The native side hands a whole batch to one loop: a handler that throws must not cost the
// messages after it, so failures are logged here and go no further.
function guarded(fn: (message: unknown) => unknown): (message: unknown) => void {
  const report = (error: unknown) => console.error("[shell] channel handler failed:", error);
  return (message) => {
    try {
      const result = fn(message);
      if (result instanceof Promise) result.catch(report);
    } catch (error) {
      report(error);
    }
  };
}

/** Opens a channel; throws NO_NATIVE_SHELL outside the program. */
export function openChannel(fn: (message: unknown) => unknown): Channel {
  const ipc = native();
  const id = ipc.channel(guarded(fn));
  let open = true;
  return {
    id,
    close() {
      if (!open) return;
      open = false;
      ipc.closeChannel(id);
    },
  };
}

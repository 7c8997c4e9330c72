// The program's own commands (quit_app, show_toast, get_monitor_work_area, ...). Facility
// commands go through their own modules of this folder.
import { invoke as invokeNative, type InvokeArgs } from "./ipc";

export type { InvokeArgs };

/** Resolves with the command's JSON reply; rejects with the native error text (a string). */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return invokeNative<T>(cmd, args);
}

import type { ToastPayload } from "./payload";
import { clampMaxStack, normalizeOverflowMode } from "./placement";

/** Cards shown (newest first) and payloads waiting (oldest first); an id at most once in both. */
export interface ToastStack {
  stack: readonly ToastPayload[];
  queue: readonly ToastPayload[];
}

export interface ToastStackOptions {
  maxStack: unknown;
  overflowMode: unknown;
}

export const emptyToastStack: ToastStack = Object.freeze({ stack: [], queue: [] });

const without = (list: readonly ToastPayload[], id: number) => list.filter((p) => p.id !== id);

export function addToast(state: ToastStack, payload: ToastPayload, options: ToastStackOptions): ToastStack {
  const n = clampMaxStack(options.maxStack);
  const stack = without(state.stack, payload.id);
  const queue = without(state.queue, payload.id);
  if (normalizeOverflowMode(options.overflowMode) === "queue" && stack.length >= n) {
    return { stack, queue: [...queue, payload] };
  }
  // Displaced cards are dropped, not queued. The queue has no bound: it only grows in queue mode,
  // where every card it holds is shown in turn.
  return { stack: [payload, ...stack].slice(0, n), queue };
}

export function promoteQueued(state: ToastStack, options: ToastStackOptions): ToastStack {
  if (normalizeOverflowMode(options.overflowMode) !== "queue") return state;
  const n = clampMaxStack(options.maxStack);
  if (state.queue.length === 0 || state.stack.length >= n) return state;
  const room = n - state.stack.length;
  return {
    stack: [...state.queue.slice(0, room), ...state.stack].slice(0, n),
    queue: state.queue.slice(room),
  };
}

export function removeToast(state: ToastStack, id: number): ToastStack {
  const stack = without(state.stack, id);
  const queue = without(state.queue, id);
  if (stack.length === state.stack.length && queue.length === state.queue.length) return state;
  return { stack, queue };
}

export function trimStack(state: ToastStack, maximum: unknown): ToastStack {
  const n = clampMaxStack(maximum);
  if (state.stack.length <= n) return state;
  return { stack: state.stack.slice(0, n), queue: state.queue };
}

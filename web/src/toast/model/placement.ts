import { clamp, isFiniteNumber, roundHalfUp } from "./numbers";

export type ToastPlacement = "top-left" | "top-center" | "top-right" | "bottom-left" | "bottom-center" | "bottom-right";

export const toastPlacements: readonly { id: ToastPlacement; label: string }[] = [
  { id: "top-left", label: "Top left" },
  { id: "top-center", label: "Top center" },
  { id: "top-right", label: "Top right" },
  { id: "bottom-left", label: "Bottom left" },
  { id: "bottom-center", label: "Bottom center" },
  { id: "bottom-right", label: "Bottom right" },
];

export const DEFAULT_TOAST_PLACEMENT: ToastPlacement = "bottom-right";

export function normalizePlacement(value: unknown): ToastPlacement {
  return toastPlacements.find((p) => p.id === value)?.id ?? DEFAULT_TOAST_PLACEMENT;
}

export type ToastDismissMode = "priority" | "custom";
export type ToastOverflowMode = "displace" | "queue";

/** Anything but exactly "custom" is the priority mode. */
export function normalizeDismissMode(value: unknown): ToastDismissMode {
  return value === "custom" ? "custom" : "priority";
}

/** Anything but exactly "queue" displaces. */
export function normalizeOverflowMode(value: unknown): ToastOverflowMode {
  return value === "queue" ? "queue" : "displace";
}

export const MIN_BOTTOM_OFFSET = -200;
export const MAX_BOTTOM_OFFSET = 500;

/** The extra bottom clearance as the toast window uses it: a finite number clamped, else 0. */
export function normalizeBottomOffset(value: unknown): number {
  return isFiniteNumber(value) ? clamp(value, MIN_BOTTOM_OFFSET, MAX_BOTTOM_OFFSET) : 0;
}

/** The offset as stored when set in the settings window: whole pixels, clamped. */
export function clampBottomOffset(value: unknown): number {
  return isFiniteNumber(value) ? normalizeBottomOffset(roundHalfUp(value)) : 0;
}

export const DEFAULT_DISMISS_SECONDS = 6;
export const DEFAULT_MAX_STACK = 3;

export function clampDismissSeconds(value: unknown): number {
  return isFiniteNumber(value) ? clamp(roundHalfUp(value), 2, 60) : DEFAULT_DISMISS_SECONDS;
}

export function clampMaxStack(value: unknown): number {
  return isFiniteNumber(value) ? clamp(roundHalfUp(value), 1, 8) : DEFAULT_MAX_STACK;
}

/** Display time of one card in milliseconds. */
export function toastDurationMs(priority: number, options: { mode?: unknown; customSeconds?: unknown }): number {
  if (normalizeDismissMode(options.mode) === "custom") return clampDismissSeconds(options.customSeconds) * 1000;
  // Bands of their own, not the feed's priority tiers.
  if (priority >= 8) return 12_000;
  if (priority >= 6) return 8_000;
  if (priority >= 3) return 6_000;
  return 4_000;
}

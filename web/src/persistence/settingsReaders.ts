// Reading each settings key with its fallback. Stored values are checked here, where they are
// used: a hand-edited or older file may hold anything, and a reader never passes on a value of
// the wrong type or out of its range.
import { isRecord } from "../gotify/model";
import type {
  NotificationSound,
  QuietHours,
  Settings,
  SettingsTab,
  SoundMode,
  SoundPreset,
  ThemePreference,
  ToastDismissMode,
  ToastOverflowMode,
  ToastPlacement,
  ToastStyle,
} from "./settings";

type Stored = Partial<Record<keyof Settings, unknown>>;

export const toastPlacementIds: readonly ToastPlacement[] = [
  "top-left",
  "top-center",
  "top-right",
  "bottom-left",
  "bottom-center",
  "bottom-right",
];
export const settingsTabIds: readonly SettingsTab[] = ["connection", "alerts", "popup", "appearance", "data", "about"];
export const soundModes: readonly SoundMode[] = ["all", "high-and-critical", "critical-only"];
export const soundPresets: readonly SoundPreset[] = ["soft", "chime", "alert"];

export const defaultNotificationSound: Readonly<NotificationSound> = Object.freeze({
  enabled: false,
  volume: 45,
  mode: "all",
  preset: "chime",
});

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** Rounded to the nearest integer (halves upwards) and clamped; `fallback` when not a finite number. */
export function roundedInRange(value: unknown, min: number, max: number, fallback: number): number {
  return isFiniteNumber(value) ? Math.min(max, Math.max(min, Math.floor(value + 0.5))) : fallback;
}

export const clampMaxStack = (value: unknown): number => roundedInRange(value, 1, 8, 3);
export const clampDismissSeconds = (value: unknown): number => roundedInRange(value, 2, 60, 6);
export const clampBottomOffset = (value: unknown): number => roundedInRange(value, -200, 500, 0);

export const readNotificationsPaused = (s: Stored): boolean => s.notificationsPaused === true;

/** The snooze's end, or null when none is stored. */
export const readSnoozedUntil = (s: Stored): number | null =>
  isFiniteNumber(s.notificationsSnoozedUntil) ? s.notificationsSnoozedUntil : null;

/** The stored quiet hours when they have the record's shape; the times are checked where they are evaluated. */
export function readQuietHours(s: Stored): QuietHours | null {
  const q = s.quietHours;
  if (!isRecord(q) || typeof q.enabled !== "boolean" || typeof q.start !== "string" || typeof q.end !== "string")
    return null;
  return { enabled: q.enabled, start: q.start, end: q.end };
}

export const readThemePreference = (s: Stored): ThemePreference =>
  oneOf(s.themePreference, ["light", "dark", "system"], "system");

export const readUseNativeNotifications = (s: Stored): boolean => s.useNativeNotifications === true;

export const readToastMonitor = (s: Stored): string =>
  typeof s.toastMonitor === "string" && s.toastMonitor !== "" ? s.toastMonitor : "auto";

export const readToastPlacement = (s: Stored): ToastPlacement =>
  oneOf(s.toastPlacement, toastPlacementIds, "bottom-right");

export const readToastBottomOffset = (s: Stored): number => clampBottomOffset(s.toastBottomOffset);

export const readToastMaxStack = (s: Stored): number => clampMaxStack(s.toastMaxStack);

export const readToastOverflowMode = (s: Stored): ToastOverflowMode =>
  oneOf(s.toastOverflowMode, ["displace", "queue"], "displace");

export const readToastDismissMode = (s: Stored): ToastDismissMode =>
  oneOf(s.toastDismissMode, ["priority", "custom"], "priority");

export const readToastDismissSeconds = (s: Stored): number => clampDismissSeconds(s.toastDismissSeconds);

/** The stored style keys whose values are numbers or booleans; the toast's defaults fill the rest. */
export function readToastStyle(s: Stored): ToastStyle {
  if (!isRecord(s.toastStyle)) return {};
  const style: ToastStyle = {};
  for (const [key, value] of Object.entries(s.toastStyle)) {
    if (isFiniteNumber(value) || typeof value === "boolean") style[key] = value;
  }
  return style;
}

/**
 * A key of the mutes map as the map writes it: an application id in its one spelling. "007" or
 * "-0" would read as application 7 or 0 where a lookup of that application never finds them.
 */
export function isAppIdKey(key: string): boolean {
  const id = Number(key);
  return Number.isSafeInteger(id) && String(id) === key;
}

/** The mutes whose key is an application id and whose expiry is a number; others are left out. */
export function readAppMutes(s: Stored): Record<string, number> {
  if (!isRecord(s.appMutes)) return {};
  const mutes: Record<string, number> = {};
  for (const [key, expiry] of Object.entries(s.appMutes)) {
    if (isAppIdKey(key) && isFiniteNumber(expiry)) mutes[key] = expiry;
  }
  return mutes;
}

export const readLastSettingsTab = (s: Stored): SettingsTab => oneOf(s.lastSettingsTab, settingsTabIds, "connection");

/** A complete sound record: each field as stored when valid, else its default; volume rounded to 0..100. */
export function normalizeNotificationSound(value: unknown): NotificationSound {
  const v = isRecord(value) ? value : {};
  return {
    enabled: typeof v.enabled === "boolean" ? v.enabled : defaultNotificationSound.enabled,
    volume: roundedInRange(v.volume, 0, 100, defaultNotificationSound.volume),
    mode: oneOf(v.mode, soundModes, defaultNotificationSound.mode),
    preset: oneOf(v.preset, soundPresets, defaultNotificationSound.preset),
  };
}

export const readNotificationSound = (s: Stored): NotificationSound => normalizeNotificationSound(s.notificationSound);

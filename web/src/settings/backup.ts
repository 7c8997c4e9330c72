// The settings backup file: what an export writes, what an import accepts, and how an import is
// merged into the current settings. A backup never holds the client token.
import { isRecord } from "../gotify/model";
import { normalizeGotifyUrl } from "../gotify/url";
import {
  normalizeNotificationSound,
  settingsStoreDefaults,
  settingsTabIds,
  soundModes,
  soundPresets,
  toastPlacementIds,
  type Settings,
} from "../persistence";
import { toastStyleFields } from "../toast/model";

export const backupFormat = "Nimbrel-settings-backup";
export const backupVersion = 1;
export const maxBackupBytes = 1_000_000;

export interface SettingsBackup {
  format: typeof backupFormat;
  version: typeof backupVersion;
  exportedAt: string;
  /** The checked settings, never with `clientToken`. */
  settings: Partial<Settings>;
}

export const backupErrorTexts = {
  tooLarge: (bytes: number) => `Backup file is too large (${bytes} bytes; max ${maxBackupBytes}).`,
  notJson: "Backup file is not valid JSON.",
  notRecord: "Backup file is not a settings backup.",
  wrongFormat: "Backup file is not a Nimbrel settings backup.",
  wrongVersion: "Backup version is not supported.",
  noSettings: "Backup file does not contain settings.",
} as const;

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));
const oneOf =
  <T extends string>(allowed: readonly T[]) =>
  (value: unknown): value is T =>
    allowed.includes(value as T);

function isHttpUrl(value: unknown): value is string {
  if (typeof value !== "string") return false;
  try {
    const url = new URL(value.trim());
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

function sanitizeStyle(value: Record<string, unknown>): Record<string, number | boolean> {
  const style: Record<string, number | boolean> = {};
  for (const field of toastStyleFields) {
    const v = value[field.key];
    if (typeof v === "boolean") style[field.key] = v;
    else if (isFiniteNumber(v)) style[field.key] = clamp(v, field.min, field.max);
  }
  return style;
}

function sanitizeMutes(value: Record<string, unknown>): Record<string, number> | undefined {
  const mutes: Record<string, number> = {};
  let any = false;
  for (const [key, expiry] of Object.entries(value)) {
    if (isFiniteNumber(expiry)) {
      mutes[key] = expiry;
      any = true;
    }
  }
  return any ? mutes : undefined;
}

function sanitizeSound(value: Record<string, unknown>) {
  const enabled = typeof value.enabled === "boolean" ? value.enabled : undefined;
  const volume = isFiniteNumber(value.volume) ? value.volume : undefined;
  const mode = oneOf(soundModes)(value.mode) ? value.mode : undefined;
  const preset = oneOf(soundPresets)(value.preset) ? value.preset : undefined;
  if (enabled === undefined && volume === undefined && mode === undefined && preset === undefined) return undefined;
  return normalizeNotificationSound({
    enabled: enabled ?? false,
    volume: volume ?? 45,
    mode: mode ?? "all",
    preset: preset ?? "chime",
  });
}

type Rule = (value: unknown) => unknown;

// Each key with the value it may carry (undefined: left out), in the order a backup writes them.
const rules: ReadonlyArray<readonly [keyof Settings, Rule]> = [
  ["gotifyUrl", (v) => (isHttpUrl(v) ? v : undefined)],
  ["notificationsPaused", (v) => (typeof v === "boolean" ? v : undefined)],
  ["notificationsSnoozedUntil", (v) => (isFiniteNumber(v) ? v : undefined)],
  [
    "quietHours",
    (v) =>
      isRecord(v) &&
      typeof v.enabled === "boolean" &&
      typeof v.start === "string" &&
      v.start !== "" &&
      typeof v.end === "string" &&
      v.end !== ""
        ? { enabled: v.enabled, start: v.start, end: v.end }
        : undefined,
  ],
  ["themePreference", (v) => (oneOf(["light", "dark", "system"])(v) ? v : undefined)],
  ["useNativeNotifications", (v) => (typeof v === "boolean" ? v : undefined)],
  ["toastMonitor", (v) => (typeof v === "string" ? v : undefined)],
  ["toastPlacement", (v) => (oneOf(toastPlacementIds)(v) ? v : undefined)],
  ["toastBottomOffset", (v) => (isFiniteNumber(v) ? clamp(v, -200, 500) : undefined)],
  ["toastMaxStack", (v) => (isFiniteNumber(v) ? clamp(v, 1, 8) : undefined)],
  ["toastOverflowMode", (v) => (oneOf(["displace", "queue"])(v) ? v : undefined)],
  ["toastDismissMode", (v) => (oneOf(["priority", "custom"])(v) ? v : undefined)],
  ["toastDismissSeconds", (v) => (isFiniteNumber(v) ? clamp(v, 1, 120) : undefined)],
  ["toastStyle", (v) => (isRecord(v) ? sanitizeStyle(v) : undefined)],
  ["appMutes", (v) => (isRecord(v) ? sanitizeMutes(v) : undefined)],
  ["lastSettingsTab", (v) => (oneOf(settingsTabIds)(v) ? v : undefined)],
  ["notificationSound", (v) => (isRecord(v) ? sanitizeSound(v) : undefined)],
];

/** Only the keys a backup may carry, with values that pass their checks, brought into range. */
export function sanitizeSettings(record: unknown): Partial<Settings> {
  const source = isRecord(record) ? record : {};
  const out: Record<string, unknown> = {};
  for (const [key, rule] of rules) {
    if (!Object.hasOwn(source, key)) continue;
    const value = rule(source[key]);
    if (value !== undefined) out[key] = value;
  }
  return out as Partial<Settings>;
}

/** The backup file's text for the current settings, without the client token. */
export function exportSettingsBackup(settings: Settings, now: Date = new Date()): string {
  const { clientToken: _token, ...rest } = settings;
  const backup: SettingsBackup = {
    format: backupFormat,
    version: backupVersion,
    exportedAt: now.toISOString(),
    settings: sanitizeSettings(rest),
  };
  return JSON.stringify(backup, null, 2) + "\n";
}

/** The checked backup in `text`; throws an Error with the text to show when it is not one. */
export function parseSettingsBackup(text: string, now: Date = new Date()): SettingsBackup {
  const bytes = new TextEncoder().encode(text).length;
  if (bytes > maxBackupBytes) throw new Error(backupErrorTexts.tooLarge(bytes));
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(backupErrorTexts.notJson);
  }
  if (!isRecord(value)) throw new Error(backupErrorTexts.notRecord);
  if (value.format !== backupFormat) throw new Error(backupErrorTexts.wrongFormat);
  if (value.version !== backupVersion) throw new Error(backupErrorTexts.wrongVersion);
  if (!isRecord(value.settings)) throw new Error(backupErrorTexts.noSettings);
  return {
    format: backupFormat,
    version: backupVersion,
    exportedAt: typeof value.exportedAt === "string" ? value.exportedAt : now.toISOString(),
    settings: sanitizeSettings(value.settings),
  };
}

// The server a URL names, for telling whether an import moves to another one.
function serverOf(url: string): string {
  try {
    return normalizeGotifyUrl(url);
  } catch {
    return url.trim();
  }
}

/**
 * The record an import stores: the defaults, the current settings, then the backup's. The current
 * token goes along only while the server stays the same: it is never sent to a server the backup
 * names instead, so then the record carries no token and the user is asked for one.
 */
export function mergeSettingsBackup(current: Settings, backup: SettingsBackup): Settings {
  const merged: Settings = { ...settingsStoreDefaults, ...current, ...backup.settings, clientToken: "" };
  const sameServer = serverOf(merged.gotifyUrl) === serverOf(current.gotifyUrl);
  merged.clientToken = sameServer ? current.clientToken : "";
  return merged;
}

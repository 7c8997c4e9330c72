// The settings record: its keys and types, the stored defaults, and what settings.json may hold of
// it (never the client token, never credentials in the URL).
import { isRecord } from "../gotify/model";

export type ThemePreference = "light" | "dark" | "system";
export type ToastPlacement = "top-left" | "top-center" | "top-right" | "bottom-left" | "bottom-center" | "bottom-right";
export type ToastOverflowMode = "displace" | "queue";
export type ToastDismissMode = "priority" | "custom";
export type SettingsTab = "connection" | "alerts" | "popup" | "appearance" | "data" | "about";
export type SoundMode = "all" | "high-and-critical" | "critical-only";
export type SoundPreset = "soft" | "chime" | "alert";

export interface QuietHours {
  enabled: boolean;
  /** Time of day, "H:MM" or "HH:MM". */
  start: string;
  end: string;
}

export interface NotificationSound {
  enabled: boolean;
  /** 0 to 100. */
  volume: number;
  mode: SoundMode;
  preset: SoundPreset;
}

/** Any subset of the toast card's style keys; a missing key reads as its default. */
export type ToastStyle = Record<string, number | boolean>;

/**
 * The settings record. Only the first three keys have stored defaults; every other key may be
 * absent, and stored values are checked where they are read (settingsReaders.ts). Keys the pages
 * do not know are kept as they are.
 */
export interface Settings {
  gotifyUrl: string;
  /** Never written to settings.json. */
  clientToken: string;
  notificationsPaused: boolean;
  /** Epoch milliseconds. */
  notificationsSnoozedUntil?: number;
  quietHours?: QuietHours;
  themePreference?: ThemePreference;
  useNativeNotifications?: boolean;
  /** A monitor id, or "auto". */
  toastMonitor?: string;
  toastPlacement?: ToastPlacement;
  toastBottomOffset?: number;
  toastMaxStack?: number;
  toastOverflowMode?: ToastOverflowMode;
  toastDismissMode?: ToastDismissMode;
  toastDismissSeconds?: number;
  toastStyle?: ToastStyle;
  /** Application id (decimal text) → mute expiry in epoch milliseconds. */
  appMutes?: Record<string, number>;
  lastSettingsTab?: SettingsTab;
  notificationSound?: NotificationSound;
}

export const settingsStoreDefaults: Readonly<Pick<Settings, "gotifyUrl" | "clientToken" | "notificationsPaused">> =
  Object.freeze({
    gotifyUrl: "",
    clientToken: "",
    notificationsPaused: false,
  });

/** A change: the keys given replace the stored ones; a key given as undefined is removed. */
export type SettingsChange = Partial<Settings>;

/** SettingsChange's counterpart for the file: keys as stored, of any type. */
export type StoredConfig = Record<string, unknown>;

/** True when the record names a server and a token (the token is not trimmed for this test). */
export function isConfigured(record: Pick<Settings, "gotifyUrl" | "clientToken">): boolean {
  return (
    typeof record.gotifyUrl === "string" &&
    record.gotifyUrl.trim() !== "" &&
    typeof record.clientToken === "string" &&
    record.clientToken !== ""
  );
}

/**
 * The URL without what must not be stored with it: user name, password and a `token` query
 * parameter (a pasted stream or API link may carry the client token). Other text unchanged.
 */
export function withoutUrlCredentials(text: string): string {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return text;
  }
  if (url.username === "" && url.password === "" && !url.searchParams.has("token")) return text;
  url.username = "";
  url.password = "";
  if (url.searchParams.has("token")) {
    url.searchParams.delete("token");
    // An emptied query leaves no lone "?".
    if (url.searchParams.size === 0) url.search = "";
  }
  return url.href;
}

/** The file's record as it should be: no token, no credentials in the URL. */
export function cleaned(stored: StoredConfig): StoredConfig {
  const { clientToken: _token, ...rest } = stored;
  if (typeof rest.gotifyUrl === "string") rest.gotifyUrl = withoutUrlCredentials(rest.gotifyUrl);
  return rest;
}

export function needsCleaning(stored: StoredConfig): boolean {
  return (
    "clientToken" in stored ||
    (typeof stored.gotifyUrl === "string" && withoutUrlCredentials(stored.gotifyUrl) !== stored.gotifyUrl)
  );
}

/** The stored record completed by the defaults; the three defaulted keys always of their type. */
export function complete(stored: StoredConfig, clientToken: string): Settings {
  const record = { ...settingsStoreDefaults, ...stored, clientToken } as Settings;
  if (typeof record.gotifyUrl !== "string") record.gotifyUrl = "";
  if (typeof record.notificationsPaused !== "boolean") record.notificationsPaused = false;
  return record;
}

/** The `config` key's value, or an empty record when the file holds none (or something else). */
export function asStoredConfig(value: unknown): StoredConfig {
  return isRecord(value) ? { ...value } : {};
}

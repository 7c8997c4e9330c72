// The user's settings: key `config` of settings.json, except the client token, which lives in the
// secret store. The main page owns the record; the toast page only reads it (without the token).
import { isRecord } from "../gotify/model";
import { windowKindFromHash } from "../windowKind";
import { clientTokenSecret, type SecretStore } from "./secrets";
import { shellStore, type KeyValueStore } from "./storeAccess";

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

export const settingsStoreDefaults: Readonly<Pick<Settings, "gotifyUrl" | "clientToken" | "notificationsPaused">> = Object.freeze({
  gotifyUrl: "",
  clientToken: "",
  notificationsPaused: false,
});

/** A change: the keys given replace the stored ones; a key given as undefined is removed. */
export type SettingsChange = Partial<Settings>;

export interface SettingsStore {
  loadSettings(): Promise<Settings>;
  /** Applied after every earlier change; a function computes the change from the record as stored then. */
  updateSettings(change: SettingsChange | ((current: Settings) => SettingsChange)): Promise<Settings>;
  /** The whole record: no stored key survives unless given (the backup import). */
  replaceSettings(record: SettingsChange): Promise<Settings>;
}

export interface SettingsStoreOptions {
  openStore?: () => Promise<KeyValueStore>;
  /** The token's store; null for a page that may not read it (the toast page), which only reads. */
  secrets?: SecretStore | null;
}

export const readOnlySettingsText = "Settings can only be changed from the main window.";

/** True when the record names a server and a token (the token is not trimmed for this test). */
export function isConfigured(record: Pick<Settings, "gotifyUrl" | "clientToken">): boolean {
  return (
    typeof record.gotifyUrl === "string" &&
    record.gotifyUrl.trim() !== "" &&
    typeof record.clientToken === "string" &&
    record.clientToken !== ""
  );
}

/** The URL with any user name and password left out; other text unchanged. */
export function withoutUrlCredentials(text: string): string {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return text;
  }
  if (url.username === "" && url.password === "") return text;
  url.username = "";
  url.password = "";
  return url.href;
}

// The file's record as it should be: no token, no credentials in the URL.
function cleaned(stored: Record<string, unknown>): Record<string, unknown> {
  const { clientToken: _token, ...rest } = stored;
  if (typeof rest.gotifyUrl === "string") rest.gotifyUrl = withoutUrlCredentials(rest.gotifyUrl);
  return rest;
}

function needsCleaning(stored: Record<string, unknown>): boolean {
  return "clientToken" in stored || (typeof stored.gotifyUrl === "string" && withoutUrlCredentials(stored.gotifyUrl) !== stored.gotifyUrl);
}

// The stored record completed by the defaults; the three defaulted keys always of their type.
function complete(stored: Record<string, unknown>, clientToken: string): Settings {
  const record = { ...settingsStoreDefaults, ...stored, clientToken } as Settings;
  if (typeof record.gotifyUrl !== "string") record.gotifyUrl = "";
  if (typeof record.notificationsPaused !== "boolean") record.notificationsPaused = false;
  return record;
}

export function createSettingsStore(options: SettingsStoreOptions = {}): SettingsStore {
  const openStore = options.openStore ?? shellStore("settings.json", { config: { gotifyUrl: "", notificationsPaused: false } });
  const secrets = options.secrets === undefined ? clientTokenSecret : options.secrets;
  // This page's copy of the stored token; only this page changes it.
  let knownToken: string | undefined;
  // Changes run one at a time, in call order; a failed one does not stop the next.
  let queue: Promise<unknown> = Promise.resolve();

  function enqueue<T>(operation: () => Promise<T>): Promise<T> {
    const result = queue.then(operation);
    queue = result.catch(() => undefined);
    return result;
  }

  async function storedConfig(store: KeyValueStore): Promise<Record<string, unknown>> {
    const value = await store.get("config");
    return isRecord(value) ? { ...value } : {};
  }

  async function token(): Promise<string> {
    if (knownToken === undefined) knownToken = (await secrets!.get()) ?? "";
    return knownToken;
  }

  async function setToken(value: string): Promise<void> {
    if (value === "") await secrets!.delete();
    else await secrets!.set(value);
    knownToken = value;
  }

  // The record as stored now, for the main page. A file that still holds a token (or a URL with
  // credentials) from an older version is put right first: token into the secret store, then the
  // file rewritten without it. A failure leaves the file as it was, so nothing is lost.
  async function current(store: KeyValueStore): Promise<Settings> {
    const stored = await storedConfig(store);
    if (!needsCleaning(stored)) return complete(stored, await token());
    const legacy = stored.clientToken;
    if (typeof legacy === "string" && legacy !== "") await setToken(legacy);
    const rest = cleaned(stored);
    await store.set("config", rest);
    await store.save();
    return complete(rest, await token());
  }

  async function write(store: KeyValueStore, before: Settings, next: Settings): Promise<Settings> {
    const clientToken = typeof next.clientToken === "string" ? next.clientToken : "";
    if (clientToken !== before.clientToken) await setToken(clientToken);
    const record = cleaned(next as unknown as Record<string, unknown>);
    await store.set("config", record);
    await store.save();
    return { ...(record as unknown as Settings), clientToken };
  }

  function change(build: (before: Settings) => Settings): Promise<Settings> {
    if (secrets === null) return Promise.reject(new Error(readOnlySettingsText));
    return enqueue(async () => {
      const store = await openStore();
      const before = await current(store);
      return write(store, before, build(before));
    });
  }

  return {
    async loadSettings() {
      if (secrets === null) {
        // Read only: the token stays out of this page, and a file in need of cleaning is left
        // to the main page.
        const stored = await storedConfig(await openStore());
        return complete(cleaned(stored), "");
      }
      return enqueue(async () => current(await openStore()));
    },

    updateSettings(update) {
      return change((before) => ({ ...before, ...(typeof update === "function" ? update(before) : update) }));
    },

    replaceSettings(record) {
      return change(() => ({ ...settingsStoreDefaults, ...record }));
    },
  };
}

// This page's store: the toast window is not granted the secret store.
const pageStore = createSettingsStore({
  secrets: windowKindFromHash(globalThis.location?.hash ?? "") === "toast" ? null : clientTokenSecret,
});

export const loadSettings = (): Promise<Settings> => pageStore.loadSettings();
export const updateSettings: SettingsStore["updateSettings"] = (update) => pageStore.updateSettings(update);
export const replaceSettings = (record: SettingsChange): Promise<Settings> => pageStore.replaceSettings(record);

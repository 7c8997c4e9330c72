// The user's settings: key `config` of settings.json, except the client token, which lives in the
// secret store. The main page owns the record; the toast page only reads it (without the token).
import { logWarn } from "../log";
import { windowKindFromHash } from "../windowKind";
import { clientTokenSecret, type SecretStore } from "./secrets";
import {
  asStoredConfig,
  cleaned,
  complete,
  settingsStoreDefaults,
  type Settings,
  type SettingsChange,
} from "./settingsRecord";
import { shellStore, type KeyValueStore } from "./storeAccess";
import { createTokenKeeper, migratedSettings, type TokenKeeper } from "./tokenMigration";
import { createWriteQueue } from "./writeQueue";

export * from "./settingsRecord";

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

// The new token and the new record land together or not at all: the token first, then the file;
// when the file cannot be written the old token is put back (and the file's value in memory, so
// a later save does not write the failed record after all).
async function write(store: KeyValueStore, token: TokenKeeper, before: Settings, next: Settings): Promise<Settings> {
  const clientToken = typeof next.clientToken === "string" ? next.clientToken : "";
  const tokenChanged = clientToken !== before.clientToken;
  if (tokenChanged) await token.set(clientToken);
  const record = cleaned(next as unknown as Record<string, unknown>);
  try {
    await store.set("config", record);
    await store.save();
  } catch (error) {
    await store.set("config", cleaned(before as unknown as Record<string, unknown>)).catch(() => undefined);
    if (tokenChanged) {
      await token.set(before.clientToken).catch((restoreError: unknown) => {
        logWarn("settings", "could not put the previous token back:", restoreError);
      });
    }
    throw error;
  }
  return { ...(record as unknown as Settings), clientToken };
}

export function createSettingsStore(options: SettingsStoreOptions = {}): SettingsStore {
  const openStore =
    options.openStore ?? shellStore("settings.json", { config: { gotifyUrl: "", notificationsPaused: false } });
  const secrets = options.secrets === undefined ? clientTokenSecret : options.secrets;
  const token = secrets === null ? null : createTokenKeeper(secrets);
  const enqueue = createWriteQueue();

  function change(build: (before: Settings) => Settings): Promise<Settings> {
    if (token === null) return Promise.reject(new Error(readOnlySettingsText));
    return enqueue(async () => {
      const store = await openStore();
      const before = await migratedSettings(store, token);
      return write(store, token, before, build(before));
    });
  }

  return {
    async loadSettings() {
      if (token === null) {
        // Read only: the token stays out of this page, and a file in need of cleaning is left
        // to the main page.
        const stored = asStoredConfig(await (await openStore()).get("config"));
        return complete(cleaned(stored), "");
      }
      return enqueue(async () => {
        // The secret store's answer comes over D-Bus: asked before the file is opened, not after.
        token.get().catch(() => undefined);
        return migratedSettings(await openStore(), token);
      });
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

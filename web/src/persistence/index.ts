export {
  createSettingsStore,
  isConfigured,
  loadSettings,
  readOnlySettingsText,
  replaceSettings,
  settingsStoreDefaults,
  updateSettings,
  withoutUrlCredentials,
  type NotificationSound,
  type QuietHours,
  type Settings,
  type SettingsChange,
  type SettingsStore,
  type SettingsStoreOptions,
  type SettingsTab,
  type SoundMode,
  type SoundPreset,
  type ThemePreference,
  type ToastDismissMode,
  type ToastOverflowMode,
  type ToastPlacement,
  type ToastStyle,
} from "./settings";
export * from "./settingsReaders";
export {
  createLocalStateStore,
  emptyLocalState,
  fromStoredLocalState,
  loadLocalState,
  resetLocalState,
  saveLocalState,
  toStoredLocalState,
  type LocalState,
  type LocalStateStore,
  type StoredLocalState,
} from "./localState";
export { clientTokenSecret, type SecretStore } from "./secrets";
export { openOnce, type KeyValueStore } from "./storeAccess";

// Every settings change the main window offers: stored first, then mirrored on the tray, then
// told to the toast window, each step awaited in that order. Each change is computed from the
// record as stored when its turn in the store's queue comes, so two quick changes never lose one.
import { isRecord } from "../gotify/model";
import { nextTimeOfDay, muteForeverExpiry, removeAppMute, setAppMute } from "../notify/pause";
import {
  clampBottomOffset,
  clampDismissSeconds,
  clampMaxStack,
  isConfigured,
  normalizeNotificationSound,
  readToastBottomOffset,
  readToastDismissMode,
  readToastDismissSeconds,
  readToastMaxStack,
  readToastMonitor,
  readToastOverflowMode,
  readToastPlacement,
  readToastStyle,
  readThemePreference,
  readUseNativeNotifications,
  type NotificationSound,
  type QuietHours,
  type Settings,
  type SettingsChange,
  type SettingsStore,
  type SettingsTab,
  type ThemePreference,
  type ToastDismissMode,
  type ToastOverflowMode,
  type ToastPlacement,
  type ToastStyle,
} from "../persistence";
import { exportSettingsBackup, mergeSettingsBackup, parseSettingsBackup } from "../settings/backup";

export const snoozeDurations = { "15m": 900_000, "1h": 3_600_000, "4h": 14_400_000 } as const;

export interface SettingsChangeDeps {
  store: Pick<SettingsStore, "updateSettings">;
  /** Sends a native command (the tray's labels and check mark). */
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  /** Sends an event to all windows. */
  emit: (event: string, payload: unknown) => Promise<void>;
  /** Takes each record a write returned as the controller's settings. */
  onStored: (settings: Settings) => void;
  /** The controller's current settings (the backup export). */
  getSettings: () => Settings;
  /** Sets the pause clock so the header's pause label is worked out again. */
  setPauseClock: (now: number) => void;
  closeSettings: () => void;
  /** Connects with the given record; resolves when the connect has finished. */
  connect: (settings: Settings) => Promise<void>;
  /** An import moved to another server and dropped the token: close the stream. */
  closeStream: () => void;
  /**
   * An import left a record that cannot connect: show it on the connection tab, which asks for
   * what is missing, with what the import did.
   */
  askForToken: (settings: Settings, result: SettingsImportResult) => void;
  now?: () => number;
}

export interface SettingsChanges {
  onTogglePause(): Promise<void>;
  onSnooze(durationMs: number): Promise<void>;
  onSnoozeUntilNineAm(): Promise<void>;
  onClearSnooze(): Promise<void>;
  onToggleSound(): Promise<void>;
  /** The fields given are merged over the sound as stored when the change is written. */
  onNotificationSoundChange(change: Partial<NotificationSound>): Promise<void>;
  onQuietHoursChange(quietHours: QuietHours): Promise<void>;
  onUseNativeNotificationsChange(value: boolean): Promise<void>;
  onToastMonitorChange(id: string): Promise<void>;
  onToastPlacementChange(placement: ToastPlacement): Promise<void>;
  onToastBottomOffsetChange(pixels: number): Promise<void>;
  onToastMaxStackChange(count: number): Promise<void>;
  onToastOverflowModeChange(mode: ToastOverflowMode): Promise<void>;
  /** A half not given stays as stored when the change is written. */
  onToastDismissChange(change: ToastDismissChange): Promise<void>;
  /** The keys given are merged over the style as stored when the change is written. */
  onToastStyleChange(change: ToastStyle): Promise<void>;
  onToastStyleReset(): Promise<void>;
  onThemeChange(theme: ThemePreference): Promise<void>;
  onLastSettingsTabChange(tab: SettingsTab): Promise<void>;
  onMuteApp(appId: number, durationMs: number): Promise<void>;
  onUnmuteApp(appId: number): Promise<void>;
  onSave(values: { gotifyUrl: string; clientToken: string }): Promise<void>;
  onExportSettingsBackup(): string;
  /** Resolves with whether a client token in place before the import is still there. */
  onImportSettingsBackup(text: string): Promise<SettingsImportResult>;
}

/** Either half of the dismiss timing; a mode of another name reads as "priority". */
export interface ToastDismissChange {
  mode?: ToastDismissMode | string;
  seconds?: number;
}

/** `tokenKept` is absent when there was no token to keep. */
export interface SettingsImportResult {
  tokenKept?: boolean;
}

/** The dismiss timing as stored and sent: "custom" or else "priority", seconds 2 to 60. */
export function dismissTiming(mode: unknown, seconds: unknown): { mode: ToastDismissMode; seconds: number } {
  return { mode: mode === "custom" ? "custom" : "priority", seconds: clampDismissSeconds(seconds) };
}

export function createSettingsChanges(deps: SettingsChangeDeps): SettingsChanges {
  const now = deps.now ?? Date.now;

  // Tray commands never report a failure to the page.
  const tray = (command: string, args: Record<string, unknown>) =>
    deps.invoke(command, args).then(
      () => undefined,
      () => undefined,
    );
  const pauseLabel = (paused: boolean) => tray("set_tray_pause_label", { paused });
  const soundLabel = (enabled: boolean) => tray("set_tray_sound_label", { enabled });
  const monitorMark = (id: string) => tray("set_tray_toast_monitor", { id });

  async function store(change: SettingsChange | ((current: Settings) => SettingsChange)): Promise<Settings> {
    const stored = await deps.store.updateSettings(change);
    deps.onStored(stored);
    return stored;
  }

  async function snoozeUntil(until: number | undefined) {
    await store({ notificationsSnoozedUntil: until });
    deps.setPauseClock(now());
  }

  return {
    async onTogglePause() {
      const stored = await store((current) => ({ notificationsPaused: current.notificationsPaused !== true }));
      await pauseLabel(stored.notificationsPaused === true);
    },
    onSnooze: (durationMs) => snoozeUntil(now() + durationMs),
    onSnoozeUntilNineAm: () => snoozeUntil(nextTimeOfDay(9, 0, now())),
    onClearSnooze: () => snoozeUntil(undefined),

    async onToggleSound() {
      const stored = await store((current) => {
        const sound = normalizeNotificationSound(current.notificationSound);
        return { notificationSound: { ...sound, enabled: !sound.enabled } };
      });
      await soundLabel(normalizeNotificationSound(stored.notificationSound).enabled);
    },
    // A part of a record is merged over the record as stored then: the tray or another control
    // may have changed another part since the settings window was last drawn.
    async onNotificationSoundChange(change) {
      const stored = await store((current) => ({
        notificationSound: normalizeNotificationSound({
          ...normalizeNotificationSound(current.notificationSound),
          ...change,
        }),
      }));
      await soundLabel(normalizeNotificationSound(stored.notificationSound).enabled);
    },
    async onQuietHoursChange(quietHours) {
      await store({ quietHours });
      deps.setPauseClock(now());
    },
    async onUseNativeNotificationsChange(value) {
      await store({ useNativeNotifications: value });
    },

    async onToastMonitorChange(id) {
      await store({ toastMonitor: id });
      await monitorMark(id);
      await deps.emit("toast:monitor-changed", id);
    },
    async onToastPlacementChange(placement) {
      await store({ toastPlacement: placement });
      await deps.emit("toast:placement-changed", placement);
    },
    async onToastBottomOffsetChange(pixels) {
      const offset = clampBottomOffset(pixels);
      await store({ toastBottomOffset: offset });
      await deps.emit("toast:bottom-offset-changed", offset);
    },
    async onToastMaxStackChange(count) {
      const max = clampMaxStack(count);
      await store({ toastMaxStack: max });
      await deps.emit("toast:max-stack-changed", max);
    },
    async onToastOverflowModeChange(mode) {
      await store({ toastOverflowMode: mode });
      await deps.emit("toast:overflow-mode-changed", mode);
    },
    async onToastDismissChange(change) {
      const stored = await store((current) => {
        const timing = dismissTiming(
          change.mode ?? readToastDismissMode(current),
          change.seconds ?? readToastDismissSeconds(current),
        );
        return { toastDismissMode: timing.mode, toastDismissSeconds: timing.seconds };
      });
      await deps.emit(
        "toast:dismiss-time-changed",
        dismissTiming(readToastDismissMode(stored), readToastDismissSeconds(stored)),
      );
    },
    async onToastStyleChange(change) {
      const stored = await store((current) => ({
        toastStyle: readToastStyle({ toastStyle: { ...readToastStyle(current), ...change } }),
      }));
      await deps.emit("toast:style-changed", readToastStyle(stored));
    },
    async onToastStyleReset() {
      await store({ toastStyle: undefined });
      await deps.emit("toast:style-changed", null);
    },

    async onThemeChange(theme) {
      // The controller's theme effect applies and announces it.
      await store({ themePreference: theme });
    },
    async onLastSettingsTabChange(tab) {
      await store({ lastSettingsTab: tab });
    },

    async onMuteApp(appId, durationMs) {
      const expiry = durationMs >= muteForeverExpiry ? muteForeverExpiry : now() + durationMs;
      await store((current) => ({ appMutes: setAppMute(current.appMutes, appId, expiry) }));
    },
    async onUnmuteApp(appId) {
      await store((current) => ({ appMutes: removeAppMute(current.appMutes, appId) }));
    },

    async onSave({ gotifyUrl, clientToken }) {
      const stored = await store({ gotifyUrl, clientToken });
      deps.closeSettings();
      await deps.connect(stored);
    },

    onExportSettingsBackup: () => exportSettingsBackup(deps.getSettings()),

    async onImportSettingsBackup(text) {
      const backup = parseSettingsBackup(text);
      // Merged over the record as stored when the write runs: every current key goes along,
      // so this writes the whole record.
      let tokenDropped = false;
      let hadToken = false;
      const stored = await store((current) => {
        const merged = mergeSettingsBackup(current, backup);
        hadToken = current.clientToken !== "";
        tokenDropped = hadToken && merged.clientToken === "";
        return merged;
      });
      await pauseLabel(stored.notificationsPaused === true);
      await soundLabel(normalizeNotificationSound(stored.notificationSound).enabled);
      await monitorMark(readToastMonitor(stored));
      await deps.emit("toast:placement-changed", readToastPlacement(stored));
      await deps.emit("toast:bottom-offset-changed", readToastBottomOffset(stored));
      await deps.emit("toast:max-stack-changed", readToastMaxStack(stored));
      await deps.emit("toast:overflow-mode-changed", readToastOverflowMode(stored));
      await deps.emit(
        "toast:dismiss-time-changed",
        dismissTiming(readToastDismissMode(stored), readToastDismissSeconds(stored)),
      );
      await deps.emit("toast:style-changed", isRecord(stored.toastStyle) ? stored.toastStyle : null);
      await deps.emit("toast:monitor-changed", readToastMonitor(stored));
      const result: SettingsImportResult = hadToken ? { tokenKept: !tokenDropped } : {};
      if (isConfigured(stored)) {
        await deps.connect(stored);
      } else {
        if (tokenDropped) deps.closeStream();
        // The open form still holds the URL it opened with; a Save would store that over this.
        deps.askForToken(stored, result);
      }
      return result;
    },
  };
}

/** The stored values the settings screen shows, each with its fallback when absent. */
export function settingsViewValues(settings: Settings) {
  return {
    canCancel: isConfigured(settings),
    themePreference: readThemePreference(settings),
    useNativeNotifications: readUseNativeNotifications(settings),
    notificationSound: settings.notificationSound,
    quietHours: settings.quietHours,
    toastPlacement: readToastPlacement(settings),
    toastMonitor: readToastMonitor(settings),
    toastBottomOffset: readToastBottomOffset(settings),
    toastMaxStack: readToastMaxStack(settings),
    toastOverflowMode: readToastOverflowMode(settings),
    toastDismissMode: readToastDismissMode(settings),
    toastDismissSeconds: readToastDismissSeconds(settings),
    toastStyle: readToastStyle(settings),
    appMutes: settings.appMutes,
  };
}

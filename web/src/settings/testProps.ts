// Test helper: a settings screen's properties with every callback recorded.
import { vi } from "vitest";
import type { Settings } from "../persistence";
import type { SettingsViewProps } from "./SettingsWindow";

export function settingsViewProps(
  initial: Partial<Settings> = {},
  extra: Partial<SettingsViewProps> = {},
): SettingsViewProps {
  const done = () => vi.fn(async () => undefined);
  return {
    initial: { gotifyUrl: "", clientToken: "", notificationsPaused: false, ...initial },
    onSave: done(),
    onCancel: vi.fn(),
    canCancel: true,
    pinnedCount: 0,
    dismissedCount: 0,
    readCount: 0,
    messages: [],
    localState: { pinnedIds: new Set(), dismissedIds: new Set(), readIds: new Set() },
    onDeleteMany: vi.fn(),
    onResetLocalState: done(),
    onExportSettingsBackup: vi.fn(() => ""),
    onImportSettingsBackup: done(),
    onQuietHoursChange: done(),
    themePreference: "system",
    onThemeChange: done(),
    useNativeNotifications: false,
    onUseNativeNotificationsChange: done(),
    onNotificationSoundChange: done(),
    toastPlacement: "bottom-right",
    onToastPlacementChange: done(),
    toastMonitor: "auto",
    onToastMonitorChange: done(),
    toastBottomOffset: 0,
    onToastBottomOffsetChange: done(),
    toastMaxStack: 3,
    onToastMaxStackChange: done(),
    toastOverflowMode: "displace",
    onToastOverflowModeChange: done(),
    toastDismissMode: "priority",
    toastDismissSeconds: 6,
    onToastDismissChange: done(),
    toastStyle: {},
    onToastStyleChange: done(),
    onToastStyleReset: done(),
    applications: [],
    onUnmuteApp: done(),
    onLastSettingsTabChange: done(),
    ...extra,
  };
}

import { describe, expect, it } from "vitest";
import * as r from "./settingsReaders";

// Each reader with what a stored value may be: absent, odd, out of range, fine.
describe("settings readers", () => {
  it.each<[string, (s: Record<string, unknown>) => unknown, Record<string, unknown>, unknown]>([
    ["paused absent", r.readNotificationsPaused, {}, false],
    ["paused not a boolean", r.readNotificationsPaused, { notificationsPaused: "true" }, false],
    ["snooze absent", r.readSnoozedUntil, {}, null],
    ["snooze as text", r.readSnoozedUntil, { notificationsSnoozedUntil: "1700000000000" }, null],
    ["snooze", r.readSnoozedUntil, { notificationsSnoozedUntil: 1700000000000 }, 1700000000000],
    [
      "quiet hours of the wrong shape",
      r.readQuietHours,
      { quietHours: { enabled: "yes", start: "22:00", end: "7:00" } },
      null,
    ],
    [
      "quiet hours",
      r.readQuietHours,
      { quietHours: { enabled: true, start: "22:00", end: "7:00", x: 1 } },
      { enabled: true, start: "22:00", end: "7:00" },
    ],
    ["theme absent", r.readThemePreference, {}, "system"],
    ["theme unknown", r.readThemePreference, { themePreference: "sepia" }, "system"],
    ["theme", r.readThemePreference, { themePreference: "dark" }, "dark"],
    ["native notifications odd", r.readUseNativeNotifications, { useNativeNotifications: 1 }, false],
    ["monitor absent", r.readToastMonitor, {}, "auto"],
    ["monitor", r.readToastMonitor, { toastMonitor: "HDMI-1" }, "HDMI-1"],
    ["placement unknown", r.readToastPlacement, { toastPlacement: "middle" }, "bottom-right"],
    ["placement", r.readToastPlacement, { toastPlacement: "top-center" }, "top-center"],
    ["offset below range", r.readToastBottomOffset, { toastBottomOffset: -900 }, -200],
    ["offset rounded", r.readToastBottomOffset, { toastBottomOffset: 12.5 }, 13],
    ["offset as text", r.readToastBottomOffset, { toastBottomOffset: "40" }, 0],
    ["stack 0", r.readToastMaxStack, { toastMaxStack: 0 }, 1],
    ["stack 9", r.readToastMaxStack, { toastMaxStack: 9 }, 8],
    ["stack absent", r.readToastMaxStack, {}, 3],
    ["overflow unknown", r.readToastOverflowMode, { toastOverflowMode: "drop" }, "displace"],
    ["dismiss mode", r.readToastDismissMode, { toastDismissMode: "custom" }, "custom"],
    ["dismiss 1 s", r.readToastDismissSeconds, { toastDismissSeconds: 1 }, 2],
    ["dismiss 61 s", r.readToastDismissSeconds, { toastDismissSeconds: 61 }, 60],
    ["dismiss 2.5 s", r.readToastDismissSeconds, { toastDismissSeconds: 2.5 }, 3],
    ["dismiss as text", r.readToastDismissSeconds, { toastDismissSeconds: "10" }, 6],
    ["style not a record", r.readToastStyle, { toastStyle: [1] }, {}],
    [
      "style with odd values",
      r.readToastStyle,
      { toastStyle: { cardWidth: 320, shadow: true, font: "x", gap: null } },
      { cardWidth: 320, shadow: true },
    ],
    [
      "mutes with odd entries",
      r.readAppMutes,
      { appMutes: { "3": 9007199254740991, app: 5, "4": "soon", "007": 5, "-0": 5, "-2": 5 } },
      { "3": 9007199254740991, "-2": 5 },
    ],
    ["tab unknown", r.readLastSettingsTab, { lastSettingsTab: "secret" }, "connection"],
    ["tab", r.readLastSettingsTab, { lastSettingsTab: "popup" }, "popup"],
    ["sound absent", r.readNotificationSound, {}, { enabled: false, volume: 45, mode: "all", preset: "chime" }],
    [
      "sound with odd fields",
      r.readNotificationSound,
      { notificationSound: { enabled: "yes", volume: 100.5, mode: "loud", preset: "alert" } },
      { enabled: false, volume: 100, mode: "all", preset: "alert" },
    ],
    [
      "sound volume rounded",
      r.readNotificationSound,
      { notificationSound: { enabled: true, volume: 44.5 } },
      { enabled: true, volume: 45, mode: "all", preset: "chime" },
    ],
  ])("%s", (_, read, stored, expected) => {
    expect(read(stored)).toStrictEqual(expected);
  });
});

import { describe, expect, it } from "vitest";
import { muteForeverExpiry } from "../notify/pause";
import type { Settings } from "../persistence";
import { exportSettingsBackup, mergeSettingsBackup, parseSettingsBackup, sanitizeSettings } from "./backup";

const now = new Date("2026-03-04T05:06:07.089Z");
const wrap = (settings: unknown, extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    format: "Nimbrel-settings-backup",
    version: 1,
    exportedAt: "2025-01-01T00:00:00.000Z",
    settings,
    ...extra,
  });

const full: Settings = {
  gotifyUrl: " https://push.example.lan/ ",
  clientToken: "CsecretTokenValue",
  notificationsPaused: true,
  notificationsSnoozedUntil: 1700000000000,
  quietHours: { enabled: true, start: "22:00", end: "7:00" },
  themePreference: "dark",
  useNativeNotifications: false,
  toastMonitor: "HDMI-1",
  toastPlacement: "top-center",
  toastBottomOffset: 40,
  toastMaxStack: 4,
  toastOverflowMode: "queue",
  toastDismissMode: "custom",
  toastDismissSeconds: 12,
  toastStyle: { cardRadius: 8, appNameUppercase: false },
  appMutes: { "3": 1800000000000 },
  lastSettingsTab: "popup",
  notificationSound: { enabled: true, volume: 70, mode: "critical-only", preset: "soft" },
};

describe("settings backup export", () => {
  it("writes the four keys, two-space JSON with a final line feed, and no token", () => {
    const text = exportSettingsBackup(full, now);
    expect(text.endsWith("}\n")).toBe(true);
    expect(text).not.toContain("CsecretTokenValue");
    expect(text).not.toContain("clientToken");
    const value = JSON.parse(text);
    expect(Object.keys(value)).toEqual(["format", "version", "exportedAt", "settings"]);
    expect(value.exportedAt).toBe("2026-03-04T05:06:07.089Z");
    expect(text.split("\n")[1]).toBe('  "format": "Nimbrel-settings-backup",');
  });

  it("round-trips every key in the sanitiser's order", () => {
    const parsed = parseSettingsBackup(exportSettingsBackup(full, now), now);
    const { clientToken: _t, ...rest } = full;
    expect(parsed.settings).toEqual(rest);
    expect(Object.keys(parsed.settings)).toEqual(Object.keys(rest));
    expect(parsed.exportedAt).toBe("2026-03-04T05:06:07.089Z");
  });

  it("leaves out stored values that are invalid and clamps those out of range", () => {
    const stored = { ...full, themePreference: "sepia", toastMaxStack: 40 } as unknown as Settings;
    const settings = JSON.parse(exportSettingsBackup(stored, now)).settings;
    expect(settings).not.toHaveProperty("themePreference");
    expect(settings.toastMaxStack).toBe(8);
  });
});

describe("settings backup reader errors", () => {
  const cases: Array<[string, string, string]> = [
    ["one byte over the limit", "x".repeat(1_000_001), "Backup file is too large (1000001 bytes; max 1000000)."],
    [
      "two-byte characters over the limit",
      "é".repeat(600_000),
      "Backup file is too large (1200000 bytes; max 1000000).",
    ],
    ["not JSON", "{format:", "Backup file is not valid JSON."],
    ["an array", "[]", "Backup file is not a settings backup."],
    ["a number", "42", "Backup file is not a settings backup."],
    ["null", "null", "Backup file is not a settings backup."],
    [
      "another format",
      JSON.stringify({ format: "other", version: 1, settings: {} }),
      "Backup file is not a Nimbrel settings backup.",
    ],
    ["version as text", wrap({}, { version: "1" }), "Backup version is not supported."],
    ["version 2", wrap({}, { version: 2 }), "Backup version is not supported."],
    ["settings null", wrap(null), "Backup file does not contain settings."],
    ["settings an array", wrap([]), "Backup file does not contain settings."],
  ];
  it.each(cases)("%s", (_name, text, message) => {
    expect(() => parseSettingsBackup(text, now)).toThrow(new Error(message));
  });

  it("accepts exactly the byte limit past the size check", () => {
    const head = wrap({});
    const text = head + " ".repeat(1_000_000 - head.length);
    expect(new TextEncoder().encode(text).length).toBe(1_000_000);
    expect(parseSettingsBackup(text, now).settings).toEqual({});
  });

  it("puts the current time in place of a missing export time", () => {
    const text = JSON.stringify({ format: "Nimbrel-settings-backup", version: 1, settings: {} });
    expect(parseSettingsBackup(text, now).exportedAt).toBe(now.toISOString());
  });
});

describe("settings backup sanitiser", () => {
  const cases: Array<[string, Record<string, unknown>, Record<string, unknown>]> = [
    ["a token in the file", { clientToken: "Cfromfile", gotifyUrl: "http://a.lan" }, { gotifyUrl: "http://a.lan" }],
    ["an ftp URL", { gotifyUrl: "ftp://a.lan" }, {}],
    ["an unknown theme", { themePreference: "sepia" }, {}],
    [
      "offset and stack clamped, not rounded",
      { toastBottomOffset: 900, toastMaxStack: 2.5 },
      { toastBottomOffset: 500, toastMaxStack: 2.5 },
    ],
    ["dismiss seconds clamped to 1", { toastDismissSeconds: 0.5 }, { toastDismissSeconds: 1 }],
    ["a past snooze kept", { notificationsSnoozedUntil: 5 }, { notificationsSnoozedUntil: 5 }],
    ["the empty monitor kept", { toastMonitor: "" }, { toastMonitor: "" }],
    [
      "a style of known rows only",
      { toastStyle: { cardRadius: 99, titleSize: "14", glow: 3 } },
      { toastStyle: { cardRadius: 24 } },
    ],
    ["a style with no known row", { toastStyle: { glow: 3 } }, { toastStyle: {} }],
    ["mutes that are all texts", { appMutes: { "1": "soon" } }, {}],
    ["a forever mute", { appMutes: { "7": muteForeverExpiry, "8": "x" } }, { appMutes: { "7": muteForeverExpiry } }],
    [
      "a sound of only a loud volume",
      { notificationSound: { volume: 150.4 } },
      { notificationSound: { enabled: false, volume: 100, mode: "all", preset: "chime" } },
    ],
    ["an empty sound record", { notificationSound: {} }, {}],
    ["quiet hours with an empty start", { quietHours: { enabled: true, start: "", end: "7:00" } }, {}],
    [
      "quiet hours trimmed to their keys",
      { quietHours: { enabled: false, start: "x", end: "y", z: 1 } },
      { quietHours: { enabled: false, start: "x", end: "y" } },
    ],
    ["an unknown tab", { lastSettingsTab: "extras" }, {}],
    ["an unknown key", { somethingElse: true }, {}],
  ];
  it.each(cases)("%s", (_name, input, expected) => {
    expect(sanitizeSettings(input)).toEqual(expected);
    expect(parseSettingsBackup(wrap(input), now).settings).toEqual(expected);
  });
});

describe("merging a backup", () => {
  const current: Settings = {
    ...full,
    gotifyUrl: "https://push.example.lan",
    clientToken: "Ccurrent",
    themePreference: "light",
  };
  const merge = (settings: Record<string, unknown>) =>
    mergeSettingsBackup(current, parseSettingsBackup(wrap(settings), now));

  it("keeps current values the backup lacks or carries invalid", () => {
    const merged = merge({ themePreference: "sepia", toastMaxStack: 6 });
    expect(merged.themePreference).toBe("light");
    expect(merged.toastMaxStack).toBe(6);
    expect(merged.toastMonitor).toBe("HDMI-1");
  });

  const tokenCases: Array<[string, Record<string, unknown>, string]> = [
    ["no URL in the backup", {}, "Ccurrent"],
    ["the same server written differently", { gotifyUrl: "HTTPS://Push.Example.lan/" }, "Ccurrent"],
    ["a token in the file, same server", { clientToken: "Cfromfile" }, "Ccurrent"],
    ["another server", { gotifyUrl: "https://other.example.lan" }, ""],
    ["another server with a token in the file", { gotifyUrl: "http://evil.example", clientToken: "Cfromfile" }, ""],
  ];
  it.each(tokenCases)("token with %s", (_name, settings, token) => {
    expect(merge(settings).clientToken).toBe(token);
  });
});

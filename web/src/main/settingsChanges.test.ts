import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { muteForeverExpiry } from "../notify/pause";
import { FakeShellStores } from "../persistence/fakeShellStores";
import { createSettingsStore, type Settings } from "../persistence/settings";
import { exportSettingsBackup } from "../settings/backup";
import { deferred } from "../shell/fakeNative";
import { createSettingsChanges, settingsViewValues, type SettingsChangeDeps } from "./settingsChanges";

const FILE = "settings.json";
const NOW = new Date(2026, 5, 10, 14, 30).getTime();
const TOKEN = "CzyxwvutsrqpONM";

let fake: FakeShellStores;
beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => undefined));
afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

// The real settings store over the faked native store; the tray and events recorded in one log.
function setUp(config: Record<string, unknown> = {}, token = TOKEN) {
  fake = new FakeShellStores({
    [FILE]: { config: { gotifyUrl: "https://push.example.lan", notificationsPaused: false, ...config } },
  });
  if (token !== "") fake.secrets.set("clientToken", token);
  const store = createSettingsStore();
  const log: Array<[string, unknown]> = [];
  let settings: Settings | undefined;
  const deps: SettingsChangeDeps = {
    store,
    invoke: async (command, args) => {
      log.push([command, args]);
    },
    emit: async (event, payload) => {
      log.push([event, payload]);
    },
    onStored: (s) => {
      settings = s;
      log.push(["stored", null]);
    },
    getSettings: () => settings!,
    setPauseClock: (n) => log.push(["pauseClock", n]),
    closeSettings: () => log.push(["closeSettings", null]),
    connect: async (s) => {
      log.push(["connect", s.gotifyUrl]);
    },
    closeStream: () => log.push(["closeStream", null]),
    askForToken: (s, result) => log.push(["askForToken", { gotifyUrl: s.gotifyUrl, ...result }]),
    now: () => NOW,
  };
  const changes = createSettingsChanges(deps);
  return { store, changes, log, deps, stored: () => fake.lastSaved(FILE)?.config, current: () => settings! };
}

describe("settings changes", () => {
  type Case = [
    string,
    (c: ReturnType<typeof setUp>["changes"]) => Promise<void>,
    Record<string, unknown>,
    Array<[string, unknown]>,
  ];
  const cases: Case[] = [
    [
      "pause toggled",
      (c) => c.onTogglePause(),
      { notificationsPaused: true },
      [["set_tray_pause_label", { paused: true }]],
    ],
    [
      "snooze 15 minutes",
      (c) => c.onSnooze(900_000),
      { notificationsSnoozedUntil: NOW + 900_000 },
      [["pauseClock", NOW]],
    ],
    [
      "snooze until 9 AM",
      (c) => c.onSnoozeUntilNineAm(),
      { notificationsSnoozedUntil: new Date(2026, 5, 11, 9, 0).getTime() },
      [["pauseClock", NOW]],
    ],
    [
      "offset 612.4",
      (c) => c.onToastBottomOffsetChange(612.4),
      { toastBottomOffset: 500 },
      [["toast:bottom-offset-changed", 500]],
    ],
    [
      "offset -250",
      (c) => c.onToastBottomOffsetChange(-250),
      { toastBottomOffset: -200 },
      [["toast:bottom-offset-changed", -200]],
    ],
    [
      "offset 12.5",
      (c) => c.onToastBottomOffsetChange(12.5),
      { toastBottomOffset: 13 },
      [["toast:bottom-offset-changed", 13]],
    ],
    ["stack 0", (c) => c.onToastMaxStackChange(0), { toastMaxStack: 1 }, [["toast:max-stack-changed", 1]]],
    ["stack 9.6", (c) => c.onToastMaxStackChange(9.6), { toastMaxStack: 8 }, [["toast:max-stack-changed", 8]]],
    [
      "dismiss with another mode and 90 s",
      (c) => c.onToastDismissChange({ mode: "fast", seconds: 90 }),
      { toastDismissMode: "priority", toastDismissSeconds: 60 },
      [["toast:dismiss-time-changed", { mode: "priority", seconds: 60 }]],
    ],
    [
      "dismiss with seconds not a number",
      (c) => c.onToastDismissChange({ mode: "custom", seconds: Number.NaN }),
      { toastDismissMode: "custom", toastDismissSeconds: 6 },
      [["toast:dismiss-time-changed", { mode: "custom", seconds: 6 }]],
    ],
    [
      "dismiss seconds alone",
      (c) => c.onToastDismissChange({ seconds: 30 }),
      { toastDismissMode: "custom", toastDismissSeconds: 30 },
      [["toast:dismiss-time-changed", { mode: "custom", seconds: 30 }]],
    ],
    [
      "dismiss mode alone",
      (c) => c.onToastDismissChange({ mode: "priority" }),
      { toastDismissMode: "priority", toastDismissSeconds: 12 },
      [["toast:dismiss-time-changed", { mode: "priority", seconds: 12 }]],
    ],
    [
      "style key over the stored ones, those of the wrong type dropped",
      (c) => c.onToastStyleChange({ cardRadius: 20 }),
      { toastStyle: { cardGap: 7, cardRadius: 20 } },
      [["toast:style-changed", { cardGap: 7, cardRadius: 20 }]],
    ],
    [
      "monitor picked",
      (c) => c.onToastMonitorChange("HDMI-1"),
      { toastMonitor: "HDMI-1" },
      [
        ["set_tray_toast_monitor", { id: "HDMI-1" }],
        ["toast:monitor-changed", "HDMI-1"],
      ],
    ],
    [
      "placement",
      (c) => c.onToastPlacementChange("top-left"),
      { toastPlacement: "top-left" },
      [["toast:placement-changed", "top-left"]],
    ],
    ["forever mute", (c) => c.onMuteApp(4, Number.MAX_VALUE), { appMutes: { "4": muteForeverExpiry } }, []],
    ["15-minute mute", (c) => c.onMuteApp(4, 900_000), { appMutes: { "4": NOW + 900_000 } }, []],
    [
      "sound change",
      (c) => c.onNotificationSoundChange({ enabled: true, volume: 30, mode: "all", preset: "soft" }),
      { notificationSound: { enabled: true, volume: 30, mode: "all", preset: "soft" } },
      [["set_tray_sound_label", { enabled: true }]],
    ],
    [
      "sound volume alone, rounded, over the stored sound",
      (c) => c.onNotificationSoundChange({ volume: 70.4 }),
      { notificationSound: { enabled: true, volume: 70, mode: "critical-only", preset: "chime" } },
      [["set_tray_sound_label", { enabled: true }]],
    ],
  ];
  // What the partial changes above are merged over.
  const before = {
    toastDismissMode: "custom",
    toastDismissSeconds: 12,
    toastStyle: { cardGap: 7, cardHeight: "tall" },
    notificationSound: { enabled: true, volume: 20, mode: "critical-only" },
  };
  it.each(cases)("%s: stored, then tray, then toast window", async (_name, act, expected, after) => {
    const { changes, log, stored } = setUp(before);
    await act(changes);
    expect(stored()).toMatchObject(expected);
    expect(log).toEqual([["stored", null], ...after]);
  });

  it("a style reset removes the key and sends null", async () => {
    const { changes, log, stored } = setUp({ toastStyle: { cardRadius: 4 } });
    await changes.onToastStyleReset();
    expect(stored()).not.toHaveProperty("toastStyle");
    expect(log).toEqual([
      ["stored", null],
      ["toast:style-changed", null],
    ]);
  });

  it("clearing the snooze removes it", async () => {
    const { changes, stored } = setUp({ notificationsSnoozedUntil: NOW + 5 });
    await changes.onClearSnooze();
    expect(stored()).not.toHaveProperty("notificationsSnoozedUntil");
  });

  it("keeps both of two quick changes of the same value", async () => {
    const { changes, log, stored } = setUp({ appMutes: { "1": 5 } });
    // The first write is held back while the second change is already asked for.
    const hold = deferred<void>();
    fake.before.set("plugin:store|save", () => hold.promise);
    const both = Promise.all([
      changes.onToggleSound(),
      changes.onToggleSound(),
      changes.onMuteApp(2, 1000),
      changes.onUnmuteApp(1),
    ]);
    hold.resolve();
    await both;
    expect(stored().notificationSound.enabled).toBe(false);
    expect(stored().appMutes).toEqual({ "2": NOW + 1000 });
    expect(log.filter(([name]) => name === "set_tray_sound_label")).toEqual([
      ["set_tray_sound_label", { enabled: true }],
      ["set_tray_sound_label", { enabled: false }],
    ]);
  });

  it("quick changes of parts of one record each keep the other parts", async () => {
    const { changes, stored } = setUp({ toastStyle: { cardGap: 7 } });
    const hold = deferred<void>();
    fake.before.set("plugin:store|save", () => hold.promise);
    const all = Promise.all([
      changes.onToastStyleChange({ cardRadius: 20 }),
      changes.onToastStyleChange({ appNameUppercase: false }),
      changes.onToastDismissChange({ seconds: 30 }),
      changes.onToastDismissChange({ mode: "custom" }),
      changes.onToggleSound(),
      changes.onNotificationSoundChange({ volume: 70 }),
    ]);
    hold.resolve();
    await all;
    expect(stored()).toMatchObject({
      toastStyle: { cardGap: 7, cardRadius: 20, appNameUppercase: false },
      toastDismissMode: "custom",
      toastDismissSeconds: 30,
      notificationSound: { enabled: true, volume: 70, mode: "all", preset: "chime" },
    });
  });

  it("two quick pause toggles from tray and header end where they began", async () => {
    const { changes, stored } = setUp();
    await Promise.all([changes.onTogglePause(), changes.onTogglePause()]);
    expect(stored().notificationsPaused).toBe(false);
  });

  it("a failed write rejects and sends nothing", async () => {
    const { changes, log } = setUp();
    fake.before.set("plugin:store|save", () => {
      throw "disk full";
    });
    await expect(changes.onToastMonitorChange("DP-2")).rejects.toBeDefined();
    await expect(changes.onTogglePause()).rejects.toBeDefined();
    expect(log).toEqual([]);
  });

  it("a failed tray command is ignored and the event still goes out", async () => {
    const { changes, log, deps } = setUp();
    deps.invoke = async () => {
      throw new Error("no tray");
    };
    await changes.onToastMonitorChange("DP-2");
    expect(log).toEqual([
      ["stored", null],
      ["toast:monitor-changed", "DP-2"],
    ]);
  });

  it("save stores both values, closes the settings, then connects", async () => {
    const { changes, log, current } = setUp({}, "");
    await changes.onSave({ gotifyUrl: "http://new.lan:8080", clientToken: "Cnewtoken" });
    expect(current()).toMatchObject({ gotifyUrl: "http://new.lan:8080", clientToken: "Cnewtoken" });
    expect(fake.secrets.get("clientToken")).toBe("Cnewtoken");
    expect(log).toEqual([
      ["stored", null],
      ["closeSettings", null],
      ["connect", "http://new.lan:8080"],
    ]);
  });
});

describe("backup import", () => {
  const backupOf = (settings: Partial<Settings>) =>
    exportSettingsBackup({ gotifyUrl: "", clientToken: "", notificationsPaused: false, ...settings });

  it("stores the merged record, sets the tray, tells the toast window, then connects", async () => {
    const { changes, log, current } = setUp({ themePreference: "dark", toastMaxStack: 5 });
    const result = await changes.onImportSettingsBackup(
      backupOf({
        gotifyUrl: "https://push.example.lan/",
        toastMonitor: "DP-2",
        notificationsPaused: true,
        toastDismissSeconds: 100,
      }),
    );
    expect(result).toEqual({ tokenKept: true });
    expect(current()).toMatchObject({
      clientToken: TOKEN,
      themePreference: "dark",
      toastMaxStack: 5,
      toastMonitor: "DP-2",
    });
    expect(log).toEqual([
      ["stored", null],
      ["set_tray_pause_label", { paused: true }],
      ["set_tray_sound_label", { enabled: false }],
      ["set_tray_toast_monitor", { id: "DP-2" }],
      ["toast:placement-changed", "bottom-right"],
      ["toast:bottom-offset-changed", 0],
      ["toast:max-stack-changed", 5],
      ["toast:overflow-mode-changed", "displace"],
      ["toast:dismiss-time-changed", { mode: "priority", seconds: 60 }],
      ["toast:style-changed", null],
      ["toast:monitor-changed", "DP-2"],
      ["connect", "https://push.example.lan/"],
    ]);
  });

  it("never takes the token to another server", async () => {
    const { changes, log, current } = setUp();
    const result = await changes.onImportSettingsBackup(backupOf({ gotifyUrl: "https://elsewhere.example" }));
    expect(result).toEqual({ tokenKept: false });
    expect(current().clientToken).toBe("");
    expect(fake.secrets.has("clientToken")).toBe(false);
    expect(log.slice(-2)).toEqual([
      ["closeStream", null],
      ["askForToken", { gotifyUrl: "https://elsewhere.example", tokenKept: false }],
    ]);
    expect(log.some(([name]) => name === "connect")).toBe(false);
  });

  it("a backup that does not parse stores and sends nothing", async () => {
    const { changes, log } = setUp();
    await expect(changes.onImportSettingsBackup("[]")).rejects.toThrow("Backup file is not a settings backup.");
    expect(log).toEqual([]);
    expect(fake.saved.get(FILE)).toBeUndefined();
  });

  it("stores an unconfigured result without connecting and shows it on the connection tab", async () => {
    const { changes, log } = setUp({ gotifyUrl: "" }, "");
    await changes.onImportSettingsBackup(backupOf({ gotifyUrl: "https://push.example.lan", themePreference: "light" }));
    expect(log.some(([name]) => name === "connect" || name === "closeStream")).toBe(false);
    expect(log.at(-1)).toEqual(["askForToken", { gotifyUrl: "https://push.example.lan" }]);
  });
});

describe("values for the settings screen", () => {
  it("falls back for every absent key", () => {
    expect(settingsViewValues({ gotifyUrl: "http://a.lan", clientToken: "", notificationsPaused: false })).toEqual({
      canCancel: false,
      themePreference: "system",
      useNativeNotifications: false,
      notificationSound: undefined,
      quietHours: undefined,
      toastPlacement: "bottom-right",
      toastMonitor: "auto",
      toastBottomOffset: 0,
      toastMaxStack: 3,
      toastOverflowMode: "displace",
      toastDismissMode: "priority",
      toastDismissSeconds: 6,
      toastStyle: {},
      appMutes: undefined,
    });
  });

  it("passes stored values, the dismiss time clamped", () => {
    const values = settingsViewValues({
      gotifyUrl: "http://a.lan",
      clientToken: "C1",
      notificationsPaused: false,
      toastDismissSeconds: 100,
      toastMonitor: "DP-1",
      toastStyle: { cardRadius: 3 },
    });
    expect(values).toMatchObject({
      canCancel: true,
      toastDismissSeconds: 60,
      toastMonitor: "DP-1",
      toastStyle: { cardRadius: 3 },
    });
  });
});

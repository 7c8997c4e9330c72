import { describe, expect, it, vi } from "vitest";
import type { Settings } from "../persistence";
import {
  type AppMutes,
  getMuteExpiry,
  getPauseState,
  isAppMuted,
  isMuteForever,
  isQuietHoursActive,
  isSnoozeActive,
  listAppMutes,
  muteForeverExpiry,
  nextQuietHoursEnd,
  nextTimeOfDay,
  parseTimeOfDay,
  removeAppMute,
  setAppMute,
} from "./pause";

// Local wall-clock rules are checked in a zone with daylight-saving time: in 2024 Berlin moves
// from 02:00 to 03:00 on 31 March and from 03:00 back to 02:00 on 27 October.
// Set before any date of this file is made, the tables included.
vi.stubEnv("TZ", "Europe/Berlin");

const local = (day: string, time: string) => new Date(`${day}T${time}`); // no offset: local time
const night = { enabled: true, start: "22:00", end: "08:00" };

describe("time of day", () => {
  it.each([
    ["7:05", 425],
    ["07:05", 425],
    ["7:30", 450],
    ["07:30", 450],
    ["0:00", 0],
    ["23:59", 1439],
    ["24:00", null],
    ["7:5", null],
    ["07:60", null],
    ["07:05:00", null],
    [" 07:05", null],
    ["07:05 ", null],
    ["07:05\n", null],
    ["١٢:٠٠", null],
    ["", null],
  ])("%j is %j", (text, minutes) => {
    expect(parseTimeOfDay(text)).toBe(minutes);
  });
});

describe("quiet hours", () => {
  it.each([
    [night, "22:00:00", true],
    [night, "23:59:00", true],
    [night, "00:00:00", true],
    [night, "07:59:59", true],
    [night, "08:00:00", false],
    [night, "21:59:59", false],
    [{ enabled: true, start: "08:00", end: "22:00" }, "08:00:00", true],
    [{ enabled: true, start: "08:00", end: "22:00" }, "21:59:00", true],
    [{ enabled: true, start: "08:00", end: "22:00" }, "22:00:00", false],
    [{ enabled: true, start: "08:00", end: "22:00" }, "07:59:00", false],
    [{ enabled: true, start: "9:00", end: "09:00" }, "09:00:00", false],
    [{ enabled: false, start: "22:00", end: "08:00" }, "23:00:00", false],
    [{ enabled: true, start: "25:00", end: "08:00" }, "03:00:00", false],
    [{ enabled: "yes", start: "22:00", end: "08:00" }, "23:00:00", false],
    [undefined, "23:00:00", false],
  ])("%j at %s: %s", (quiet, time, expected) => {
    expect(isQuietHoursActive(quiet as Settings["quietHours"], local("2024-05-01", time))).toBe(expected);
  });

  it.each([
    ["at night, the end is the next morning", "2024-05-01", "23:00", "2024-05-02T08:00"],
    ["in the morning, the end is the same day", "2024-05-02", "07:30", "2024-05-02T08:00"],
    ["at the end minute itself, the next day", "2024-05-02", "08:00", "2024-05-03T08:00"],
  ])("%s", (_name, day, time, end) => {
    expect(nextQuietHoursEnd(night, local(day, time))).toEqual(new Date(end));
  });

  it("keeps the wall-clock end across a daylight-saving change", () => {
    const springNight = local("2024-03-30", "23:00");
    const springEnd = nextQuietHoursEnd(night, springNight);
    expect([springEnd.getDate(), springEnd.getHours(), springEnd.getMinutes()]).toEqual([31, 8, 0]);
    expect(springEnd.getTime() - springNight.getTime()).toBe(8 * 3600_000); // the night is an hour short
    const autumnNight = local("2024-10-26", "23:00");
    expect(nextQuietHoursEnd(night, autumnNight).getTime() - autumnNight.getTime()).toBe(10 * 3600_000);
  });

  it("gives now itself for an end that is not a time", () => {
    const now = local("2024-05-01", "23:00");
    expect(nextQuietHoursEnd({ enabled: true, start: "22:00", end: "8" }, now)).toBe(now);
  });
});

describe("next time of day", () => {
  it.each([
    ["2024-05-01T08:59:59", "2024-05-01T09:00"],
    ["2024-05-01T09:00:00.000", "2024-05-02T09:00"],
    ["2024-05-01T09:00:00.001", "2024-05-02T09:00"],
  ])("from %s: %s", (now, expected) => {
    expect(nextTimeOfDay(9, 0, new Date(now).getTime())).toBe(new Date(expected).getTime());
  });

  it("is the next calendar day's 9:00, not 24 hours on, over the autumn change", () => {
    const now = new Date("2024-10-26T10:00").getTime();
    expect(nextTimeOfDay(9, 0, now) - now).toBe(24 * 3600_000);
    expect(new Date(nextTimeOfDay(9, 0, now)).getHours()).toBe(9);
  });
});

describe("pause state", () => {
  const now = local("2024-05-01", "23:00").getTime();
  const base: Partial<Settings> = { notificationsPaused: false };
  it.each([
    ["nothing", {}, { kind: "none" }],
    [
      "a manual pause over a snooze",
      { notificationsPaused: true, notificationsSnoozedUntil: now + 1000 },
      { kind: "manual" },
    ],
    [
      "a snooze inside quiet hours",
      { notificationsSnoozedUntil: now + 1000, quietHours: night },
      { kind: "snooze", until: now + 1000 },
    ],
    ["a snooze that ends now", { notificationsSnoozedUntil: now }, { kind: "none" }],
    [
      "an old snooze in quiet hours",
      { notificationsSnoozedUntil: now - 1, quietHours: night },
      { kind: "quiet", until: new Date("2024-05-02T08:00") },
    ],
    ["a paused flag that is not true", { notificationsPaused: "true" }, { kind: "none" }],
  ])("%s", (_name, change, expected) => {
    expect(getPauseState({ ...base, ...(change as Partial<Settings>) }, now)).toEqual(expected);
  });

  it("reads a snooze end strictly", () => {
    expect(isSnoozeActive(now + 1, now)).toBe(true);
    expect(isSnoozeActive(now, now)).toBe(false);
    expect(isSnoozeActive(null, now)).toBe(false);
  });
});

describe("application mutes", () => {
  const now = 1_000_000;

  it.each([
    [{ "5": now + 1 }, 5, true],
    [{ "5": now }, 5, false],
    [{ "5": muteForeverExpiry }, 5, true],
    [{ "5": now + 1 }, 6, false],
    [{ "": now + 1 }, 0, false],
    [undefined, 5, false],
    [{}, Number("NaN"), false],
  ])("%j, application %d: muted %s", (mutes, appId, expected) => {
    expect(isAppMuted(mutes, appId, now)).toBe(expected);
  });

  it("knows forever and the stored expiry", () => {
    expect(muteForeverExpiry).toBe(2 ** 53 - 1);
    // Past the last instant a Date can hold there is no time to show or wait for: forever too.
    expect([
      isMuteForever(muteForeverExpiry),
      isMuteForever(muteForeverExpiry + 2),
      isMuteForever(9e15),
      isMuteForever(8.64e15 + 1),
      isMuteForever(8.64e15),
      isMuteForever(Date.now() + 3_600_000),
    ]).toEqual([true, true, true, true, false, false]);
    expect(getMuteExpiry({ "3": 42 }, 3)).toBe(42);
    expect(getMuteExpiry({ "3": 42 }, 4)).toBeNull();
    expect(getMuteExpiry({}, "constructor" as unknown as number)).toBeNull();
    // Straight from an edited file: text is no expiry (it blanked the detail pane, or spun its timer).
    for (const odd of ["99999999999999", "soon", null, true]) {
      expect(getMuteExpiry({ "3": odd } as unknown as AppMutes, 3)).toBeNull();
      expect(isAppMuted({ "3": odd } as unknown as AppMutes, 3, 0)).toBe(false);
    }
  });

  it("changes copies, never the map given", () => {
    const stored = Object.freeze({ "1": now + 5 });
    expect(setAppMute(undefined, 7, 99)).toEqual({ "7": 99 });
    const added = setAppMute(stored, 2, 50);
    expect(added).toEqual({ "1": now + 5, "2": 50 });
    const removed = removeAppMute(added, 1);
    expect(removed).toEqual({ "2": 50 });
    expect(added).toEqual({ "1": now + 5, "2": 50 });
    const same = removeAppMute(stored, 9);
    expect(same).toEqual(stored);
    expect(same).not.toBe(stored);
    expect(removeAppMute(undefined, 1)).toEqual({});
  });

  it("lists the running mutes by numeric id, leaving out expired and non-integer keys", () => {
    const mutes = {
      "10": now + 1,
      "9": now + 2,
      "-1": now + 3,
      "2": now,
      "": now + 9,
      " 4": now + 9,
      "1e3": now + 9,
      // Other spellings of an id: no lookup of application 7 or 0 finds them, nor can unmute remove them.
      "007": now + 9,
      "-0": now + 9,
      x: now + 9,
      "100": muteForeverExpiry,
    };
    expect(listAppMutes(mutes, now)).toEqual([
      { appId: -1, expiry: now + 3 },
      { appId: 9, expiry: now + 2 },
      { appId: 10, expiry: now + 1 },
      { appId: 100, expiry: muteForeverExpiry },
    ]);
    expect(listAppMutes(undefined, now)).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";
import { getPauseState, type PauseState } from "../notify/pause";
import type { Settings } from "../persistence";
import { nextPauseLabelChange, pauseLabel, snoozeText } from "./pauseLabel";

const now = Date.UTC(2026, 0, 15, 10, 0, 0);
const s = 1000;
const m = 60 * s;

describe("snoozeText", () => {
  it.each([
    [59 * m + 30 * s, "Snoozed 1h"],
    [61 * m, "Snoozed 1h 1m"],
    [30 * s, "Snoozed 1m"],
    [1, "Snoozed 1m"],
    [15 * m, "Snoozed 15m"],
    [14 * m + 1, "Snoozed 15m"],
    [59 * m, "Snoozed 59m"],
    [60 * m + 1, "Snoozed 1h 1m"],
    [120 * m, "Snoozed 2h"],
    [240 * m, "Snoozed 4h"],
    [25 * 60 * m + 59 * m, "Snoozed 25h 59m"],
    [0, "Snoozed 0m"],
    [-5 * m, "Snoozed 0m"],
  ])("%d ms left -> %s", (left, text) => {
    expect(snoozeText(now + left, now)).toBe(text);
  });
});

describe("pauseLabel", () => {
  it.each<[PauseState, string]>([
    [{ kind: "none" }, ""],
    [{ kind: "manual" }, "paused"],
    [{ kind: "snooze", until: now + 59 * m + 30 * s }, "snoozed 1h"],
    [{ kind: "snooze", until: now + 61 * m }, "snoozed 1h 1m"],
    [{ kind: "snooze", until: now + 30 * s }, "snoozed 1m"],
  ])("%j -> %j", (pause, label) => {
    expect(pauseLabel(pause, now)).toBe(label);
  });

  it("gives the end of quiet hours as a local time with two-digit minutes", () => {
    const end = new Date(2026, 0, 15, 7, 5).getTime();
    // Some ICU versions put a narrow no-break space before AM.
    const label = (locale: string) =>
      pauseLabel({ kind: "quiet", until: new Date(end) }, now, locale).replace(/\s/gu, " ");
    expect(label("en-US")).toBe("quiet until 7:05 AM");
    expect(label("de-DE")).toBe("quiet until 7:05");
  });
});

describe("nextPauseLabelChange", () => {
  const at = (h: number, min: number, sec = 0) => new Date(2026, 0, 15, h, min, sec).getTime();
  const ten = at(10, 0);
  const quiet = (start: string, end: string, enabled = true) => ({ quietHours: { enabled, start, end } });
  it.each<[string, Partial<Settings>, number | null]>([
    ["nothing paused", {}, null],
    ["a manual pause, whatever else is set", { notificationsPaused: true, notificationsSnoozedUntil: ten + m }, null],
    ["a snooze: its next whole minute left", { notificationsSnoozedUntil: ten + 14 * m + 20 * s }, ten + 20 * s],
    ["a snooze on a whole minute: the next one", { notificationsSnoozedUntil: ten + 3 * m }, ten + m],
    ["a snooze in its last second: its end", { notificationsSnoozedUntil: ten + 400 }, ten + 400],
    ["a snooze that has ended", { notificationsSnoozedUntil: ten - m }, null],
    ["quiet hours ahead: their start", quiet("22:00", "7:00"), at(22, 0)],
    ["quiet hours now: their end", quiet("9:30", "10:45"), at(10, 45)],
    ["quiet hours off", quiet("22:00", "7:00", false), null],
    ["quiet hours with an unreadable start: the end", quiet("25:00", "11:15"), at(11, 15)],
    [
      "a snooze in quiet hours: the sooner",
      { ...quiet("9:00", "10:01"), notificationsSnoozedUntil: ten + 90 * s },
      ten + 30 * s,
    ],
  ])("%s", (_name, settings, next) => {
    expect(nextPauseLabelChange(settings, ten)).toBe(next);
  });

  it("no label changes between now and the instant it names", () => {
    const settings: Partial<Settings> = { ...quiet("10:03", "11:00"), notificationsSnoozedUntil: ten + 2 * m + 30 * s };
    const label = (t: number) => pauseLabel(getPauseState(settings, t), t);
    const changes: number[] = [];
    for (let t = ten; t < at(11, 30); t += 10 * s) if (label(t) !== label(t - 10 * s)) changes.push(t);
    let next: number | null = ten;
    const named: number[] = [];
    while ((next = nextPauseLabelChange(settings, next)) !== null && next < at(11, 30)) named.push(next);
    expect(changes.every((t) => named.includes(t))).toBe(true);
    expect(changes).toEqual([ten + 30 * s, ten + 90 * s, ten + 150 * s, at(10, 3), at(11, 0)]);
  });
});

import { describe, expect, it } from "vitest";
import type { PauseState } from "../notify/pause";
import { pauseLabel, snoozeText } from "./pauseLabel";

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

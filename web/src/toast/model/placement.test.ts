import { describe, expect, it } from "vitest";
import {
  clampBottomOffset,
  clampDismissSeconds,
  clampMaxStack,
  normalizeBottomOffset,
  normalizeDismissMode,
  normalizeOverflowMode,
  normalizePlacement,
  toastDurationMs,
  toastPlacements,
} from "./placement";

describe("placements", () => {
  it("lists the six placements in order with their labels", () => {
    expect(toastPlacements.map((p) => `${p.id}=${p.label}`)).toEqual([
      "top-left=Top left",
      "top-center=Top center",
      "top-right=Top right",
      "bottom-left=Bottom left",
      "bottom-center=Bottom center",
      "bottom-right=Bottom right",
    ]);
  });

  it.each([
    ["top-center", "top-center"],
    ["bottom-left", "bottom-left"],
    ["", "bottom-right"],
    [undefined, "bottom-right"],
    [null, "bottom-right"],
    ["Top-Left", "bottom-right"],
    [" top-left", "bottom-right"],
    ["middle", "bottom-right"],
    [3, "bottom-right"],
    [{ toString: () => "top-left" }, "bottom-right"],
  ])("normalizePlacement(%j) is %s", (value, expected) => {
    expect(normalizePlacement(value)).toBe(expected);
  });

  it.each([
    ["custom", "custom", "queue", "queue"],
    ["priority", "priority", "displace", "displace"],
    ["Custom", "priority", "Queue", "displace"],
    [undefined, "priority", undefined, "displace"],
    [" custom", "priority", "queue ", "displace"],
  ])("modes are compared exactly: %j → %s, %j → %s", (dismiss, dismissOut, overflow, overflowOut) => {
    expect(normalizeDismissMode(dismiss)).toBe(dismissOut);
    expect(normalizeOverflowMode(overflow)).toBe(overflowOut);
  });
});

describe("clamps", () => {
  it.each([
    [1, 2],
    [61, 60],
    [2.5, 3],
    [2.4, 2],
    [30, 30],
    [undefined, 6],
    ["10", 6],
    [NaN, 6],
    [Infinity, 6],
    [-Infinity, 6],
    [null, 6],
  ])("clampDismissSeconds(%j) is %d", (value, expected) => {
    expect(clampDismissSeconds(value)).toBe(expected);
  });

  it.each([
    [0, 1],
    [9, 8],
    [2.5, 3],
    [-2.5, 1],
    [5, 5],
    [undefined, 3],
    ["4", 3],
    [NaN, 3],
    [Infinity, 3],
  ])("clampMaxStack(%j) is %d", (value, expected) => {
    expect(clampMaxStack(value)).toBe(expected);
  });

  it.each([
    [100, 100, 100],
    [900, 500, 500],
    [-900, -200, -200],
    [12.5, 12.5, 13],
    [-2.5, -2.5, -2],
    [Infinity, 0, 0],
    [NaN, 0, 0],
    ["50", 0, 0],
    [undefined, 0, 0],
  ])("bottom offset %j reads as %d and is stored as %d", (value, read, stored) => {
    expect(normalizeBottomOffset(value)).toBe(read);
    expect(clampBottomOffset(value)).toBe(stored);
  });
});

describe("toastDurationMs", () => {
  it.each([
    [10, 12_000],
    [8, 12_000],
    [7, 8_000],
    [6, 8_000],
    [5, 6_000],
    [3, 6_000],
    [2, 4_000],
    [0, 4_000],
    [-5, 4_000],
  ])("priority %d shows for %d ms", (priority, ms) => {
    expect(toastDurationMs(priority, { mode: "priority", customSeconds: 30 })).toBe(ms);
    expect(toastDurationMs(priority, { mode: "anything" })).toBe(ms);
  });

  it.each([
    [30, 30_000],
    [undefined, 6_000],
    [1, 2_000],
    [120, 60_000],
    ["abc", 6_000],
  ])("custom mode with %j seconds shows for %d ms whatever the priority", (seconds, ms) => {
    for (const priority of [0, 5, 10]) {
      expect(toastDurationMs(priority, { mode: "custom", customSeconds: seconds })).toBe(ms);
    }
  });
});

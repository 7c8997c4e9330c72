import { describe, expect, it } from "vitest";
import { windowKindFromHash } from "./windowKind";

describe("windowKindFromHash", () => {
  it.each([
    ["#/toast", "toast"],
    ["", "main"],
    ["#", "main"],
    ["#/", "main"],
    ["#/settings", "main"],
    // Only the exact route picks the toast page; anything else falls back to the main one.
    ["#/toast/", "main"],
    ["#/toasts", "main"],
    ["#toast", "main"],
    ["#/TOAST", "main"],
  ] as const)("%j -> %s", (hash, kind) => {
    expect(windowKindFromHash(hash)).toBe(kind);
  });
});

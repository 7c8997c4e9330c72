import { describe, expect, it } from "vitest";
import { windowKindFromHash } from "./windowKind";

describe("windowKindFromHash", () => {
  it.each([
    ["#/toast", "toast"],
    ["", "main"],
    ["#", "main"],
    ["#/", "main"],
    ["#/settings", "main"],
    // Anything under the toast route picks the toast page; everything else the main one.
    ["#/toast/", "toast"],
    ["#/toast?x=1", "toast"],
    ["#toast", "main"],
    ["#/TOAST", "main"],
  ] as const)("%j -> %s", (hash, kind) => {
    expect(windowKindFromHash(hash)).toBe(kind);
  });
});

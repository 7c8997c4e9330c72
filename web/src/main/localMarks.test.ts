import { expect, it } from "vitest";
import type { LocalState } from "../persistence";
import { forgetIds, markRead, setMarks, toggleMark, type MarkChange } from "./localMarks";

const state: LocalState = { pinnedIds: new Set([1]), dismissedIds: new Set([2]), readIds: new Set([1, 2]) };
const sets = (s: LocalState) => ({ pinned: [...s.pinnedIds], dismissed: [...s.dismissedIds], read: [...s.readIds] });

it.each<[string, MarkChange, ReturnType<typeof sets> | "unchanged"]>([
  ["pin a pinned id", setMarks("pinnedIds", [1], true), "unchanged"],
  ["pin nothing", setMarks("pinnedIds", [], true), "unchanged"],
  ["read ids already read", markRead([2, 1]), "unchanged"],
  ["pin new ids, one twice", setMarks("pinnedIds", [3, 3, 1], true), { pinned: [1, 3], dismissed: [2], read: [1, 2] }],
  ["undismiss", setMarks("dismissedIds", [2, 9], false), { pinned: [1], dismissed: [], read: [1, 2] }],
  ["toggle a pin off", toggleMark("pinnedIds", 1), { pinned: [], dismissed: [2], read: [1, 2] }],
  ["toggle a dismiss on", toggleMark("dismissedIds", 5), { pinned: [1], dismissed: [2, 5], read: [1, 2] }],
  ["forget deleted ids everywhere", forgetIds(new Set([1, 2])), { pinned: [], dismissed: [], read: [] }],
  ["forget unknown ids", forgetIds(new Set([9])), "unchanged"],
])("%s", (_name, change, expected) => {
  const next = change(state);
  if (expected === "unchanged") expect(next).toBe(state);
  else expect(sets(next)).toEqual(expected);
  expect(sets(state)).toEqual({ pinned: [1], dismissed: [2], read: [1, 2] });
});

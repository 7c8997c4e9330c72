import { describe, expect, it } from "vitest";
import type { ToastPayload } from "./payload";
import { addToast, emptyToastStack, promoteQueued, removeToast, trimStack, type ToastStack } from "./stack";

const card = (id: number): ToastPayload => ({
  id,
  appId: 1,
  appName: "app",
  appImage: null,
  mediaUrl: null,
  title: `t${id}`,
  body: "",
  priority: 5,
  date: "2026-01-01T00:00:00Z",
  isMarkdown: false,
});

const ids = (s: ToastStack) => ({ stack: s.stack.map((p) => p.id), queue: s.queue.map((p) => p.id) });
const state = (stack: number[], queue: number[] = []): ToastStack => ({
  stack: stack.map(card),
  queue: queue.map(card),
});
const displace = (maxStack: unknown) => ({ maxStack, overflowMode: "displace" });
const queue = (maxStack: unknown) => ({ maxStack, overflowMode: "queue" });

describe("addToast", () => {
  it.each([
    ["displace drops the oldest", state([3, 2, 1]), 4, displace(3), { stack: [4, 3, 2], queue: [] }],
    ["a shown id moves to the top without growing", state([3, 2, 1]), 1, displace(3), { stack: [1, 3, 2], queue: [] }],
    ["queue mode, full stack, waits", state([1]), 2, queue(1), { stack: [1], queue: [2] }],
    ["queue mode, shown id replaces itself", state([3, 2, 1]), 2, queue(3), { stack: [2, 3, 1], queue: [] }],
    ["queue mode, queued id goes to the end", state([1], [2, 3]), 2, queue(1), { stack: [1], queue: [3, 2] }],
    ["queue mode with room goes on top", state([1]), 2, queue(3), { stack: [2, 1], queue: [] }],
    ["an unknown mode displaces", state([1]), 2, { maxStack: 1, overflowMode: "Queue" }, { stack: [2], queue: [] }],
    [
      "the maximum is clamped",
      state([1, 2, 3, 4, 5, 6, 7, 8]),
      9,
      displace(50),
      { stack: [9, 1, 2, 3, 4, 5, 6, 7], queue: [] },
    ],
    ["a missing maximum is 3", state([1, 2, 3]), 4, displace(undefined), { stack: [4, 1, 2], queue: [] }],
    ["displace leaves an old queue alone", state([1], [5]), 2, displace(1), { stack: [2], queue: [5] }],
  ])("%s", (_name, before, id, options, after) => {
    const next = addToast(before, card(id), options);
    expect(ids(next)).toEqual(after);
    expect(next).not.toBe(before);
  });

  it("keeps every payload waiting in queue mode, however many", () => {
    let s: ToastStack = emptyToastStack;
    for (let id = 1; id <= 500; id++) s = addToast(s, card(id), queue(1));
    expect(s.stack.map((p) => p.id)).toEqual([1]);
    expect(s.queue.map((p) => p.id)).toEqual(Array.from({ length: 499 }, (_, i) => i + 2));
  });
});

describe("promoteQueued", () => {
  it.each([
    ["fills the room, oldest on top", state([11], [1, 2, 3]), queue(3), { stack: [1, 2, 11], queue: [3] }],
    ["after a removal the older waiting card comes first", state([], [2, 3]), queue(1), { stack: [2], queue: [3] }],
  ])("%s", (_name, before, options, after) => {
    expect(ids(promoteQueued(before, options))).toEqual(after);
  });

  it.each([
    ["not in queue mode", state([], [1]), displace(3)],
    ["an empty queue", state([1]), queue(3)],
    ["a full stack", state([1, 2], [3]), queue(2)],
    ["a stack over a lowered maximum", state([1, 2, 3], [4]), queue(1)],
  ])("returns the same state for %s", (_name, before, options) => {
    expect(promoteQueued(before, options)).toBe(before);
  });

  it("shows queued cards in arrival order as the shown ones go", () => {
    let s: ToastStack = addToast(emptyToastStack, card(1), queue(1));
    s = addToast(s, card(2), queue(1));
    s = addToast(s, card(3), queue(1));
    const order: number[] = [];
    while (s.stack.length) {
      order.push(s.stack[0].id);
      s = promoteQueued(removeToast(s, s.stack[0].id), queue(1));
    }
    expect(order).toEqual([1, 2, 3]);
  });
});

describe("removeToast and trimStack", () => {
  it.each([
    ["from the stack", state([1, 2], [3]), 2, { stack: [1], queue: [3] }],
    ["from the queue", state([1], [3, 4]), 3, { stack: [1], queue: [4] }],
  ])("removes %s", (_name, before, id, after) => {
    expect(ids(removeToast(before, id))).toEqual(after);
  });

  it("returns the same state for an id in neither list", () => {
    const s = state([1], [2]);
    expect(removeToast(s, 9)).toBe(s);
  });

  it.each([
    [state([1, 2, 3, 4], [5]), 2, { stack: [1, 2], queue: [5] }],
    [state([1, 2, 3]), 0, { stack: [1], queue: [] }],
    [state([1, 2, 3, 4]), "x", { stack: [1, 2, 3], queue: [] }],
  ])("trims case %#, dropping the rest", (before, max, after) => {
    expect(ids(trimStack(before, max))).toEqual(after);
  });

  it("returns the same state when nothing is cut", () => {
    const s = state([1, 2]);
    expect(trimStack(s, 2)).toBe(s);
    expect(trimStack(s, 8)).toBe(s);
  });
});

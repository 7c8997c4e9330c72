import { describe, expect, it } from "vitest";
import { insertMessage, isDuplicateMessage, mergeMessages, stepTowards, unreadCount } from "./messageList";
import type { GotifyMessage } from "../gotify";
import { message, messages } from "./testing/fakeDeps";

const at = (iso: string) => iso;
const listed = message(1, { title: " Disk full ", message: "sda1\n", date: at("2026-01-01T10:00:00.000Z") });

describe("insertMessage", () => {
  it.each([
    ["same id", message(1), false, false],
    [
      "same app, title and body (trimmed) 5000 ms later",
      message(2, { title: "Disk full", message: " sda1", date: "2026-01-01T10:00:05.000Z" }),
      false,
      true,
    ],
    [
      "the same 5000 ms earlier",
      message(2, { title: "Disk full", message: "sda1", date: "2026-01-01T09:59:55.000Z" }),
      false,
      true,
    ],
    [
      "the same 5001 ms later",
      message(2, { title: "Disk full", message: "sda1", date: "2026-01-01T10:00:05.001Z" }),
      true,
      false,
    ],
    [
      "another application",
      message(2, { appid: 2, title: "Disk full", message: "sda1", date: "2026-01-01T10:00:01.000Z" }),
      true,
      false,
    ],
    [
      "another body",
      message(2, { title: "Disk full", message: "sda2", date: "2026-01-01T10:00:01.000Z" }),
      true,
      false,
    ],
    ["a date that does not parse", message(2, { title: "Disk full", message: "sda1", date: "yesterday" }), true, false],
  ])("%s", (_name, incoming, inserted, duplicate) => {
    const result = insertMessage([listed], incoming);
    expect([result.inserted, result.duplicate]).toEqual([inserted, duplicate]);
    expect(result.list[0].id).toBe(inserted ? incoming.id : 1);
  });

  it("puts a message first whatever its date, and keeps the cap", () => {
    const full = messages(10, 209);
    const old = message(5, { date: "2000-01-01T00:00:00Z" });
    const { list } = insertMessage(full, old);
    expect(list).toHaveLength(200);
    expect(list[0].id).toBe(5);
    expect(list.at(-1)!.id).toBe(11);
  });

  it("never counts a listed message with an unparsable date as a near duplicate", () => {
    const undated = message(1, { date: "" });
    expect(isDuplicateMessage(message(2, { title: "title 1", message: "body 1" }), [undated])).toBe(false);
  });
});

describe("mergeMessages", () => {
  it("adds what is missing, newest first, equal times higher id first, within the cap", () => {
    const t = "2026-01-01T10:00:00Z";
    const list = [message(3, { date: t }), message(1, { date: "2026-01-01T09:00:00Z" })];
    const merged = mergeMessages(list, [message(3, { date: t }), message(4, { date: t }), message(2, { date: "bad" })]);
    expect(merged.map((m) => m.id)).toEqual([4, 3, 1, 2]);
    expect(mergeMessages(list, [message(1)], 200)).toBe(list);
    expect(mergeMessages(messages(1, 150), messages(151, 300)).map((m) => m.id)).toEqual(
      messages(101, 300).map((m) => m.id),
    );
  });
});

it("counts listed messages not marked read", () => {
  expect(unreadCount(messages(1, 4), new Set([2, 3, 99]))).toBe(2);
});

describe("stepTowards", () => {
  const ids = (list: readonly { id: number }[]) => list.map((m) => m.id);
  // Every step from `shown` on, until it reaches `next`.
  function steps(shown: readonly GotifyMessage[], next: readonly GotifyMessage[], maxAdded: number) {
    const path = [shown];
    while (path.at(-1) !== next && path.length < 100) path.push(stepTowards(path.at(-1)!, next, maxAdded, 200));
    return path;
  }

  it("is the next list itself once it adds no more than the step", () => {
    const next = messages(1, 45);
    expect(stepTowards(messages(1, 5), next, 40)).toBe(next);
    expect(stepTowards(messages(1, 45), next, 40)).toBe(next);
  });

  it.each([
    { case: "a burst that replaces a full list", shown: messages(1, 200), next: messages(1001, 1200) },
    { case: "a first fill", shown: [], next: messages(1, 50) },
    { case: "a burst onto a short list", shown: messages(1, 30), next: messages(1, 130) },
  ])("$case: each step adds at most the step, keeps what stays, and arrives", ({ shown, next }) => {
    const path = steps(shown, next, 40);
    expect(path.at(-1)).toBe(next);
    const kept = new Set(ids(next));
    for (let i = 1; i < path.length; i++) {
      const before = new Set(ids(path[i - 1]));
      expect(path[i].filter((m) => !before.has(m.id)).length).toBeLessThanOrEqual(40);
      expect(path[i].length).toBeLessThanOrEqual(200);
      // A row that both lists hold never leaves the screen on the way.
      for (const id of before) if (kept.has(id)) expect(ids(path[i])).toContain(id);
    }
  });

  it("draws first the rows that came first, above what the cap pushes out last", () => {
    const step = stepTowards(messages(1, 200), messages(1001, 1200), 40, 200);
    expect(ids(step)).toEqual([...ids(messages(1001, 1040)), ...ids(messages(41, 200))]);
  });

  it("drops at once a row deleted from the middle of the screen", () => {
    const next = messages(101, 300).filter((m) => m.id !== 150);
    expect(ids(stepTowards(messages(100, 200), next, 40, 200))).not.toContain(150);
  });
});

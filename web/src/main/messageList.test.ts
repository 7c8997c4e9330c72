import { describe, expect, it } from "vitest";
import { insertMessage, isDuplicateMessage, mergeMessages, unreadCount } from "./messageList";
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

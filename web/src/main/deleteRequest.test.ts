import { expect, it } from "vitest";
import { confirmationText, messageLabel, pendingLabel, uniqueIds } from "./deleteRequest";
import { message } from "./testing/fakeDeps";

const list = [
  message(1, { title: "  Backup done " }),
  message(2, { title: " ", message: `  line one\n\n  line\ttwo ${"x".repeat(100)}` }),
  message(3, { title: "", message: "" }),
  // Lengths count UTF-16 units: this emoji would take units 80 and 81, so the cut goes before it.
  message(4, { title: "", message: `${"a".repeat(79)}😀tail` }),
  message(5, { title: "", message: `${"a".repeat(80)}😀` }),
  message(6, { title: "", message: "😀".repeat(80) }),
];

it.each([
  [1, "Backup done"],
  [2, `line one line two ${"x".repeat(62)}`],
  [3, "message #3"],
  [4, "a".repeat(79)],
  [5, "a".repeat(80)],
  [6, "😀".repeat(40)],
  [42, "message #42"],
])("labels message %i", (id, label) => {
  expect(messageLabel(id, list)).toBe(label);
});

it.each([
  [[1], 'Delete "Backup done" from the Gotify server? This cannot be undone.'],
  [[3, 1], "Delete 2 messages from the Gotify server? This cannot be undone.\n\n- message #3\n- Backup done"],
  [
    [1, 3, 7, 8, 9],
    "Delete 5 messages from the Gotify server? This cannot be undone.\n\n- Backup done\n- message #3\n- message #7\n- +2 more",
  ],
])("asks for %j", (ids, text) => {
  expect(confirmationText(ids, list)).toBe(text);
});

it("drops repeated ids in first-seen order and counts the label", () => {
  expect(uniqueIds([5, 3, 5, 1, 3])).toEqual([5, 3, 1]);
  expect([pendingLabel(1), pendingLabel(2)]).toEqual(["1 message", "2 messages"]);
});

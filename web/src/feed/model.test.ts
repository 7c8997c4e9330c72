import { describe, expect, it, vi } from "vitest";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import { emptyFeedFilter, type FeedFilter, type PriorityTier } from "../messages";
import type { LocalState } from "../persistence/localState";
import {
  appMapOf,
  bulkFlag,
  clickRow,
  countChips,
  extendTo,
  filterApps,
  groupByDate,
  movementTarget,
  msUntilRegroup,
  pruneSelection,
  rowRuns,
  rowRunSize,
  selectAll,
  selectOnly,
  splitVisible,
  toggle,
  type Selection,
} from "./model";

// Berlin in 2024: 02:00 -> 03:00 on 31 March, 03:00 -> 02:00 on 27 October.
vi.stubEnv("TZ", "Europe/Berlin");

const local = (text: string) => new Date(text); // no offset: local time

const msg = (id: number, over: Partial<GotifyMessage> = {}): GotifyMessage => ({
  id,
  appid: 1,
  title: `t${id}`,
  message: `body ${id}`,
  priority: 5,
  date: "2024-05-10T12:00:00",
  ...over,
});
const app = (id: number, name: string): GotifyApplication => ({
  id,
  name,
  description: "",
  internal: false,
  image: "",
});
const marks = (over: Partial<Record<keyof LocalState, number[]>> = {}): LocalState => ({
  pinnedIds: new Set(over.pinnedIds ?? []),
  dismissedIds: new Set(over.dismissedIds ?? []),
  readIds: new Set(over.readIds ?? []),
});
const filterOf = (over: {
  query?: string;
  apps?: readonly number[];
  tiers?: readonly PriorityTier[];
  showDismissed?: boolean;
}): FeedFilter => ({
  ...emptyFeedFilter,
  query: over.query ?? "",
  selectedAppIds: new Set(over.apps ?? []),
  selectedPriorities: new Set(over.tiers ?? []),
  showDismissed: over.showDismissed ?? false,
});

describe("filtering", () => {
  const apps = appMapOf([app(1, "Backups"), app(2, "Diskwatch"), app(3, "Web")]);
  const list = [
    msg(1, { appid: 1, message: "DISK FULL on /var", priority: 8 }),
    msg(2, { appid: 2, title: "ok", message: "all good", priority: 8 }),
    msg(3, { appid: 3, title: "deploy", message: "done", priority: 2 }),
    msg(4, { appid: 1, title: undefined, message: "nightly", priority: 9 }),
    msg(5, { appid: 9, title: "orphan", message: "no app", priority: undefined }),
    msg(6, { appid: 3, title: "old", message: "x", priority: 8 }),
  ];
  it.each([
    ["everything but the dismissed", {}, marks({ dismissedIds: [6] }), [1, 2, 3, 4, 5], []],
    ["query trimmed, any case, body or app name", { query: "  disk " }, marks(), [1, 2], []],
    ["a missing title or application name is empty text, not a word", { query: "undefined" }, marks(), [], []],
    ["query spans title and body with one space", { query: "orphan no app" }, marks(), [5], []],
    ["two apps and tier high: or within, and across", { apps: [1, 2], tiers: ["high"] }, marks(), [1, 2], []],
    ["a missing priority is low", { tiers: ["low"] }, marks(), [3, 5], []],
    ["a dismissed pinned message stays hidden", {}, marks({ pinnedIds: [6], dismissedIds: [6] }), [1, 2, 3, 4, 5], []],
    [
      "shown, it is listed among the pinned",
      { showDismissed: true },
      marks({ pinnedIds: [6, 2], dismissedIds: [6] }),
      [1, 3, 4, 5],
      [2, 6],
    ],
  ] as const)("%s", (_, f, state, rest, pinned) => {
    const split = splitVisible(list, filterOf(f), state, apps);
    expect(split.rest.map((m) => m.id)).toEqual(rest);
    expect(split.pinned.map((m) => m.id)).toEqual(pinned);
    expect(split.order).toEqual([...pinned, ...rest]);
    expect([...split.visibleIds].sort()).toEqual([...pinned, ...rest].sort());
  });

  it("lists the apps of all listed messages by name, skipping unknown ids, once each", () => {
    const names = filterApps(
      [msg(1, { appid: 3 }), msg(2, { appid: 9 }), msg(3, { appid: 1 }), msg(4, { appid: 3 })],
      apps,
    );
    expect(names.map((a) => a.name)).toEqual(["Backups", "Web"]);
  });
});

describe("date groups", () => {
  const now = local("2024-05-10T15:00:00");
  it.each([
    ["2024-05-10T00:00:00", "today"],
    ["2024-05-10T23:59:59", "today"],
    ["2024-05-11T00:00:00", "older"], // tomorrow
    ["2024-05-09T23:59:59", "yesterday"],
    ["2024-05-09T00:00:00", "yesterday"],
    ["2024-05-04T00:00:00", "last7"], // six days ago at 00:00
    ["2024-05-03T23:59:59", "older"],
    ["2024-05-03T12:00:00", "older"], // seven days ago
    ["not a date", "older"],
    ["2024-05-10T10:00:00Z", "today"], // 12:00 in Berlin
    ["2024-05-09T22:30:00Z", "today"], // 00:30 in Berlin
  ])("%s -> %s", (date, key) => {
    expect(groupByDate([msg(1, { date })], now).map((g) => g.key)).toEqual([key]);
  });

  it("counts calendar days across a daylight-saving change", () => {
    // 31 March has 23 hours; 1 April 00:30 is still "yesterday" seen from 2 April 00:10.
    const groups = groupByDate(
      [
        msg(1, { date: "2024-04-01T00:30:00" }),
        msg(2, { date: "2024-03-27T00:00:00" }),
        msg(3, { date: "2024-03-26T23:00:00" }),
      ],
      local("2024-04-02T00:10:00"),
    );
    expect(groups.map((g) => [g.key, g.messages.map((m) => m.id)])).toEqual([
      ["yesterday", [1]],
      ["last7", [2]],
      ["older", [3]],
    ]);
  });

  it("orders groups and keeps list order within them; chips leave the pinned out", () => {
    const rest = [
      msg(1, { date: "2024-05-01T10:00:00" }),
      msg(2, { date: "2024-05-10T09:00:00" }),
      msg(3, { date: "2024-05-09T09:00:00" }),
      msg(4, { date: "2024-05-10T08:00:00" }),
      msg(5, { date: "2024-05-06T08:00:00" }),
    ];
    const groups = groupByDate(rest, now);
    expect(groups.map((g) => [g.label, g.messages.map((m) => m.id)])).toEqual([
      ["Today", [2, 4]],
      ["Yesterday", [3]],
      ["Last 7 days", [5]],
      ["Older", [1]],
    ]);
    expect(countChips(groups, rest.length)).toEqual([
      { label: "Today", count: 2 },
      { label: "7 days", count: 4 },
      { label: "All", count: 5 },
    ]);
  });

  it.each([
    ["2024-05-10T15:00:00", 9 * 3600_000 + 5000],
    ["2024-05-10T23:59:59.500", 5500],
    ["2024-05-11T00:00:04.500", 24 * 3600_000 + 500], // the next day's, not today's
    ["2024-03-30T12:00:00", 12 * 3600_000 + 5000],
    ["2024-03-31T01:00:00", 22 * 3600_000 + 5000], // the short day
  ])("regroup timer from %s waits %i ms", (at, ms) => {
    expect(msUntilRegroup(local(at))).toBe(ms);
  });
});

describe("row runs", () => {
  const runsOf = (ids: number[]) => rowRuns(ids.map((id) => msg(id))).map((r) => [r.key, r.messages.map((m) => m.id)]);

  it.each([
    ["an empty list", [], []],
    ["one block", [7, 3, 0], [["0.0", [7, 3, 0]]]],
    [
      "cut where the block changes",
      [17, 16, 15, 8, 2],
      [
        ["2.0", [17, 16]],
        ["1.0", [15, 8]],
        ["0.0", [2]],
      ],
    ],
    [
      "a block met again keeps its keys apart",
      [9, 3, 10],
      [
        ["1.0", [9]],
        ["0.0", [3]],
        ["1.1", [10]],
      ],
    ],
  ])("%s", (_, ids, expected) => {
    expect(runsOf(ids)).toEqual(expected);
  });

  it("leaves every run but the newest as it was when a message arrives", () => {
    const list = Array.from({ length: 100 }, (_, i) => msg(200 - i));
    const before = rowRuns(list);
    const after = rowRuns([msg(201), ...list]);
    expect(after.map((r) => r.key)).toEqual(before.map((r) => r.key));
    expect(after[0].messages.map((m) => m.id).slice(0, 2)).toEqual([201, 200]);
    after.slice(1).forEach((run, i) => expect(run.messages).toEqual(before[i + 1].messages));
    expect(after.every((r) => r.messages.length <= rowRunSize)).toBe(true);
  });
});

describe("selection", () => {
  const order = [10, 20, 30, 40, 50];
  const sel = (ids: number[], activeId: number | null, anchorId: number | null): Selection => ({
    selectedIds: new Set(ids),
    activeId,
    anchorId,
  });
  const plain = { shiftKey: false, ctrlKey: false, metaKey: false };
  const view = (s: Selection) => [[...s.selectedIds].sort((a, b) => a - b), s.activeId, s.anchorId];

  it.each([
    ["plain click selects only", sel([10, 20], 20, 10), 40, plain, [[40], 40, 40]],
    ["shift extends from the anchor", sel([20], 20, 20), 40, { ...plain, shiftKey: true }, [[20, 30, 40], 40, 20]],
    ["shift upwards", sel([40], 40, 40), 10, { ...plain, shiftKey: true }, [[10, 20, 30, 40], 10, 40]],
    [
      "shift without anchor starts at the active one",
      sel([], 30, null),
      50,
      { ...plain, shiftKey: true },
      [[30, 40, 50], 50, null],
    ],
    [
      "shift with nothing starts at the row itself",
      sel([], null, null),
      30,
      { ...plain, shiftKey: true },
      [[30], 30, null],
    ],
    [
      "shift from an anchor no longer visible selects only",
      sel([99], 99, 99),
      30,
      { ...plain, shiftKey: true },
      [[30], 30, 30],
    ],
    [
      "shift wins over ctrl",
      sel([10], 10, 10),
      20,
      { shiftKey: true, ctrlKey: true, metaKey: false },
      [[10, 20], 20, 10],
    ],
    ["ctrl adds", sel([10], 10, 10), 30, { ...plain, ctrlKey: true }, [[10, 30], 30, 30]],
    ["cmd adds", sel([10], 10, 10), 30, { ...plain, metaKey: true }, [[10, 30], 30, 30]],
    [
      "ctrl on the only selected row empties it, the row stays active",
      sel([20], 20, 20),
      20,
      { ...plain, ctrlKey: true },
      [[], 20, 20],
    ],
  ] as const)("%s", (_, start, id, mods, expected) => {
    expect(view(clickRow(start, id, mods, order))).toEqual(expected);
  });

  it("Shift+Down twice then Shift+Home keeps the anchor", () => {
    let s = selectOnly(20);
    for (let i = 0; i < 2; i++) s = extendTo(s, movementTarget(order, s.activeId, "next")!, order);
    expect(view(s)).toEqual([[20, 30, 40], 40, 20]);
    s = extendTo(s, movementTarget(order, s.activeId, "first")!, order);
    expect(view(s)).toEqual([[10, 20], 10, 20]);
  });

  it.each([
    ["next", null, 10],
    ["next", 30, 40],
    ["next", 50, 50],
    ["previous", null, 10],
    ["previous", 10, 10],
    ["previous", 30, 20],
    ["first", 30, 10],
    ["last", null, 50],
  ] as const)("%s from %s -> %s", (move, from, to) => {
    expect(movementTarget(order, from, move)).toBe(to);
  });

  it("select all keeps the active message, or activates the first", () => {
    expect(view(selectAll(sel([30], 30, 30), order))).toEqual([order, 30, 30]);
    expect(view(selectAll(sel([], null, null), order))).toEqual([order, 10, 10]);
  });

  it("pruning drops unlisted ids, moves an unlisted active id to the first visible, and is a no-op otherwise", () => {
    const start = sel([20, 30], 30, 20);
    expect(pruneSelection(start, new Set([10, 20, 30]), order)).toBe(start);
    expect(view(pruneSelection(start, new Set([10, 20]), [10, 20]))).toEqual([[20], 10, 20]);
    expect(view(pruneSelection(sel([], 30, null), new Set(), []))).toEqual([[], null, null]);
  });

  it("toggle keeps the removed row active", () => {
    expect(view(toggle(sel([10, 20], 20, 10), 10))).toEqual([[20], 10, 10]);
  });

  it.each([
    [[1, 2], [1], true],
    [[1, 2], [1, 2], false],
    [[1, 2], [], true],
  ])("bulk mark flag for %j with %j marked is %s", (ids, marked, flag) => {
    expect(bulkFlag(ids, new Set(marked))).toBe(flag);
  });
});

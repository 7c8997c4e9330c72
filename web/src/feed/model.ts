// The feed's derived values and selection rules, as plain functions over plain values so they are
// tested without a DOM.
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import type { LocalState } from "../persistence/localState";
import { messagePriority, messageTime, priorityTier, type FeedFilter } from "../messages";

export type AppMap = ReadonlyMap<number, GotifyApplication>;

export function appMapOf(applications: readonly GotifyApplication[]): AppMap {
  return new Map(applications.map((app) => [app.id, app]));
}

const collator = new Intl.Collator();

/** The applications of the listed messages (filtered or not), by name. */
export function filterApps(messages: readonly GotifyMessage[], apps: AppMap): GotifyApplication[] {
  const seen = new Set<number>();
  const list: GotifyApplication[] = [];
  for (const m of messages) {
    if (seen.has(m.appid)) continue;
    seen.add(m.appid);
    const app = apps.get(m.appid);
    if (app) list.push(app);
  }
  return list.sort((a, b) => collator.compare(a.name ?? "", b.name ?? ""));
}

export function dismissedCount(messages: readonly GotifyMessage[], localState: LocalState): number {
  let n = 0;
  for (const m of messages) if (localState.dismissedIds.has(m.id)) n++;
  return n;
}

export interface VisibleSplit {
  pinned: GotifyMessage[];
  rest: GotifyMessage[];
  visibleIds: ReadonlySet<number>;
  /** Pinned first, then the rest: the order of keyboard movement and range selection. */
  order: number[];
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function splitVisible(
  messages: readonly GotifyMessage[],
  filter: FeedFilter,
  localState: LocalState,
  apps: AppMap,
): VisibleSplit {
  const query = filter.query.trim().toLowerCase();
  const pinned: GotifyMessage[] = [];
  const rest: GotifyMessage[] = [];
  const visibleIds = new Set<number>();
  for (const m of messages) {
    if (!filter.showDismissed && localState.dismissedIds.has(m.id)) continue;
    if (filter.selectedAppIds.size > 0 && !filter.selectedAppIds.has(m.appid)) continue;
    if (filter.selectedPriorities.size > 0 && !filter.selectedPriorities.has(priorityTier(messagePriority(m))))
      continue;
    if (query !== "") {
      const haystack = `${text(m.title)} ${text(m.message)} ${text(apps.get(m.appid)?.name)}`.toLowerCase();
      if (!haystack.includes(query)) continue;
    }
    visibleIds.add(m.id);
    (localState.pinnedIds.has(m.id) ? pinned : rest).push(m);
  }
  return { pinned, rest, visibleIds, order: [...pinned, ...rest].map((m) => m.id) };
}

/**
 * Ids per run of list rows: an arrival joins the newest run, and every other run keeps its messages.
 * A run in view is drawn whole, so a longer run holds more rows off screen (16 held some 5 MB more).
 */
export const rowRunSize = 8;

export interface RowRunSlice {
  /** Stays the same while the run gains or loses messages. */
  key: string;
  messages: GotifyMessage[];
}

/** The list, in order, cut wherever the next message's id falls in another block of `rowRunSize`. */
export function rowRuns(messages: readonly GotifyMessage[]): RowRunSlice[] {
  const runs: RowRunSlice[] = [];
  const blocksSeen = new Map<number, number>();
  let current: RowRunSlice | null = null;
  let block = Number.NaN;
  for (const m of messages) {
    const next = Math.floor(m.id / rowRunSize);
    if (current === null || next !== block) {
      block = next;
      // A block met again further down (an out-of-order list) gets a key of its own.
      const seen = blocksSeen.get(next) ?? 0;
      blocksSeen.set(next, seen + 1);
      current = { key: `${next}.${seen}`, messages: [] };
      runs.push(current);
    }
    current.messages.push(m);
  }
  return runs;
}

export type DateGroupKey = "today" | "yesterday" | "last7" | "older";

export interface DateGroup {
  key: DateGroupKey;
  label: string;
  messages: GotifyMessage[];
}

const groupLabels: Record<DateGroupKey, string> = {
  today: "Today",
  yesterday: "Yesterday",
  last7: "Last 7 days",
  older: "Older",
};

// Built from calendar fields, so a day across a daylight-saving change is still one day.
const localMidnight = (now: Date, dayOffset: number): number =>
  new Date(now.getFullYear(), now.getMonth(), now.getDate() + dayOffset).getTime();

export function groupByDate(messages: readonly GotifyMessage[], now: Date = new Date()): DateGroup[] {
  const today = localMidnight(now, 0);
  const tomorrow = localMidnight(now, 1);
  const yesterday = localMidnight(now, -1);
  const weekStart = localMidnight(now, -6);
  const buckets: Record<DateGroupKey, GotifyMessage[]> = { today: [], yesterday: [], last7: [], older: [] };
  for (const m of messages) {
    const t = messageTime(m);
    let key: DateGroupKey = "older";
    if (t !== null) {
      if (t >= today && t < tomorrow) key = "today";
      else if (t >= yesterday && t < today) key = "yesterday";
      else if (t >= weekStart && t < yesterday) key = "last7";
    }
    buckets[key].push(m);
  }
  return (["today", "yesterday", "last7", "older"] as const)
    .filter((key) => buckets[key].length > 0)
    .map((key) => ({ key, label: groupLabels[key], messages: buckets[key] }));
}

export interface CountChip {
  label: string;
  count: number;
}

export function countChips(groups: readonly DateGroup[], restSize: number): CountChip[] {
  const size = (key: DateGroupKey) => groups.find((g) => g.key === key)?.messages.length ?? 0;
  return [
    { label: "Today", count: size("today") },
    { label: "7 days", count: size("today") + size("yesterday") + size("last7") },
    { label: "All", count: restSize },
  ];
}

/** Milliseconds until the next local day's 00:00:05, at least one second. */
export function msUntilRegroup(now: Date): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 5, 0).getTime();
  return Math.max(1000, next - now.getTime());
}

/** The local calendar day of a moment, as a comparable text. */
export function localDayKey(now: Date): string {
  return `${now.getFullYear()}-${now.getMonth()}-${now.getDate()}`;
}

// Selection --------------------------------------------------------------------------------------

export interface Selection {
  selectedIds: ReadonlySet<number>;
  activeId: number | null;
  anchorId: number | null;
}

export const emptySelection: Selection = { selectedIds: new Set(), activeId: null, anchorId: null };

export function selectOnly(id: number): Selection {
  return { selectedIds: new Set([id]), activeId: id, anchorId: id };
}

export function toggle(sel: Selection, id: number): Selection {
  const selectedIds = new Set(sel.selectedIds);
  if (selectedIds.has(id)) selectedIds.delete(id);
  else selectedIds.add(id);
  return { selectedIds, activeId: id, anchorId: id };
}

export function extendTo(sel: Selection, id: number, order: readonly number[]): Selection {
  const start = sel.anchorId ?? sel.activeId ?? id;
  const from = order.indexOf(start);
  const to = order.indexOf(id);
  if (from < 0 || to < 0) return selectOnly(id);
  const [lo, hi] = from <= to ? [from, to] : [to, from];
  return { selectedIds: new Set(order.slice(lo, hi + 1)), activeId: id, anchorId: sel.anchorId };
}

export function clearSelection(sel: Selection): Selection {
  return { selectedIds: new Set(), activeId: null, anchorId: sel.anchorId };
}

export interface Modifiers {
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

/** A click (or Enter/Space) on a row. */
export function clickRow(sel: Selection, id: number, mods: Modifiers, order: readonly number[]): Selection {
  if (mods.shiftKey) return extendTo(sel, id, order);
  if (mods.ctrlKey || mods.metaKey) return toggle(sel, id);
  return selectOnly(id);
}

export function selectAll(sel: Selection, order: readonly number[]): Selection {
  if (order.length === 0) return sel;
  const selectedIds = new Set(order);
  if (sel.activeId === null) return { selectedIds, activeId: order[0], anchorId: order[0] };
  return { ...sel, selectedIds };
}

/** The active message left the view: the first visible message takes its place, or none; the
 * selected ids and the anchor stay. */
export function moveActiveOn(sel: Selection, order: readonly number[]): Selection {
  const activeId = order[0] ?? null;
  return activeId === sel.activeId ? sel : { ...sel, activeId };
}

/** Ids no longer listed leave the selection; an active id no longer listed moves to the first
 * visible message. The same object comes back when nothing changed. */
export function pruneSelection(sel: Selection, listed: ReadonlySet<number>, order: readonly number[]): Selection {
  let pruned = sel;
  for (const id of sel.selectedIds) {
    if (!listed.has(id)) {
      pruned = { ...sel, selectedIds: new Set([...sel.selectedIds].filter((x) => listed.has(x))) };
      break;
    }
  }
  return sel.activeId !== null && !listed.has(sel.activeId) ? moveActiveOn(pruned, order) : pruned;
}

export type Movement = "next" | "previous" | "first" | "last";

export function movementTarget(order: readonly number[], activeId: number | null, move: Movement): number | null {
  if (order.length === 0) return null;
  const at = activeId === null ? -1 : order.indexOf(activeId);
  switch (move) {
    case "first":
      return order[0];
    case "last":
      return order[order.length - 1];
    case "next":
      return at < 0 ? order[0] : order[Math.min(at + 1, order.length - 1)];
    case "previous":
      return at <= 0 ? order[0] : order[at - 1];
  }
}

/** Pin (or dismiss) all unless all already carry the mark; then clear it on all. */
export function bulkFlag(ids: Iterable<number>, marked: ReadonlySet<number>): boolean {
  for (const id of ids) if (!marked.has(id)) return true;
  return false;
}

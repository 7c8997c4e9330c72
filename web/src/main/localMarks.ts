// Changes of the local read/pin/dismiss marks. Each returns the record it was given when nothing
// changes, so callers can skip the save.
import type { LocalState } from "../persistence";

type MarkSet = "pinnedIds" | "dismissedIds" | "readIds";
export type MarkChange = (state: LocalState) => LocalState;

function withSet(state: LocalState, key: MarkSet, next: Set<number>): LocalState {
  return { ...state, [key]: next };
}

export function setMarks(key: MarkSet, ids: Iterable<number>, on: boolean): MarkChange {
  return (state) => {
    const current = state[key];
    let next: Set<number> | null = null;
    for (const id of ids) {
      if ((next ?? current).has(id) === on) continue;
      next ??= new Set(current);
      if (on) next.add(id);
      else next.delete(id);
    }
    return next === null ? state : withSet(state, key, next);
  };
}

export function toggleMark(key: MarkSet, id: number): MarkChange {
  return (state) => setMarks(key, [id], !state[key].has(id))(state);
}

export const markRead = (ids: Iterable<number>): MarkChange => setMarks("readIds", ids, true);

/** Forgets the ids in all three sets (deleted messages). */
export function forgetIds(ids: ReadonlySet<number>): MarkChange {
  return (state) =>
    [setMarks("pinnedIds", ids, false), setMarks("dismissedIds", ids, false), markUnread(ids)].reduce(
      (s, f) => f(s),
      state,
    );
}

const markUnread = (ids: Iterable<number>): MarkChange => setMarks("readIds", ids, false);

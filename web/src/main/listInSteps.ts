// A burst of new messages joins the list on screen a few dozen rows per commit.
import { startTransition, useEffect, useMemo, useReducer, useRef } from "react";
import type { GotifyMessage } from "../gotify";
import { stepTowards } from "./messageList";

// Committing a row costs the page about a third of a millisecond: each step is a task short enough
// not to hold up input or (where both windows share one web process) the toast window.
export const rowsAddedPerCommit = 40;

/**
 * `list` at most `rowsAddedPerCommit` rows ahead of the list last shown, which the view reports
 * through `shown` when it commits; while the two differ, the next step follows in a render the page
 * can interrupt.
 */
export function useListInSteps(list: readonly GotifyMessage[]): {
  list: readonly GotifyMessage[];
  shown: (list: readonly GotifyMessage[]) => void;
} {
  const onScreen = useRef(list);
  const [step, stepOn] = useReducer((n: number) => n + 1, 0);
  // Read from the last commit, so a render the page throws away changes nothing.
  const stepped = useMemo(
    () => stepTowards(onScreen.current, list, rowsAddedPerCommit),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `step` asks for the next step
    [list, step],
  );
  useEffect(() => {
    if (stepped !== list) startTransition(stepOn);
  });
  return {
    list: stepped,
    shown: (shownList) => {
      onScreen.current = shownList;
    },
  };
}

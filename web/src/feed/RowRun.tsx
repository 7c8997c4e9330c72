import { memo } from "react";
import type { GotifyMessage } from "../gotify/model";
import type { LocalState } from "../persistence/localState";
import type { AppMap } from "./model";
import { MessageRow, type RowSelectEvent } from "./MessageRow";

export interface RowRunProps {
  messages: readonly GotifyMessage[];
  appMap: AppMap;
  selectedIds: ReadonlySet<number>;
  localState: LocalState;
  day: string;
  onSelect: (event: RowSelectEvent, id: number) => void;
}

const sameMessages = (a: readonly GotifyMessage[], b: readonly GotifyMessage[]) =>
  a.length === b.length && a.every((m, i) => m === b[i]);

// A row's height until it has been drawn once.
const rowHeightRem = 5.25;

/**
 * One run of list rows (see `rowRuns`): it redraws only when its own messages or the marks change.
 * The page skips the style, layout and paint of a run off screen as one box, so a change to the list
 * costs the rows in view, not all of them. The run's own list items are presentational: the rows
 * are the outer list's items.
 */
export const RowRun = memo(
  function RowRun({ messages, appMap, selectedIds, localState, day, onSelect }: RowRunProps) {
    return (
      <li
        role="none"
        className="border-b border-zq-border/60 [content-visibility:auto] last:border-b-0"
        style={{ containIntrinsicSize: `auto ${messages.length * rowHeightRem}rem` }}
      >
        <ul role="none">
          {messages.map((m) => (
            <li key={m.id} data-row-id={m.id} className="border-b border-zq-border/60 last:border-b-0">
              <MessageRow
                message={m}
                application={appMap.get(m.appid)}
                selected={selectedIds.has(m.id)}
                pinned={localState.pinnedIds.has(m.id)}
                dismissed={localState.dismissedIds.has(m.id)}
                unread={!localState.readIds.has(m.id)}
                day={day}
                onSelect={onSelect}
              />
            </li>
          ))}
        </ul>
      </li>
    );
  },
  (before, after) =>
    sameMessages(before.messages, after.messages) &&
    before.appMap === after.appMap &&
    before.selectedIds === after.selectedIds &&
    before.localState === after.localState &&
    before.day === after.day &&
    before.onSelect === after.onSelect,
);

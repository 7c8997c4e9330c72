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

/** One run of list rows (see `rowRuns`): it redraws only when its own messages or the marks change. */
export const RowRun = memo(
  function RowRun({ messages, appMap, selectedIds, localState, day, onSelect }: RowRunProps) {
    return messages.map((m) => (
      <li
        key={m.id}
        data-row-id={m.id}
        className="border-b border-zq-border/60 [contain-intrinsic-size:auto_5.25rem] [content-visibility:auto] last:border-b-0"
      >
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
    ));
  },
  (before, after) =>
    sameMessages(before.messages, after.messages) &&
    before.appMap === after.appMap &&
    before.selectedIds === after.selectedIds &&
    before.localState === after.localState &&
    before.day === after.day &&
    before.onSelect === after.onSelect,
);

// A plain list of the messages, until the feed takes its place.
import { memo } from "react";
import type { GotifyMessage } from "../gotify";
import type { LocalState } from "../persistence";

export const MessageListPlaceholder = memo(function MessageListPlaceholder({ messages, localState, onDelete }: {
  messages: readonly GotifyMessage[];
  localState: LocalState;
  onDelete(id: number): void;
}) {
  if (messages.length === 0) return <p className="text-sm text-zq-text-muted">No messages yet.</p>;
  return (
    <ul className="flex flex-col gap-2" data-message-list="">
      {messages.map((m) => (
        <li key={m.id} data-message-id={m.id} data-read={localState.readIds.has(m.id) ? "true" : "false"}
          className="flex items-start gap-3 rounded-zq border border-zq-border bg-zq-surface px-4 py-3">
          <div className="min-w-0 flex-1">
            <div className="font-medium">{m.title}</div>
            <div className="whitespace-pre-wrap break-words text-sm text-zq-text-muted">{m.message}</div>
          </div>
          <button type="button" data-delete={m.id} className="text-sm text-zq-danger" onClick={() => onDelete(m.id)}>Delete</button>
        </li>
      ))}
    </ul>
  );
});

// Texts and id handling of a delete on the server.
import type { GotifyMessage } from "../gotify";

export const undoDelayMs = 5000;

export const deleteTexts = {
  pendingAlert: "Finish or undo the pending delete before deleting more messages.",
  failedAlert: (failed: number, requested: number) =>
    `Failed to delete ${failed} of ${requested} messages. See console for details.`,
} as const;

/** The ids in request order, each once. */
export function uniqueIds(ids: Iterable<number>): number[] {
  return [...new Set(ids)];
}

const labelLength = 80;

/** The first `max` UTF-16 units, one fewer where the cut would split a surrogate pair. */
function cutUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
}

export function messageLabel(id: number, list: readonly GotifyMessage[]): string {
  const message = list.find((m) => m.id === id);
  const title = typeof message?.title === "string" ? message.title.trim() : "";
  if (title !== "") return title;
  const body =
    typeof message?.message === "string" ? cutUnits(message.message.trim().replace(/\s+/g, " "), labelLength) : "";
  if (body !== "") return body;
  return `message #${id}`;
}

export function pendingLabel(count: number): string {
  return count === 1 ? "1 message" : `${count} messages`;
}

export function confirmationText(ids: readonly number[], list: readonly GotifyMessage[]): string {
  if (ids.length === 1) return `Delete "${messageLabel(ids[0], list)}" from the Gotify server? This cannot be undone.`;
  const lines = ids.slice(0, 3).map((id) => `- ${messageLabel(id, list)}`);
  if (ids.length > 3) lines.push(`- +${ids.length - 3} more`);
  return `Delete ${ids.length} messages from the Gotify server? This cannot be undone.\n\n${lines.join("\n")}`;
}

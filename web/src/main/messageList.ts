// The newest-first message list and the rules that keep it: duplicates, the cap, merging a fetch.
import type { GotifyMessage } from "../gotify";
import { messageTime } from "../messages";

export const listCap = 200;
export const restFetchLimit = 50;
export const duplicateWindowMs = 5000;

interface Key {
  time: number | null;
  title: string;
  body: string;
}

// Messages are never changed once received, so what the duplicate rule compares is worked out once
// per message: a burst compares each new message with the whole list.
const keys = new WeakMap<GotifyMessage, Key>();
const trimmed = (text: unknown) => (typeof text === "string" ? text.trim() : "");

function keyOf(message: GotifyMessage): Key {
  let key = keys.get(message);
  if (!key) {
    key = { time: messageTime(message), title: trimmed(message.title), body: trimmed(message.message) };
    keys.set(message, key);
  }
  return key;
}

/** Another listed message of the same application with the same title and body, dated close by. */
export function isDuplicateMessage(
  message: GotifyMessage,
  list: readonly GotifyMessage[],
  windowMs = duplicateWindowMs,
): boolean {
  const { time, title, body } = keyOf(message);
  if (time === null) return false;
  return list.some((other) => {
    if (other.id === message.id || other.appid !== message.appid) return false;
    const key = keyOf(other);
    return key.time !== null && Math.abs(key.time - time) <= windowMs && key.title === title && key.body === body;
  });
}

export interface InsertResult {
  list: readonly GotifyMessage[];
  inserted: boolean;
  duplicate: boolean;
}

export function insertMessage(list: readonly GotifyMessage[], message: GotifyMessage, cap = listCap): InsertResult {
  if (list.some((m) => m.id === message.id)) return { list, inserted: false, duplicate: false };
  if (isDuplicateMessage(message, list)) return { list, inserted: false, duplicate: true };
  return { list: [message, ...list].slice(0, cap), inserted: true, duplicate: false };
}

/** The list with the fetched messages it lacks, newest first (equal times: higher id first), cut to the cap. */
export function mergeMessages(
  list: readonly GotifyMessage[],
  fetched: readonly GotifyMessage[],
  cap = listCap,
): readonly GotifyMessage[] {
  const listed = new Set(list.map((m) => m.id));
  const added = fetched.filter((m) => !listed.has(m.id));
  if (added.length === 0) return list;
  const seen = new Set<number>();
  const joined = [...list, ...added].filter((m) => (seen.has(m.id) ? false : (seen.add(m.id), true)));
  return joined
    .map((m) => ({ m, t: messageTime(m) ?? 0 }))
    .sort((a, b) => b.t - a.t || b.m.id - a.m.id)
    .map(({ m }) => m)
    .slice(0, cap);
}

export function withoutIds(list: readonly GotifyMessage[], ids: ReadonlySet<number>): readonly GotifyMessage[] {
  return list.some((m) => ids.has(m.id)) ? list.filter((m) => !ids.has(m.id)) : list;
}

/** Listed messages not marked read. */
export function unreadCount(list: readonly GotifyMessage[], readIds: ReadonlySet<number>): number {
  let count = 0;
  for (const m of list) if (!readIds.has(m.id)) count++;
  return count;
}

/**
 * A step from the list on screen towards `next` that adds at most `maxAdded` of the rows it lacks,
 * the ones lowest in `next` (those that came first), so a burst draws in pieces a frame can hold,
 * each a list the page really held on the way. Rows gone from the bottom of the screen (the cap's)
 * stay below until the rows that displaced them are drawn; rows gone from elsewhere go at once.
 * `next` itself once it is within reach.
 */
export function stepTowards(
  shown: readonly GotifyMessage[],
  next: readonly GotifyMessage[],
  maxAdded: number,
  cap = listCap,
): readonly GotifyMessage[] {
  const onScreen = new Set(shown.map((m) => m.id));
  const added = next.filter((m) => !onScreen.has(m.id));
  if (added.length <= maxAdded) return next;
  const drawnNow = new Set(added.slice(-maxAdded));
  const inNext = new Set(next.map((m) => m.id));
  let tail = shown.length;
  while (tail > 0 && !inNext.has(shown[tail - 1].id)) tail--;
  return [...next.filter((m) => onScreen.has(m.id) || drawnNow.has(m)), ...shown.slice(tail)].slice(0, cap);
}

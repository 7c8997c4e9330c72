// Message dates as the user reads them, in the web view's locale.

// Go writes up to nine fraction digits; cut them to milliseconds so every engine's parser takes them.
const longFraction = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})\d+/;

/** The date of a message's text, or null when it does not parse. */
export function parseMessageDate(text: string): Date | null {
  if (typeof text !== "string") return null;
  const date = new Date(text.replace(longFraction, "$1"));
  return Number.isNaN(date.getTime()) ? null : date;
}

// Messages are never changed once received, and every arrival looks at the whole list's times.
const times = new WeakMap<object, number | null>();

/** A message's date as epoch milliseconds; null when it does not parse. */
export function messageTime(message: { readonly date: string }): number | null {
  let time = times.get(message);
  if (time === undefined) {
    time = parseMessageDate(message.date)?.getTime() ?? null;
    times.set(message, time);
  }
  return time;
}

let timeFormat: Intl.DateTimeFormat | undefined;
let dayTimeFormat: Intl.DateTimeFormat | undefined;
let longFormat: Intl.DateTimeFormat | undefined;

const sameLocalDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "14:05" today; "Mar 3, 14:05" on any other day (never the year). */
export function formatMessageTime(text: string, now: Date = new Date()): string {
  const date = parseMessageDate(text);
  if (!date) return text;
  if (sameLocalDay(date, now)) {
    timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
    return timeFormat.format(date);
  }
  dayTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
  return dayTimeFormat.format(date);
}

/** "Tue, Mar 3, 14:05": the detail pane's date. */
export function formatMessageDate(text: string): string {
  const date = parseMessageDate(text);
  if (!date) return text;
  longFormat ??= new Intl.DateTimeFormat(undefined, {
    weekday: "short",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
  return longFormat.format(date);
}

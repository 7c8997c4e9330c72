import type { PauseState } from "../notify/pause";

const MINUTE = 60_000;

/** "Snoozed 15m", "Snoozed 1h", "Snoozed 1h 1m": the time left until `until`, minutes rounded up. */
export function snoozeText(until: number, now: number = Date.now()): string {
  const minutes = Math.ceil(Math.max(0, until - now) / MINUTE);
  if (minutes < 60) return `Snoozed ${minutes}m`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `Snoozed ${hours}h` : `Snoozed ${hours}h ${rest}m`;
}

/** The header's pause badge text; empty when nothing holds notifications back. */
export function pauseLabel(pause: PauseState, now: number = Date.now(), locales?: string | string[]): string {
  switch (pause.kind) {
    case "manual":
      return "paused";
    case "snooze":
      return snoozeText(pause.until, now).toLowerCase();
    case "quiet":
      return `quiet until ${new Date(pause.until).toLocaleTimeString(locales, { hour: "numeric", minute: "2-digit" })}`;
    default:
      return "";
  }
}

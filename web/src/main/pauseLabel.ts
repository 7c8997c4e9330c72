import { getPauseState, isSnoozeActive, nextTimeOfDay, parseTimeOfDay, type PauseState } from "../notify/pause";
import type { Settings } from "../persistence";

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

/**
 * The next instant after `now` at which the pause label of `settings` may read differently with no
 * change of the settings: a snooze's next whole minute or its end, quiet hours' next start or end.
 * Null when only a change of the settings can change it.
 */
export function nextPauseLabelChange(settings: Partial<Settings>, now: number): number | null {
  if (getPauseState(settings, now).kind === "manual") return null;
  let next = Infinity;
  const until = settings.notificationsSnoozedUntil;
  // The minutes left are rounded up: the text steps as the time left reaches a whole minute.
  if (isSnoozeActive(until, now)) next = now + ((until! - now) % MINUTE || MINUTE);
  const quiet = settings.quietHours;
  if (quiet?.enabled === true) {
    for (const text of [quiet.start, quiet.end]) {
      const minutes = parseTimeOfDay(text);
      if (minutes !== null) next = Math.min(next, nextTimeOfDay(Math.floor(minutes / 60), minutes % 60, now));
    }
  }
  return next === Infinity ? null : next;
}

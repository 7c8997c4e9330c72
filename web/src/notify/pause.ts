// Pause, snooze and quiet hours: the evaluated pause state of a settings record.
import type { QuietHours, Settings } from "../persistence";

export type PauseState =
  | { kind: "none" }
  | { kind: "manual" }
  | { kind: "snooze"; until: number }
  | { kind: "quiet"; until: Date };

export function parseTimeOfDay(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h <= 23 && min <= 59 ? h * 60 + min : null;
}

export function isQuietHoursActive(quiet: QuietHours | undefined | null, at: Date): boolean {
  if (!quiet || quiet.enabled !== true) return false;
  const start = parseTimeOfDay(quiet.start);
  const end = parseTimeOfDay(quiet.end);
  if (start === null || end === null || start === end) return false;
  const minute = at.getHours() * 60 + at.getMinutes();
  return start < end ? minute >= start && minute < end : minute >= start || minute < end;
}

export function nextQuietHoursEnd(quiet: QuietHours, now: Date): Date {
  const end = parseTimeOfDay(quiet.end);
  if (end === null) return now;
  const at = new Date(now);
  at.setHours(Math.floor(end / 60), end % 60, 0, 0);
  if (at.getTime() <= now.getTime()) at.setDate(at.getDate() + 1);
  return at;
}

export function isSnoozeActive(until: number | undefined | null, now: number): boolean {
  return typeof until === "number" && now < until;
}

export function getPauseState(settings: Settings, now: number = Date.now()): PauseState {
  if (settings.notificationsPaused === true) return { kind: "manual" };
  if (isSnoozeActive(settings.notificationsSnoozedUntil, now)) {
    return { kind: "snooze", until: settings.notificationsSnoozedUntil as number };
  }
  const at = new Date(now);
  if (isQuietHoursActive(settings.quietHours, at)) return { kind: "quiet", until: nextQuietHoursEnd(settings.quietHours!, at) };
  return { kind: "none" };
}

export function isNotificationPaused(settings: Settings): boolean {
  return getPauseState(settings).kind !== "none";
}

export function nextTimeOfDay(hour: number, minute: number, now: number = Date.now()): number {
  const at = new Date(now);
  at.setHours(hour, minute, 0, 0);
  if (at.getTime() <= now) at.setDate(at.getDate() + 1);
  return at.getTime();
}

export function isAppMuted(mutes: Record<string, number> | undefined, appId: number, now: number = Date.now()): boolean {
  const expiry = mutes?.[String(appId)];
  return typeof expiry === "number" && expiry > now;
}

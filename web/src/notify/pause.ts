// What holds notifications back: a manual pause, a snooze, daily quiet hours and per-application
// mutes. Pure functions over the settings and a point in time; they never write the store and
// never change their arguments. Times of day are local wall-clock times; instants are epoch ms.
import { isAppIdKey, type QuietHours, type Settings } from "../persistence";

export type PauseState =
  { kind: "none" } | { kind: "manual" } | { kind: "snooze"; until: number } | { kind: "quiet"; until: Date };

/** The expiry of a mute without end: 2^53 − 1, the largest exact integer of a JS number. */
export const muteForeverExpiry = Number.MAX_SAFE_INTEGER;

export type AppMutes = Readonly<Record<string, number>>;

const timeOfDay = /^(\d{1,2}):(\d{2})$/;

/** Minutes after midnight of "H:MM" or "HH:MM", or null for any other text. */
export function parseTimeOfDay(text: string): number | null {
  const m = typeof text === "string" ? timeOfDay.exec(text) : null;
  if (!m) return null;
  const hours = Number(m[1]);
  const minutes = Number(m[2]);
  return hours <= 23 && minutes <= 59 ? hours * 60 + minutes : null;
}

const toMs = (now: number | Date): number => (typeof now === "number" ? now : now.getTime());

/** Active from the start minute up to, not including, the end minute; crosses midnight when the
 * start lies after the end. Equal times never mean a whole day. */
export function isQuietHoursActive(quietHours: QuietHours | null | undefined, at: Date): boolean {
  if (!quietHours || quietHours.enabled !== true) return false;
  const start = parseTimeOfDay(quietHours.start);
  const end = parseTimeOfDay(quietHours.end);
  if (start === null || end === null || start === end) return false;
  const minute = at.getHours() * 60 + at.getMinutes();
  return start < end ? start <= minute && minute < end : minute >= start || minute < end;
}

// The given local wall-clock time on now's calendar day, or on the next day when that is not
// after now. Built from calendar fields, so a daylight-saving change in between does not shift it.
function nextWallClock(now: Date, hour: number, minute: number): Date {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour, minute, 0, 0);
  if (today.getTime() > now.getTime()) return today;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, hour, minute, 0, 0);
}

/** When the current quiet span ends; `now` itself when the end time is not valid. */
export function nextQuietHoursEnd(quietHours: QuietHours, now: Date): Date {
  const end = parseTimeOfDay(quietHours.end);
  if (end === null) return now;
  return nextWallClock(now, Math.floor(end / 60), end % 60);
}

export function isSnoozeActive(snoozedUntil: number | null | undefined, now: number): boolean {
  return typeof snoozedUntil === "number" && now < snoozedUntil;
}

/** Manual pause first, then a running snooze, then quiet hours. */
export function getPauseState(settings: Partial<Settings>, now: number | Date = Date.now()): PauseState {
  const ms = toMs(now);
  if (settings.notificationsPaused === true) return { kind: "manual" };
  const until = settings.notificationsSnoozedUntil;
  if (isSnoozeActive(until, ms)) return { kind: "snooze", until: until as number };
  const at = new Date(ms);
  if (isQuietHoursActive(settings.quietHours, at))
    return { kind: "quiet", until: nextQuietHoursEnd(settings.quietHours!, at) };
  return { kind: "none" };
}

export function isNotificationPaused(settings: Partial<Settings>): boolean {
  return getPauseState(settings).kind !== "none";
}

/** The next local occurrence of hour:minute after now, in epoch ms (the snooze "until 9 AM"). */
export function nextTimeOfDay(hour: number, minute: number, now: number | Date = Date.now()): number {
  return nextWallClock(new Date(toMs(now)), hour, minute).getTime();
}

const muteKey = (appId: number): string => String(appId);

// The map may come straight from the file: an expiry that is not a number is no mute.
function storedExpiry(mutes: AppMutes | null | undefined, appId: number): number | undefined {
  if (!mutes) return undefined;
  const key = muteKey(appId);
  const expiry: unknown = Object.hasOwn(mutes, key) ? mutes[key] : undefined;
  return typeof expiry === "number" ? expiry : undefined;
}

/** Muted while the stored expiry lies strictly after now. */
export function isAppMuted(mutes: AppMutes | null | undefined, appId: number, now: number = Date.now()): boolean {
  const expiry = storedExpiry(mutes, appId);
  return typeof expiry === "number" && expiry > now;
}

export function getMuteExpiry(mutes: AppMutes | null | undefined, appId: number): number | null {
  return storedExpiry(mutes, appId) ?? null;
}

/** The last instant a Date can hold; an expiry past it (an edited file or backup) has no end either. */
const lastDateMs = 8.64e15;

export function isMuteForever(expiry: number): boolean {
  return expiry > lastDateMs;
}

export function setAppMute(mutes: AppMutes | null | undefined, appId: number, expiry: number): Record<string, number> {
  return { ...(mutes ?? {}), [muteKey(appId)]: expiry };
}

export function removeAppMute(mutes: AppMutes | null | undefined, appId: number): Record<string, number> {
  const copy = { ...(mutes ?? {}) };
  delete copy[muteKey(appId)];
  return copy;
}

export interface AppMute {
  appId: number;
  expiry: number;
}

/** The running mutes, by ascending application id. */
export function listAppMutes(mutes: AppMutes | null | undefined, now: number = Date.now()): AppMute[] {
  if (!mutes) return [];
  const list: AppMute[] = [];
  for (const [key, expiry] of Object.entries(mutes)) {
    if (!isAppIdKey(key)) continue;
    if (typeof expiry === "number" && expiry > now) list.push({ appId: Number(key), expiry });
  }
  return list.sort((a, b) => a.appId - b.appId);
}

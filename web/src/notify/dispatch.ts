// One new server message turned into a notification: muted applications skipped, the sound
// started, then a toast card or an operating-system notification, with fallbacks.
import { logWarn } from "../log";
import { isMarkdownMessage, type MessageLike } from "../messages/content";
import { extractMessageImages } from "../messages/images";
import { messagePriority } from "../messages/priority";
import { replaceBracketMatches } from "../messages/scan";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import type { Settings } from "../persistence";
import { invoke, isPermissionGranted, requestPermission, sendNotification } from "../shell";
import type { ToastPayload } from "../toast/model/payload";
import { isAppMuted } from "./pause";
import { playNotificationSound } from "./sounds";

/** How a dispatch ended. "no-permission" means nothing was shown: the caller may count it lost. */
export type DispatchOutcome = "toast-shown" | "native-shown" | "muted" | "no-permission";
export type NativeOutcome = "native-shown" | "no-permission";

export type NotificationPermission = "granted" | "default" | "denied";

export const productName = "Nimbrel";
export const bodyLimit = 280;

// Gotify keeps priorities as 64-bit numbers; the native commands take 32-bit ones and refuse the
// rest, which would lose the card and the urgency of a message posted with a huge priority.
const nativePriority = (message: GotifyMessage): number =>
  Math.min(2_147_483_647, Math.max(-2_147_483_648, messagePriority(message)));

const causeText = (cause: unknown): string => (cause instanceof Error ? cause.message : String(cause));

/** Neither a toast nor a native notification could be shown. */
export class NotifyDeliveryError extends Error {
  readonly causes: readonly unknown[];

  constructor(toastError: unknown, nativeError: unknown) {
    super([toastError, nativeError].map(causeText).join(" | "));
    this.name = "NotifyDeliveryError";
    this.causes = [toastError, nativeError];
  }
}

type Application = Pick<GotifyApplication, "name" | "image"> | null | undefined;
type DispatchSettings = Partial<
  Pick<Settings, "appMutes" | "notificationSound" | "useNativeNotifications" | "gotifyUrl">
>;

// A Markdown body made plain for a notification. The image and link rules go through the
// linear scanner: their obvious patterns are quadratic on unclosed "[" runs.
function simplifyMarkdown(text: string): string {
  let out = text
    .replace(/```[\s\S]*?```/g, "")
    .replace(/`([^`]*)`/g, "$1")
    .replace(/\*\*([^*]+)\*\*/g, "$1")
    .replace(/\*([^*]+)\*/g, "$1")
    .replace(/__([^_]+)__/g, "$1")
    .replace(/_([^_]+)_/g, "$1");
  out = replaceBracketMatches(out, { bang: true, labelRequired: false, targetRequired: false }, (m) => m.label);
  out = replaceBracketMatches(
    out,
    { bang: false, labelRequired: true, targetRequired: true },
    (m) => `${m.label} (${m.target})`,
  );
  return out
    .replace(/^>\s?/gm, "")
    .replace(/^#{1,6}\s+/gm, "")
    .replace(/^[*+-]\s+/gm, "• ")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// Lone surrogates cannot travel to the native side as text: each becomes U+FFFD.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const wellFormed = (text: string): string => text.replace(loneSurrogate, "\uFFFD");

/** The body as a notification shows it: Markdown simplified, then cut to 280 UTF-16 units
 * (279 and "…", one unit fewer where the cut would split a surrogate pair). */
export function notificationBody(message: MessageLike): string {
  const raw = typeof message.message === "string" ? message.message : "";
  const text = isMarkdownMessage(message) ? simplifyMarkdown(raw) : raw;
  if (text.length <= bodyLimit) return text;
  let cut = bodyLimit - 1;
  const last = text.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
  return text.slice(0, cut).trimEnd() + "…";
}

const trimmed = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

export function buildToastPayload(message: GotifyMessage, application: Application, gotifyUrl: string): ToastPayload {
  const image = application?.image;
  return {
    id: message.id,
    appId: message.appid,
    appName: trimmed(application?.name) || `app #${message.appid}`,
    appImage: typeof image === "string" && image !== "" ? image : null,
    mediaUrl: extractMessageImages(message, gotifyUrl)[0]?.url ?? null,
    title: wellFormed(trimmed(message.title)),
    body: wellFormed(notificationBody(message)),
    priority: nativePriority(message),
    date: message.date,
    isMarkdown: isMarkdownMessage(message),
  };
}

export async function sendCustomToast(
  message: GotifyMessage,
  application: Application,
  gotifyUrl: string,
): Promise<void> {
  const payload = buildToastPayload(message, application, gotifyUrl);
  try {
    await invoke("show_toast", { payload });
  } catch (error) {
    logWarn("toast", "show_toast invoke failed:", error);
    throw error;
  }
}

// The desktop's answer changes only through its own settings, so a grant is trusted for a while:
// a burst of messages then waits on no round trip, which would queue behind the page's own work.
// A refusal is never remembered, so a grant given meanwhile counts at once.
export const permissionGrantReuseMs = 60_000;
let grantedAt: number | null = null;

/** Forgets a remembered grant, so the next notification asks again. */
export function forgetNotificationGrant(): void {
  grantedAt = null;
}

function grantRemembered(): boolean {
  return grantedAt !== null && performance.now() - grantedAt < permissionGrantReuseMs;
}

export async function sendNativeNotification(message: GotifyMessage, application: Application): Promise<NativeOutcome> {
  if (!grantRemembered()) {
    if (!(await isPermissionGranted())) return "no-permission";
    grantedAt = performance.now();
  }
  const title = wellFormed(trimmed(message.title) || trimmed(application?.name) || productName);
  const body = wellFormed(notificationBody(message));
  const priority = nativePriority(message);
  try {
    await invoke("send_priority_notification", { title, body, priority });
  } catch (error) {
    logWarn("notify", "priority notification failed, falling back to plugin:", error);
    await sendNotification({ title, body });
  }
  return "native-shown";
}

export async function dispatchNotification(
  message: GotifyMessage,
  application: Application,
  settings: DispatchSettings,
): Promise<DispatchOutcome> {
  if (isAppMuted(settings.appMutes, message.appid)) {
    logWarn("notify", "app muted, skipping", message.appid);
    return "muted";
  }
  void playNotificationSound(settings.notificationSound, messagePriority(message));
  if (settings.useNativeNotifications === true) {
    logWarn("notify", "using native (user preference)", message.id);
    return sendNativeNotification(message, application);
  }
  logWarn("notify", "dispatching custom toast", message.id);
  let toastError: unknown;
  try {
    await sendCustomToast(message, application, settings.gotifyUrl ?? "");
    return "toast-shown";
  } catch (error) {
    toastError = error;
  }
  logWarn("notify", "custom toast failed, falling back to native:", toastError);
  try {
    return await sendNativeNotification(message, application);
  } catch (nativeError) {
    throw new NotifyDeliveryError(toastError, nativeError);
  }
}

export async function checkNotificationPermission(): Promise<NotificationPermission> {
  try {
    return (await isPermissionGranted()) ? "granted" : "default";
  } catch {
    return "denied";
  }
}

export async function requestNotificationPermission(): Promise<NotificationPermission> {
  try {
    if (await isPermissionGranted()) return "granted";
    const answer = await requestPermission();
    return answer === "granted" || answer === "denied" ? answer : "default";
  } catch {
    return "denied";
  }
}

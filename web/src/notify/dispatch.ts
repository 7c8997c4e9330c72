// Notification dispatch: a custom toast card, or the desktop's own notification.
import type { GotifyApplication, GotifyMessage } from "../gotify";
import type { Settings } from "../persistence";
import { invoke, isPermissionGranted } from "../shell";
import { isAppMuted } from "./pause";

/** What became of a notification: shown as a toast, shown natively, skipped (muted), or not shown. */
export type DispatchOutcome = "toast" | "native" | "muted" | "no-permission";

export class NotifyDeliveryError extends Error {
  override name = "NotifyDeliveryError";
  constructor(readonly causes: unknown[]) {
    super(causes.map((c) => (c instanceof Error ? c.message : String(c))).join(" | "));
  }
}

const cut = (text: string) => (text.length > 280 ? text.slice(0, 279).trimEnd() + "…" : text);

export async function sendCustomToast(message: GotifyMessage, application: GotifyApplication | undefined): Promise<void> {
  const appName = application?.name.trim() || `app #${message.appid}`;
  await invoke("show_toast", {
    payload: {
      id: message.id,
      appId: message.appid,
      appName,
      appImage: application?.image ? application.image : null,
      mediaUrl: null,
      title: (message.title ?? "").trim(),
      body: cut(message.message ?? ""),
      priority: message.priority ?? 0,
      date: message.date,
      isMarkdown: false,
    },
  });
}

export async function sendNativeNotification(
  message: GotifyMessage,
  application: GotifyApplication | undefined,
): Promise<"native" | "no-permission"> {
  if (!(await isPermissionGranted())) return "no-permission";
  const title = (message.title ?? "").trim() || application?.name.trim() || "Nimbrel";
  await invoke("send_priority_notification", { title, body: cut(message.message ?? ""), priority: message.priority ?? 0 });
  return "native";
}

export async function dispatchNotification(
  message: GotifyMessage,
  application: GotifyApplication | undefined,
  settings: Settings,
): Promise<DispatchOutcome> {
  if (isAppMuted(settings.appMutes, message.appid)) return "muted";
  if (settings.useNativeNotifications === true) return sendNativeNotification(message, application);
  try {
    await sendCustomToast(message, application);
    return "toast";
  } catch (toastError) {
    try {
      return await sendNativeNotification(message, application);
    } catch (nativeError) {
      throw new NotifyDeliveryError([toastError, nativeError]);
    }
  }
}

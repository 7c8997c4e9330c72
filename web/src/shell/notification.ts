// Operating-system notifications for the pages (the last fallback of the notification pipeline).
import { invoke } from "./ipc";

export type Permission = "granted" | "denied" | "default";

export interface NotificationOptions {
  title: string;
  body?: string;
}

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>("plugin:notification|is_permission_granted");
}

export function requestPermission(): Promise<Permission> {
  return invoke<Permission>("plugin:notification|request_permission");
}

/** Resolves once the native side has taken the notification; rejects with its error text. */
export async function sendNotification(options: NotificationOptions): Promise<void> {
  await invoke("plugin:notification|notify", { options: { title: options.title, body: options.body ?? "" } });
}

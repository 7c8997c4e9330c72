// Opens http, https, mailto and tel URLs with the desktop's default handler.
import { invoke } from "./ipc";

/** Rejects with the native text, e.g. "Not allowed to open url file:///etc/passwd". */
export async function openUrl(url: string | URL): Promise<void> {
  await invoke("plugin:opener|open_url", { url: String(url), with: null });
}

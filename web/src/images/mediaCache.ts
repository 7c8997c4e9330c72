// Stand-in: the page-side media cache is written elsewhere and replaces this file.
import { invoke } from "../shell";

const resolved = new Map<string, string>();
let trustedHost: string | null = null;

export function setMediaTrustedHost(host: string): void {
  trustedHost = host === "" ? null : host;
}

export async function loadMedia(url: string): Promise<string> {
  if (url === "") return "";
  const hit = resolved.get(url);
  if (hit !== undefined) return hit;
  try {
    const data = await invoke<string>("get_cached_media", { url, trustedHost });
    if (typeof data === "string" && data !== "") resolved.set(url, data);
    return typeof data === "string" ? data : "";
  } catch {
    return "";
  }
}

export function invalidateMedia(url: string): void {
  resolved.delete(url);
}

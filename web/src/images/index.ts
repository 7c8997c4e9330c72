// Page-side image caches: application icons through the native image cache.
import { invoke } from "../shell";

let iconTrustedHost: string | null = null;
let mediaTrustedHost: string | null = null;
const icons = new Map<string, Promise<string>>();

export function setIconTrustedHost(host: string): void {
  iconTrustedHost = host === "" ? null : host;
}

export function setMediaTrustedHost(host: string): void {
  mediaTrustedHost = host === "" ? null : host;
}

export const getMediaTrustedHost = () => mediaTrustedHost;

export function loadIcon(url: string): Promise<string> {
  let pending = icons.get(url);
  if (!pending) {
    pending = invoke<string>("get_cached_icon", { url, trustedHost: iconTrustedHost }).catch(() => {
      icons.delete(url);
      return "";
    });
    icons.set(url, pending);
  }
  return pending;
}

// Page-side caches in front of the native image cache. One pair per window (module state).
import { invoke } from "../shell";
import { logWarn } from "../log";

/** How long a failed URL answers empty without asking the native side again. */
export const FAILURE_MEMORY_MS = 30_000;

export interface ImageCache {
  setTrustedHost(host: string): void;
  /** The data URL for `url`, or "" when there is none. Never rejects. */
  load(url: string): Promise<string>;
  /** The data URL already held for `url`, or ""; asks nothing. */
  known(url: string): string;
  /**
   * Forgets what is known about `url`; a request still in flight stays shared. With `seenAt`, only
   * a failure recorded at or before that time goes: a newer answer came from another element's
   * retry and still stands, so a page full of rows retrying one URL makes one command per round.
   */
  invalidate(url: string, seenAt?: number): void;
}

export function createImageCache(command: string, tag: string): ImageCache {
  const resolved = new Map<string, string>();
  const failures = new Map<string, number>();
  const pending = new Map<string, Promise<string>>();
  let trustedHost: string | null = null;

  function fetchNative(url: string): Promise<string> {
    const request = invoke<unknown>(command, { url, trustedHost }).then(
      (reply) => {
        const data = typeof reply === "string" ? reply : "";
        if (data) {
          resolved.set(url, data);
          failures.delete(url);
        } else {
          failures.set(url, Date.now());
        }
        return data;
      },
      (error: unknown) => {
        logWarn(tag, "cache miss + fetch failed for", url, error);
        failures.set(url, Date.now());
        return "";
      },
    );
    const shared = request.finally(() => {
      if (pending.get(url) === shared) pending.delete(url);
    });
    pending.set(url, shared);
    return shared;
  }

  return {
    setTrustedHost(host) {
      trustedHost = host ? host : null;
    },
    load(url) {
      if (!url) return Promise.resolve("");
      const hit = resolved.get(url);
      if (hit !== undefined) return Promise.resolve(hit);
      const failedAt = failures.get(url);
      if (failedAt !== undefined && Date.now() - failedAt < FAILURE_MEMORY_MS) {
        return Promise.resolve("");
      }
      return pending.get(url) ?? fetchNative(url);
    },
    known(url) {
      return resolved.get(url) ?? "";
    },
    invalidate(url, seenAt) {
      // Pending stays: dropping it would let every retrying element start its own command.
      if (seenAt === undefined) {
        resolved.delete(url);
        failures.delete(url);
        return;
      }
      const failedAt = failures.get(url);
      if (failedAt !== undefined && failedAt <= seenAt) failures.delete(url);
    },
  };
}

const iconCache = createImageCache("get_cached_icon", "icon");
const mediaCache = createImageCache("get_cached_media", "media");

export const setIconTrustedHost = (host: string): void => iconCache.setTrustedHost(host);
export const loadIcon = (url: string): Promise<string> => iconCache.load(url);
export const knownIcon = (url: string): string => iconCache.known(url);
export const invalidateIcon = (url: string, seenAt?: number): void => iconCache.invalidate(url, seenAt);

export const setMediaTrustedHost = (host: string): void => mediaCache.setTrustedHost(host);
export const loadMedia = (url: string): Promise<string> => mediaCache.load(url);
export const knownMedia = (url: string): string => mediaCache.known(url);
export const invalidateMedia = (url: string, seenAt?: number): void => mediaCache.invalidate(url, seenAt);

// Page-side caches in front of the native image cache. One pair per window (module state).
import { invoke } from "../shell";
import { logWarn } from "../log";

/** How long a failed URL answers empty without asking the native side again. */
export const FAILURE_MEMORY_MS = 30_000;
/**
 * Total characters of data URLs the media cache keeps; least recently used go first. One media
 * answer can be some 20 M characters, and the toast window lives as long as the program; letting
 * one go only costs a disk hit on the native side when it is shown again.
 */
export const MEDIA_BUDGET_CHARS = 32 * 1024 * 1024;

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
  /** What the cache holds now: answers, their total characters, and remembered failures. */
  held(): { entries: number; characters: number; failures: number };
}

/** `budget` bounds the total characters of the answers kept; the newest always stays. */
export function createImageCache(command: string, tag: string, budget = Infinity): ImageCache {
  // Both maps keep their order of use: least recently used answer and oldest failure first.
  const resolved = new Map<string, string>();
  const failures = new Map<string, number>();
  const pending = new Map<string, Promise<string>>();
  let characters = 0;
  let trustedHost: string | null = null;

  function forgetAnswer(url: string): void {
    const data = resolved.get(url);
    if (data === undefined) return;
    resolved.delete(url);
    characters -= data.length;
  }

  function keep(url: string, data: string): void {
    forgetAnswer(url);
    resolved.set(url, data);
    characters += data.length;
    for (const [oldest] of resolved) {
      if (characters <= budget || resolved.size === 1) break;
      forgetAnswer(oldest);
    }
  }

  function lookUp(url: string): string | undefined {
    const data = resolved.get(url);
    if (data !== undefined) {
      resolved.delete(url);
      resolved.set(url, data);
    }
    return data;
  }

  function recordFailure(url: string): void {
    failures.delete(url);
    failures.set(url, Date.now());
  }

  // Past its memory a failure answers nothing, and a URL that fails once (a unique snapshot per
  // alert) may never come again.
  function dropStaleFailures(now: number): void {
    for (const [url, failedAt] of failures) {
      if (now - failedAt < FAILURE_MEMORY_MS) break;
      failures.delete(url);
    }
  }

  function fetchNative(url: string): Promise<string> {
    const request = invoke<unknown>(command, { url, trustedHost }).then(
      (reply) => {
        const data = typeof reply === "string" ? reply : "";
        if (data) {
          keep(url, data);
          failures.delete(url);
        } else {
          recordFailure(url);
        }
        return data;
      },
      (error: unknown) => {
        logWarn(tag, "cache miss + fetch failed for", url, error);
        recordFailure(url);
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
      const hit = lookUp(url);
      if (hit !== undefined) return Promise.resolve(hit);
      const now = Date.now();
      dropStaleFailures(now);
      const failedAt = failures.get(url);
      if (failedAt !== undefined && now - failedAt < FAILURE_MEMORY_MS) return Promise.resolve("");
      return pending.get(url) ?? fetchNative(url);
    },
    known(url) {
      return lookUp(url) ?? "";
    },
    invalidate(url, seenAt) {
      // Pending stays: dropping it would let every retrying element start its own command.
      if (seenAt === undefined) {
        forgetAnswer(url);
        failures.delete(url);
        return;
      }
      const failedAt = failures.get(url);
      if (failedAt !== undefined && failedAt <= seenAt) failures.delete(url);
    },
    held() {
      return { entries: resolved.size, characters, failures: failures.size };
    },
  };
}

const iconCache = createImageCache("get_cached_icon", "icon");
// Icons stay: few and small.
const mediaCache = createImageCache("get_cached_media", "media", MEDIA_BUDGET_CHARS);

export const setIconTrustedHost = (host: string): void => iconCache.setTrustedHost(host);
export const loadIcon = (url: string): Promise<string> => iconCache.load(url);
export const knownIcon = (url: string): string => iconCache.known(url);
export const invalidateIcon = (url: string, seenAt?: number): void => iconCache.invalidate(url, seenAt);

export const setMediaTrustedHost = (host: string): void => mediaCache.setTrustedHost(host);
export const loadMedia = (url: string): Promise<string> => mediaCache.load(url);
export const knownMedia = (url: string): string => mediaCache.known(url);
export const invalidateMedia = (url: string, seenAt?: number): void => mediaCache.invalidate(url, seenAt);

import { useCallback, useEffect, useState } from "react";

export type CachedImageStatus = "idle" | "loading" | "ok" | "error";

export interface CachedImage {
  src: string;
  status: CachedImageStatus;
  /** Forgets the URL and starts a fresh series of tries. */
  retry: () => void;
  /** For the image element's load-error event. */
  onError: () => void;
}

/** Tries per series; waits between them double from the first. */
export const IMAGE_TRIES = 3;
export const IMAGE_FIRST_RETRY_MS = 500;

type ImageState = { url: string; src: string; status: CachedImageStatus };

// What an element shows before its loader answers: an image the cache already holds is shown in
// the first render, so a new feed row never draws its initials for a frame and then again.
function firstState(url: string, known?: (url: string) => string): ImageState {
  const src = url && known ? known(url) : "";
  if (src) return { url, src, status: "ok" };
  return { url, src: "", status: url ? "loading" : "idle" };
}

export function useCachedImage(
  loader: (url: string) => Promise<string>,
  /** A cache's forget; `seenAt` limits it to failures no newer than the answer this element saw. */
  forget: (url: string, seenAt?: number) => void,
  url: string,
  /** The cache's answer already at hand ("" when there is none); never sends a command. */
  known?: (url: string) => string,
): CachedImage {
  // The state names the URL it belongs to, so a new URL never shows the previous image, not even
  // for the one render before the effect runs.
  const [state, setState] = useState<ImageState>(() => firstState(url, known));
  const [retries, setRetries] = useState(0);

  useEffect(() => {
    let current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const setSrc = (src: string) => setState((s) => ({ ...s, url, src }));
    const setStatus = (status: CachedImageStatus) => setState((s) => ({ ...s, url, status }));
    const first = firstState(url, known);
    // The same answer keeps the state object, so a mount with a cached image renders once.
    setState((s) => (s.url === first.url && s.src === first.src && s.status === first.status ? s : first));
    if (!url || first.status === "ok") return;
    let failed = 0;
    const attempt = () => {
      void loader(url).then((answer) => {
        if (!current) return;
        if (answer) {
          setSrc(answer);
          setStatus("ok");
          return;
        }
        const seenAt = Date.now();
        failed++;
        if (failed >= IMAGE_TRIES) {
          setStatus("error");
          return;
        }
        timer = setTimeout(
          () => {
            timer = undefined;
            if (!current) return;
            // Past the failure memory, or the cache would answer empty at once.
            forget(url, seenAt);
            attempt();
          },
          IMAGE_FIRST_RETRY_MS * 2 ** (failed - 1),
        );
      });
    };
    attempt();
    return () => {
      current = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [loader, forget, known, url, retries]);

  const retry = useCallback(() => {
    if (url) forget(url);
    setRetries((n) => n + 1);
  }, [forget, url]);

  const onError = useCallback(() => {
    if (url) forget(url);
    setState((s) => ({ ...s, url, status: "error" }));
  }, [forget, url]);

  const current = state.url === url ? state : firstState(url, known);
  return { src: current.src, status: current.status, retry, onError };
}

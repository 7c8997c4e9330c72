// Stand-in: the image hook is written elsewhere and replaces this file.
import { useCallback, useEffect, useState } from "react";

export type CachedImageStatus = "idle" | "loading" | "ok" | "error";

export function useCachedImage(
  load: (url: string) => Promise<string>,
  forget: (url: string) => void,
  url: string,
): { src: string; status: CachedImageStatus; retry: () => void; onError: () => void } {
  const [src, setSrc] = useState("");
  const [status, setStatus] = useState<CachedImageStatus>(url ? "loading" : "idle");
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    if (!url) {
      setSrc("");
      setStatus("idle");
      return;
    }
    setSrc("");
    setStatus("loading");
    void load(url).then((data) => {
      if (!current) return;
      if (data) {
        setSrc(data);
        setStatus("ok");
      } else setStatus("error");
    });
    return () => {
      current = false;
    };
  }, [load, url, attempt]);
  const retry = useCallback(() => {
    if (url) forget(url);
    setAttempt((n) => n + 1);
  }, [forget, url]);
  const onError = useCallback(() => {
    if (url) forget(url);
    setStatus("error");
  }, [forget, url]);
  return { src, status, retry, onError };
}

import { useCallback, useEffect, useRef, useState } from "react";

/**
 * A flag that is set while an awaited callback runs and cleared when it settles, failure
 * included. A card that has gone by then is left alone.
 */
export function useBusy(): [boolean, (work: () => unknown) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const run = useCallback(async (work: () => unknown) => {
    setBusy(true);
    try {
      await work();
    } catch {
      // The control shows the value that is still stored; the owner of the callback reports.
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, []);
  return [busy, run];
}

/** True while the component is mounted; for answers that arrive after it may have gone. */
export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

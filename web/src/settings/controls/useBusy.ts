import { useCallback, useEffect, useRef, useState } from "react";

/**
 * A flag that is set while an awaited callback runs and cleared when it settles, failure
 * included. A card that has gone by then is left alone. The control that had the keyboard focus
 * gets it back when the flag clears: disabling a focused control sends the focus to the page, and a
 * keyboard user would start again from the top after every change.
 */
export function useBusy(): [boolean, (work: () => unknown, focusing?: EventTarget | null) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  const refocus = useRef<HTMLElement | null>(null);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    if (busy) return;
    const control = refocus.current;
    refocus.current = null;
    // Unless the user has moved on meanwhile.
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (control?.isConnected && lost) control.focus({ preventScroll: true });
  }, [busy]);
  // `focusing`: for work started as a control loses the focus, the control that is taking it.
  const run = useCallback(async (work: () => unknown, focusing?: EventTarget | null) => {
    const focused = focusing ?? document.activeElement;
    refocus.current = focused instanceof HTMLElement && focused !== document.body ? focused : null;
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

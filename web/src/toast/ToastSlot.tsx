import { useCallback, useEffect, useRef, useState } from "react";
import { ToastCard } from "./ToastCard";
import type { ToastPayload } from "./model";

export interface ToastSlotProps {
  payload: ToastPayload;
  displayMs: number;
  leaving: boolean;
  gap: number;
  onLeave: (id: number) => void;
  onOpen: (id: number) => void;
}

/**
 * Calls `onEnd` when a hover can end without the card hearing the pointer leave: the window
 * losing the focus, the pointer leaving the document, the window being hidden under it.
 */
function useHoverEnd(active: boolean, onEnd: () => void): void {
  useEffect(() => {
    if (!active) return;
    const root = document.documentElement;
    const onVisibility = () => {
      if (document.visibilityState === "hidden") onEnd();
    };
    window.addEventListener("blur", onEnd);
    root.addEventListener("mouseleave", onEnd);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("blur", onEnd);
      root.removeEventListener("mouseleave", onEnd);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [active, onEnd]);
}

/** One card of the stack with its own countdown, paused while the pointer rests on it. */
export function ToastSlot({ payload, displayMs, leaving, gap, onLeave, onOpen }: ToastSlotProps) {
  const id = payload.id;
  const key = `${id}:${displayMs}`;
  const [timing, setTiming] = useState({ key, remaining: displayMs, hovered: false });
  // A new display time (or card) starts the countdown afresh, hovered or not.
  const current = timing.key === key ? timing : { key, remaining: displayMs, hovered: false };
  if (current !== timing) setTiming(current);
  const startedAt = useRef<number | null>(null);

  useEffect(() => {
    if (current.hovered || leaving) return;
    startedAt.current = Date.now();
    const timer = setTimeout(() => onLeave(id), current.remaining);
    return () => clearTimeout(timer);
  }, [current.key, current.hovered, current.remaining, leaving, id, onLeave]);

  const onHoverChange = useCallback(
    (hovered: boolean) => {
      setTiming((t) => {
        if (t.key !== key || t.hovered === hovered) return t;
        if (!hovered) {
          startedAt.current = null;
          return { ...t, hovered: false };
        }
        const since = startedAt.current;
        const remaining = since === null ? t.remaining : Math.max(0, t.remaining - (Date.now() - since));
        return { ...t, hovered: true, remaining };
      });
    },
    [key],
  );
  const endHover = useCallback(() => onHoverChange(false), [onHoverChange]);
  useHoverEnd(current.hovered, endHover);

  const dismiss = useCallback(() => onLeave(id), [onLeave, id]);
  const openCard = useCallback(() => onOpen(id), [onOpen, id]);
  return (
    <div
      className={leaving ? "toast-slot toast-slot-exit" : "toast-slot"}
      style={{ height: leaving ? "0px" : "var(--toast-card-height)", marginTop: `${gap}px` }}
      data-toast-id={id}
    >
      <div
        className={leaving ? "toast-card-enter toast-card-exit" : "toast-card-enter"}
        style={{ height: "var(--toast-card-height)" }}
      >
        <ToastCard
          payload={payload}
          onDismiss={dismiss}
          onOpen={openCard}
          onHoverChange={onHoverChange}
          durationMs={displayMs}
          remainingMs={current.remaining}
          paused={current.hovered || leaving}
        />
      </div>
    </div>
  );
}

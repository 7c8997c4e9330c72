// A range slider that stores once per gesture: a pointer drag commits when it is released, and
// each keyboard (or assistive) change commits at once. It never disables itself mid-drag.
import { useEffect, useRef, useState, type InputHTMLAttributes } from "react";
import { cx } from "../../ui";

export interface CommitSliderProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  "value" | "onChange" | "type" | "min" | "max" | "step"
> {
  value: number;
  min: number;
  max: number;
  step?: number;
  /** Called with the slider's position at each step while it moves. */
  onMove?: (position: number) => void;
  /** Called once per drag, on release, and once per keyboard change. */
  onCommit: (value: number) => unknown;
}

export function CommitSlider({ value, min, max, step = 1, onMove, onCommit, className, ...rest }: CommitSliderProps) {
  // The position while dragging, and after a commit until its store has settled.
  const [position, setPosition] = useState<number | null>(null);
  const dragging = useRef(false);
  const latest = useRef<number | null>(null);
  const release = useRef<(() => void) | null>(null);
  const commitRef = useRef(onCommit);
  commitRef.current = onCommit;

  const commit = (next: number) => {
    let settled: unknown;
    try {
      settled = commitRef.current(next);
    } catch {
      settled = undefined;
    }
    void Promise.resolve(settled)
      .catch(() => undefined)
      .finally(() => {
        if (!dragging.current && latest.current === next) {
          latest.current = null;
          setPosition(null);
        }
      });
  };

  const endDrag = () => {
    release.current?.();
    release.current = null;
    if (!dragging.current) return;
    dragging.current = false;
    const next = latest.current;
    if (next === null) setPosition(null);
    else commit(next);
  };
  const endDragRef = useRef(endDrag);
  endDragRef.current = endDrag;

  const startDrag = () => {
    if (dragging.current) return;
    dragging.current = true;
    latest.current = null;
    // The button may be released outside the slider.
    const end = () => endDragRef.current();
    const types = ["pointerup", "pointercancel", "mouseup", "touchend", "touchcancel"] as const;
    for (const type of types) window.addEventListener(type, end, true);
    release.current = () => {
      for (const type of types) window.removeEventListener(type, end, true);
    };
  };

  useEffect(() => () => release.current?.(), []);

  return (
    <input
      type="range"
      min={min}
      max={max}
      step={step}
      value={position ?? value}
      className={cx("w-full accent-zq-primary", className)}
      onPointerDown={startDrag}
      onMouseDown={startDrag}
      onTouchStart={startDrag}
      onChange={(event) => {
        const next = Number(event.currentTarget.value);
        if (!Number.isFinite(next)) return;
        latest.current = next;
        setPosition(next);
        onMove?.(next);
        if (!dragging.current) commit(next);
      }}
      {...rest}
    />
  );
}

// A number field whose text is committed when it is left or Enter is pressed, and at once when it
// is stepped (arrow keys, Page keys, or the spin buttons): a stepped value is a choice, not a
// half-typed number, and must not wait for a blur that closing the settings never sends.
import { useEffect, useRef, type InputHTMLAttributes } from "react";

const stepKeys = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown"]);

export interface NumberFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "value" | "onChange"> {
  text: string;
  onTextChange: (text: string) => void;
  onCommit: (text: string) => void;
}

export function NumberField({ text, onTextChange, onCommit, onKeyDown, onBlur, ...rest }: NumberFieldProps) {
  const stepping = useRef(false);
  const pressed = useRef(false);
  const releasePointer = useRef<(() => void) | null>(null);
  useEffect(() => () => releasePointer.current?.(), []);

  return (
    <input
      type="number"
      value={text}
      onChange={(event) => {
        const next = event.currentTarget.value;
        onTextChange(next);
        if (stepping.current || pressed.current) onCommit(next);
      }}
      onKeyDown={(event) => {
        stepping.current = stepKeys.has(event.key);
        if (event.key === "Enter") {
          event.preventDefault();
          onCommit(event.currentTarget.value);
        }
        onKeyDown?.(event);
      }}
      onKeyUp={() => (stepping.current = false)}
      onPointerDown={() => {
        // A value change while the pointer is held on the field comes from its spin buttons.
        pressed.current = true;
        const up = () => {
          pressed.current = false;
          releasePointer.current?.();
          releasePointer.current = null;
        };
        window.addEventListener("pointerup", up, true);
        window.addEventListener("pointercancel", up, true);
        releasePointer.current = () => {
          window.removeEventListener("pointerup", up, true);
          window.removeEventListener("pointercancel", up, true);
        };
      }}
      onBlur={(event) => {
        stepping.current = false;
        onCommit(event.currentTarget.value);
        onBlur?.(event);
      }}
      {...rest}
    />
  );
}

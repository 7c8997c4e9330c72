import { forwardRef, useId, type InputHTMLAttributes } from "react";
import { cx } from "../../ui/cx";

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: string;
  hint?: string;
  error?: string;
}

/** The id a labelled field gets when none is given: "Server URL" gives "in-server-url". */
export function inputIdFor(label: string): string {
  return "in-" + label.toLowerCase().replace(/\s+/g, "-");
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { label, hint, error, id, className, ...rest },
  ref,
) {
  const fieldId = id ?? (label !== undefined ? inputIdFor(label) : undefined);
  const noteId = useId();
  const labelId = useId();
  const note = error ?? hint;
  return (
    <label htmlFor={fieldId} className="flex flex-col gap-1 text-sm">
      {label !== undefined && (
        <span id={labelId} className="font-medium text-zq-text">
          {label}
        </span>
      )}
      <input
        ref={ref}
        id={fieldId}
        // The name is the label alone; the hint or error describes the field.
        aria-labelledby={label !== undefined ? labelId : undefined}
        aria-describedby={note !== undefined ? noteId : undefined}
        aria-invalid={error !== undefined ? true : undefined}
        className={cx(
          "w-full rounded-zq border border-zq-border bg-zq-surface-muted px-3 py-2 text-zq-text placeholder:text-zq-text-muted",
          "focus:border-zq-primary focus:outline-none focus:ring-2 focus:ring-zq-primary/40",
          className,
        )}
        {...rest}
      />
      {error !== undefined ? (
        <span id={noteId} className="text-xs text-zq-danger">
          {error}
        </span>
      ) : hint !== undefined ? (
        <span id={noteId} className="text-xs text-zq-text-muted">
          {hint}
        </span>
      ) : null}
    </label>
  );
});
Input.displayName = "Input";

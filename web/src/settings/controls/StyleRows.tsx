// One editable number (field, default button, slider) and one editable switch of the popup tab.
import { useId } from "react";
import { CommitSlider } from "./CommitSlider";
import { NumberField } from "./NumberField";
import { useStoredText } from "./useStoredText";

export function clampToRange(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

const smallButton = "text-xs text-zq-text-muted underline-offset-2 hover:text-zq-text hover:underline";

export interface StyleNumberRowProps {
  label: string;
  value: number;
  defaultValue: number;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  onChange: (value: number) => unknown;
  disabled?: boolean;
}

export function StyleNumberRow({
  label,
  value,
  defaultValue,
  min,
  max,
  step = 1,
  unit,
  onChange,
  disabled,
}: StyleNumberRowProps) {
  const { text, setText, send } = useStoredText(value);
  const id = useId();

  const commit = (next: number) => send(clampToRange(next, min, max), onChange);
  const commitText = (typed: string) => {
    const number = typed.trim() === "" ? NaN : Number(typed);
    if (Number.isFinite(number)) commit(number);
    else setText(String(value));
  };

  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between gap-3">
        <label htmlFor={id} className="text-sm text-zq-text">
          {label}
        </label>
        <div className="flex items-center gap-2">
          <NumberField
            id={id}
            min={min}
            max={max}
            step={step}
            text={text}
            disabled={disabled}
            className="w-20 rounded-zq border border-zq-border bg-zq-bg px-2 py-1 text-right text-sm text-zq-text"
            onTextChange={setText}
            onCommit={commitText}
          />
          <button
            type="button"
            className={smallButton}
            title="Reset to default"
            onClick={() => commit(defaultValue)}
            disabled={disabled}
          >
            Default: {defaultValue}
            {unit ?? ""}
          </button>
        </div>
      </div>
      <CommitSlider
        aria-label={label}
        value={value}
        min={min}
        max={max}
        step={step}
        disabled={disabled}
        onMove={(position) => setText(String(position))}
        onCommit={commit}
      />
    </div>
  );
}

export interface StyleToggleRowProps {
  label: string;
  value: boolean;
  defaultValue: boolean;
  onChange: (value: boolean) => unknown;
}

export function StyleToggleRow({ label, value, defaultValue, onChange }: StyleToggleRowProps) {
  const id = useId();
  return (
    <div className="flex items-center justify-between gap-3">
      <label htmlFor={id} className="text-sm text-zq-text">
        {label}
      </label>
      <div className="flex items-center gap-2">
        <input
          id={id}
          type="checkbox"
          checked={value}
          className="size-4 accent-zq-primary"
          onChange={(event) => onChange(event.currentTarget.checked)}
        />
        <button type="button" className={smallButton} title="Reset to default" onClick={() => onChange(defaultValue)}>
          Default: {defaultValue ? "on" : "off"}
        </button>
      </div>
    </div>
  );
}

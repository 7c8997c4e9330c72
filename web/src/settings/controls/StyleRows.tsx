// One editable number (field, default button, slider) and one editable switch of the popup tab.
import { useEffect, useId, useRef, useState } from "react";
import { CommitSlider } from "./CommitSlider";
import { NumberField } from "./NumberField";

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
  const [text, setText] = useState(String(value));
  const id = useId();
  const current = useRef(value);
  current.current = value;
  useEffect(() => setText(String(value)), [value]);

  const commit = (next: number) => {
    const clamped = clampToRange(next, min, max);
    setText(String(clamped));
    if (clamped === value) return undefined;
    const shown = String(clamped);
    const stored = Promise.resolve(onChange(clamped));
    // Once settled the field shows what is stored: the owner may round what it was sent (an
    // unchanged value renders nothing new), or refuse it. Text typed meanwhile is left alone.
    const showStored = () => setText((text) => (text === shown ? String(current.current) : text));
    stored.then(showStored, showStored);
    return stored;
  };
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

// The colour theme: light, dark, or following the desktop.
import type { ThemePreference } from "../../persistence";
import { cx } from "../../ui";
import { PaddedCard } from "../controls/SettingsCard";

export interface AppearanceTabProps {
  themePreference: ThemePreference;
  onChange: (theme: ThemePreference) => Promise<unknown>;
}

export const themeOptions: readonly {
  id: ThemePreference;
  label: string;
  description: string;
  swatches: readonly string[];
}[] = [
  {
    id: "light",
    label: "Light",
    description: "Vavodu palette — teal-tinted light surfaces.",
    swatches: ["#d8e6e8", "#0081a7", "#b90a00"],
  },
  {
    id: "dark",
    label: "Dark",
    description: "Varo palette — slate-teal dark surfaces.",
    swatches: ["#233235", "#00afb9", "#b90a00"],
  },
  {
    id: "system",
    label: "System",
    description: "Follow your OS appearance setting (live updates).",
    swatches: ["#d8e6e8", "#233235", "#b90a00"],
  },
];

export function AppearanceTab({ themePreference, onChange }: AppearanceTabProps) {
  return (
    <PaddedCard
      heading="Appearance"
      description="Pick a theme or follow your OS. Vavodu is the day theme; Varo is the night theme. Both use the Nimbrel logo colors."
    >
      <div className="grid gap-3 sm:grid-cols-3">
        {themeOptions.map((option) => {
          const selected = option.id === themePreference;
          return (
            <button
              key={option.id}
              type="button"
              aria-pressed={selected}
              // Sent again when already chosen: the store and both windows settle on it.
              onClick={() => void Promise.resolve(onChange(option.id)).catch(() => undefined)}
              className={cx(
                "flex flex-col gap-1 rounded-zq border p-3 text-left transition-colors focus:outline-none focus:ring-2 focus:ring-zq-primary/40",
                selected
                  ? "border-zq-primary bg-zq-primary/10"
                  : "border-zq-border bg-zq-surface-muted hover:border-zq-text-muted",
              )}
            >
              <span className="flex items-center justify-between gap-2">
                <span className={cx("font-semibold", selected ? "text-zq-primary" : "text-zq-text")}>
                  {option.label}
                </span>
                <span className="flex gap-1" aria-hidden="true">
                  {option.swatches.map((colour, i) => (
                    <span
                      key={i}
                      className="size-4 rounded-[3px] border border-black/20"
                      style={{ backgroundColor: colour }}
                    />
                  ))}
                </span>
              </span>
              <span className="text-xs text-zq-text-muted">{option.description}</span>
            </button>
          );
        })}
      </div>
    </PaddedCard>
  );
}

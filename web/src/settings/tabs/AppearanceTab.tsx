import type { ThemePreference } from "../../persistence";

export interface AppearanceTabProps {
  themePreference: ThemePreference;
  onChange: (theme: ThemePreference) => Promise<void>;
}

export function AppearanceTab(_props: AppearanceTabProps) {
  return <section data-tab-content="appearance" className="text-sm text-zq-text-muted">Appearance</section>;
}

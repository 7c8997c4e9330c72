import { useEffect } from "react";
import { emit, getCurrentWindow, type Theme } from "./shell";
import { subscribeWhileMounted } from "./ui/useShellEvent";

export type { Theme };
export type ThemePreference = "light" | "dark" | "system";

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** The theme a preference stands for; anything but "light" or "dark" follows the desktop. */
export async function resolveTheme(preference: unknown): Promise<Theme> {
  if (preference === "light" || preference === "dark") return preference;
  try {
    const theme: unknown = await getCurrentWindow().theme();
    if (theme === "dark" || theme === "light") return theme;
  } catch {
    // The web view's own answer below.
  }
  return globalThis.matchMedia?.(DARK_QUERY).matches ? "dark" : "light";
}

/** Shows the window in `theme`: both palettes hang off this attribute. */
export function applyTheme(theme: Theme): void {
  document.documentElement.dataset.theme = theme;
}

/**
 * Starts applying `preference` to the main window: sets the theme, tells the toast window and,
 * for "system", follows the desktop's changes. The returned function stops it; an answer that
 * arrives after that, or after a newer one was asked for, is dropped.
 */
export function runMainTheme(preference: unknown): () => void {
  let cancelled = false;
  let latest = 0;
  const apply = async () => {
    const ticket = ++latest;
    const theme = await resolveTheme(preference);
    if (cancelled || ticket !== latest) return;
    applyTheme(theme);
    await emit("toast:theme-changed", theme).catch(() => undefined);
  };
  void apply();
  const unsubscribe =
    (preference ?? "system") === "system"
      ? subscribeWhileMounted((alive) =>
          getCurrentWindow().onThemeChanged(() => {
            if (alive()) void apply();
          }),
        )
      : () => undefined;
  return () => {
    cancelled = true;
    unsubscribe();
  };
}

/** The main window's theme, following `themePreference` (absent means "system"). */
export function useMainTheme(themePreference: ThemePreference | string | undefined | null): void {
  useEffect(() => runMainTheme(themePreference), [themePreference]);
}

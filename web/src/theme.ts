import { useEffect } from "react";
import type { ThemePreference } from "./persistence";

/** Applies the preferred theme to this window's root element. */
export function useMainTheme(themePreference: ThemePreference | undefined): void {
  useEffect(() => {
    const dark = themePreference === "dark" ||
      (themePreference !== "light" && globalThis.matchMedia?.("(prefers-color-scheme: dark)").matches);
    document.documentElement.dataset.theme = dark ? "dark" : "light";
  }, [themePreference]);
}

// How the settings window is mounted: afresh at each opening with the stored record, or again
// while open when an import leaves a record the open connection form does not show.
import { useCallback, useEffect, useState } from "react";
import type { Settings, SettingsTab } from "../persistence";
import { importResultText } from "../settings/tabs/DataTab";
import type { SettingsImportResult } from "./settingsChanges";

/** A new `key` mounts the settings window afresh with these. */
export interface SettingsMount {
  key: number;
  initial?: Settings;
  startTab?: SettingsTab;
  /** Said on the connection tab: why the window came back there. */
  notice?: string;
}

/**
 * The mount, and the remount onto the connection tab with an imported record and what the
 * import said (the data tab that would have said it is gone with the remount).
 */
export function useSettingsMount(
  settingsOpen: boolean,
): [SettingsMount, (stored: Settings, result: SettingsImportResult) => void] {
  const [mount, setMount] = useState<SettingsMount>({ key: 0 });
  // Each opening starts afresh: a closed window forgets what the last one was asked to show.
  useEffect(() => {
    if (!settingsOpen) setMount((m) => (m.initial || m.startTab || m.notice ? { key: m.key + 1 } : m));
  }, [settingsOpen]);
  const showImported = useCallback(
    (stored: Settings, result: SettingsImportResult) =>
      setMount((m) => ({ key: m.key + 1, initial: stored, startTab: "connection", notice: importResultText(result) })),
    [],
  );
  return [mount, showImported];
}

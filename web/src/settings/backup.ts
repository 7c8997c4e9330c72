// The settings backup file (stand-in until the backup format lands): the checks of an import with
// their texts; the sanitiser keeps a record's keys as they are.
import { isRecord } from "../gotify/model";
import { settingsStoreDefaults, type Settings } from "../persistence";

export const backupFormat = "Nimbrel-settings-backup";
export const backupVersion = 1;
export const backupMaxBytes = 1_000_000;

export interface SettingsBackup {
  format: typeof backupFormat;
  version: typeof backupVersion;
  exportedAt: string;
  settings: Partial<Settings>;
}

export function sanitizeSettings(record: Record<string, unknown>): Partial<Settings> {
  const { clientToken: _token, ...rest } = record;
  return rest as Partial<Settings>;
}

export function exportSettingsBackup(settings: Settings): string {
  const backup: SettingsBackup = {
    format: backupFormat,
    version: backupVersion,
    exportedAt: new Date().toISOString(),
    settings: sanitizeSettings({ ...settings }),
  };
  return `${JSON.stringify(backup, null, 2)}\n`;
}

export function parseSettingsBackup(text: string): SettingsBackup {
  const bytes = new TextEncoder().encode(text).length;
  if (bytes > backupMaxBytes) throw new Error(`Backup file is too large (${bytes} bytes; max ${backupMaxBytes}).`);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error("Backup file is not valid JSON.");
  }
  if (!isRecord(value)) throw new Error("Backup file is not a settings backup.");
  if (value.format !== backupFormat) throw new Error("Backup file is not a Nimbrel settings backup.");
  if (value.version !== backupVersion) throw new Error("Backup version is not supported.");
  if (!isRecord(value.settings)) throw new Error("Backup file does not contain settings.");
  return {
    format: backupFormat,
    version: backupVersion,
    exportedAt: typeof value.exportedAt === "string" ? value.exportedAt : new Date().toISOString(),
    settings: sanitizeSettings(value.settings),
  };
}

export function mergeSettingsBackup(current: Settings, backup: SettingsBackup): Settings {
  return { ...settingsStoreDefaults, ...current, ...backup.settings, clientToken: current.clientToken };
}

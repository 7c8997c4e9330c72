// Settings backup, the local marks, and clean-ups that delete loaded messages on the server.
import { useMemo, useRef, useState, type ReactNode } from "react";
import type { GotifyApplication, GotifyMessage } from "../../gotify/model";
import { parseMessageDate } from "../../messages/times";
import type { LocalState } from "../../persistence";
import { Button } from "../../ui";
import { backupErrorTexts, maxBackupBytes } from "../backup";
import { PaddedCard, SettingsCardColumn } from "../controls/SettingsCard";
import { useMounted } from "../controls/useBusy";

/** What an import may answer: whether the current client token was kept. */
export interface SettingsImportResult {
  tokenKept?: boolean;
}

export interface DataTabProps {
  pinnedCount: number;
  dismissedCount: number;
  readCount: number;
  messages: readonly GotifyMessage[];
  applications: readonly GotifyApplication[];
  localState: LocalState;
  onDeleteMany: (ids: number[]) => unknown;
  onResetLocalState: () => Promise<unknown>;
  onExportSettingsBackup: () => string | Promise<string>;
  onImportSettingsBackup: (text: string) => Promise<SettingsImportResult | void | unknown>;
}

const dayMs = 86_400_000;

export const ageChoices: readonly { days: number; label: string }[] = [
  { days: 7, label: "Older than 7 days" },
  { days: 30, label: "Older than 30 days" },
  { days: 90, label: "Older than 90 days" },
];

export const backupTexts = {
  description:
    "Export or restore Nimbrel preferences. Backups never include your Gotify client token. An import keeps the current token only when the backup names the same server; for another server the Connection tab asks for its token.",
  confirmImport:
    "Import this settings backup? This restores Nimbrel preferences. Your current Gotify client token is kept only if the backup names the same server; otherwise the Connection tab will ask for a token.",
  exported: "Settings backup exported. The Gotify client token was not included.",
  importedKept: "Settings backup imported. Current Gotify token was preserved.",
  importedCleared:
    "Settings backup imported. It names another server, so enter that server's client token in the Connection tab.",
  imported:
    "Settings backup imported. The current Gotify token was kept if the server is unchanged; otherwise enter a token in the Connection tab.",
  importFailed: "Failed to import backup.",
} as const;

/** What an import that went through says: what became of the client token. */
export function importResultText(result: unknown): string {
  const kept = typeof result === "object" && result !== null ? (result as SettingsImportResult).tokenKept : undefined;
  return kept === true ? backupTexts.importedKept : kept === false ? backupTexts.importedCleared : backupTexts.imported;
}

/** The export's file name, dated by UTC. */
export function backupFileName(now: Date = new Date()): string {
  return `nimbrel-settings-backup-${now.toISOString().slice(0, 10)}.json`;
}

// Long enough for the web view to have taken the download before its URL goes away.
const revokeAfterMs = 60_000;

function offerDownload(text: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), revokeAfterMs);
}

export function DataTab(props: DataTabProps) {
  return (
    <SettingsCardColumn>
      <SettingsBackupCard onExport={props.onExportSettingsBackup} onImport={props.onImportSettingsBackup} />
      <LocalDataCard
        pinnedCount={props.pinnedCount}
        dismissedCount={props.dismissedCount}
        readCount={props.readCount}
        onReset={props.onResetLocalState}
      />
      <ServerCleanupCards
        messages={props.messages}
        applications={props.applications}
        localState={props.localState}
        onDeleteMany={props.onDeleteMany}
      />
    </SettingsCardColumn>
  );
}

function SettingsBackupCard({
  onExport,
  onImport,
}: {
  onExport: DataTabProps["onExportSettingsBackup"];
  onImport: DataTabProps["onImportSettingsBackup"];
}) {
  const [importing, setImporting] = useState(false);
  const [success, setSuccess] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const mounted = useMounted();

  const exportBackup = async () => {
    setSuccess(null);
    setError(null);
    try {
      const text = await onExport();
      offerDownload(text, backupFileName());
      if (mounted.current) setSuccess(backupTexts.exported);
    } catch {
      // An export that fails shows nothing.
    }
  };

  const importFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    if (!file) return;
    try {
      // Refused before it is read: a huge file picked by mistake would be decoded whole.
      if (file.size > maxBackupBytes) {
        setSuccess(null);
        setError(backupErrorTexts.tooLarge(file.size));
        return;
      }
      if (!window.confirm(backupTexts.confirmImport)) return;
      setSuccess(null);
      setError(null);
      setImporting(true);
      try {
        const result = await onImport(await file.text());
        if (mounted.current) setSuccess(importResultText(result));
      } catch (failure) {
        if (mounted.current) setError(failure instanceof Error ? failure.message : backupTexts.importFailed);
      } finally {
        if (mounted.current) setImporting(false);
      }
    } finally {
      // So that the same file can be chosen again.
      input.value = "";
    }
  };

  return (
    <PaddedCard heading="Settings backup" description={backupTexts.description}>
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" onClick={() => void exportBackup()}>
          Export settings backup
        </Button>
        <Button variant="secondary" disabled={importing} onClick={() => chooser.current?.click()}>
          {importing ? "Importing…" : "Import settings backup"}
        </Button>
        <input
          ref={chooser}
          type="file"
          accept="application/json,.json"
          className="hidden"
          data-testid="backup-file"
          onChange={(event) => void importFile(event.currentTarget)}
        />
      </div>
      {success && (
        <p className="text-sm text-zq-success" role="status">
          {success}
        </p>
      )}
      {error && (
        <p className="text-sm text-zq-danger" role="alert">
          {error}
        </p>
      )}
    </PaddedCard>
  );
}

interface Counts {
  pinned: number;
  dismissed: number;
  read: number;
}

function LocalDataCard({
  pinnedCount,
  dismissedCount,
  readCount,
  onReset,
}: {
  pinnedCount: number;
  dismissedCount: number;
  readCount: number;
  onReset: () => Promise<unknown>;
}) {
  const [resetting, setResetting] = useState(false);
  const [cleared, setCleared] = useState<Counts | null>(null);
  const mounted = useMounted();
  const nothing = pinnedCount === 0 && dismissedCount === 0 && readCount === 0;

  const reset = async () => {
    const question = `Clear all local state? This will remove ${pinnedCount} pinned, ${dismissedCount} dismissed, and ${readCount} read markers. Your server URL and token are not affected.`;
    if (!window.confirm(question)) return;
    const noted = { pinned: pinnedCount, dismissed: dismissedCount, read: readCount };
    setResetting(true);
    try {
      await onReset();
      if (mounted.current) setCleared(noted);
    } catch {
      // The counts stay as they are.
    } finally {
      if (mounted.current) setResetting(false);
    }
  };

  return (
    <PaddedCard
      heading="Local data"
      description={`Pinned, dismissed, and unread state is stored on this device only. Currently: ${pinnedCount} pinned, ${dismissedCount} dismissed, ${readCount} read.`}
    >
      <div>
        <Button variant="danger" disabled={resetting || nothing} onClick={() => void reset()}>
          {resetting ? "Resetting…" : "Reset local state"}
        </Button>
      </div>
      {cleared && (
        <p className="text-sm text-zq-success" role="status">
          {`Cleared ${cleared.pinned} pinned, ${cleared.dismissed} dismissed, and ${cleared.read} read markers.`}
        </p>
      )}
    </PaddedCard>
  );
}

function CleanupCard({
  heading,
  description,
  children,
  button,
  ids,
  onDeleteMany,
}: {
  heading: string;
  description: string;
  children?: ReactNode;
  button: string;
  ids: number[];
  onDeleteMany: (ids: number[]) => unknown;
}) {
  return (
    <PaddedCard heading={heading} description={description} className="h-full">
      {children}
      <div className="mt-auto">
        <Button variant="danger" disabled={ids.length === 0} onClick={() => void onDeleteMany(ids)}>
          {`${button} (${ids.length})`}
        </Button>
      </div>
    </PaddedCard>
  );
}

const selectClass = "w-full rounded-zq border border-zq-border bg-zq-bg px-3 py-2 text-sm text-zq-text";
const captionClass = "flex flex-col gap-1 text-sm text-zq-text";

function ServerCleanupCards({
  messages,
  applications,
  localState,
  onDeleteMany,
}: {
  messages: readonly GotifyMessage[];
  applications: readonly GotifyApplication[];
  localState: LocalState;
  onDeleteMany: (ids: number[]) => unknown;
}) {
  const [appId, setAppId] = useState("");
  const [age, setAge] = useState(30);

  const appChoices = useMemo(() => {
    const seen = new Map<number, GotifyApplication>();
    for (const message of messages) {
      if (seen.has(message.appid)) continue;
      const app = applications.find((a) => a.id === message.appid);
      if (app) seen.set(app.id, app);
    }
    return [...seen.values()].sort((a, b) => a.name.localeCompare(b.name));
  }, [messages, applications]);

  const dismissed = useMemo(
    () => messages.filter((m) => localState.dismissedIds.has(m.id)).map((m) => m.id),
    [messages, localState],
  );
  const byApp = useMemo(
    () => (appId === "" ? [] : messages.filter((m) => String(m.appid) === appId).map((m) => m.id)),
    [messages, appId],
  );
  const byAge = useMemo(() => {
    const cutoff = Date.now() - age * dayMs;
    return messages
      .filter((m) => {
        const date = parseMessageDate(m.date);
        return date !== null && date.getTime() < cutoff;
      })
      .map((m) => m.id);
  }, [messages, age]);

  return (
    <>
      <CleanupCard
        heading="Dismissed"
        description="Delete messages that are locally dismissed from the Gotify server."
        button="Delete dismissed"
        ids={dismissed}
        onDeleteMany={onDeleteMany}
      />
      <CleanupCard
        heading="By app"
        description="Delete all currently loaded messages from one Gotify app."
        button="Delete app messages"
        ids={byApp}
        onDeleteMany={onDeleteMany}
      >
        <label className={captionClass}>
          App
          <select className={selectClass} value={appId} onChange={(event) => setAppId(event.currentTarget.value)}>
            <option value="">Select app</option>
            {appChoices.map((app) => (
              <option key={app.id} value={String(app.id)}>
                {app.name}
              </option>
            ))}
          </select>
        </label>
      </CleanupCard>
      <CleanupCard
        heading="By age"
        description="Delete messages older than the selected age from the Gotify server."
        button="Delete older messages"
        ids={byAge}
        onDeleteMany={onDeleteMany}
      >
        <label className={captionClass}>
          Age
          <select className={selectClass} value={age} onChange={(event) => setAge(Number(event.currentTarget.value))}>
            {ageChoices.map((choice) => (
              <option key={choice.days} value={choice.days}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
      </CleanupCard>
    </>
  );
}

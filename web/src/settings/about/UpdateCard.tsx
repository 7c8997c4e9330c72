import { useEffect, useRef, useState } from "react";
import { logWarn } from "../../log";
import { check, type Update } from "../../shell/updater";
import { Button } from "../../ui";
import { SettingsCard } from "../controls/SettingsCard";

export type UpdateCardState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "up-to-date"; checkedAt: Date }
  | { kind: "available"; version: string; notes?: string; install: () => Promise<void> }
  | { kind: "installing" }
  | { kind: "error"; message: string };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function Status({ state, onInstall }: { state: UpdateCardState; onInstall: () => void }) {
  switch (state.kind) {
    case "idle":
      return <p className="text-sm text-zq-text-muted">Check for a newer signed release.</p>;
    case "checking":
      return <p className="text-sm text-zq-text-muted">Checking…</p>;
    case "up-to-date":
      return (
        <p className="text-sm text-zq-success">
          You're on the latest version. Last checked {state.checkedAt.toLocaleTimeString()}.
        </p>
      );
    case "available":
      return (
        <div className="flex flex-col gap-3">
          <p className="text-sm">
            Version <strong>{state.version}</strong> is available.
          </p>
          {state.notes ? (
            <pre className="whitespace-pre-wrap break-words rounded-zq bg-zq-surface-muted p-3 text-xs text-zq-text-muted">
              {state.notes}
            </pre>
          ) : null}
          <div>
            <Button variant="primary" onClick={onInstall}>
              Install and restart
            </Button>
          </div>
        </div>
      );
    case "installing":
      return <p className="text-sm text-zq-text-muted">Downloading and installing…</p>;
    case "error":
      return <p className="text-sm text-zq-danger">Update check failed: {state.message}</p>;
  }
}

export function UpdateCard() {
  const [state, setState] = useState<UpdateCardState>({ kind: "idle" });
  const busy = state.kind === "checking" || state.kind === "installing";
  // The native side holds each release found until it is closed: let go of the one a new check or
  // leaving the tab replaces.
  const held = useRef<Update | null>(null);
  const release = () => {
    const update = held.current;
    held.current = null;
    update?.close().catch((error: unknown) => logWarn("updater", "could not release the update:", error));
  };
  useEffect(() => release, []);

  const runCheck = async () => {
    release();
    setState({ kind: "checking" });
    try {
      const update = await check();
      held.current = update;
      if (!update) {
        setState({ kind: "up-to-date", checkedAt: new Date() });
        return;
      }
      setState({
        kind: "available",
        version: update.version,
        notes: update.body,
        install: () => update.downloadAndInstall(),
      });
    } catch (error) {
      logWarn("updater", "check failed:", error);
      setState({ kind: "error", message: messageOf(error) });
    }
  };

  const runInstall = async () => {
    if (state.kind !== "available") return;
    const { install } = state;
    setState({ kind: "installing" });
    try {
      await install();
    } catch (error) {
      logWarn("updater", "install failed:", error);
      setState({ kind: "error", message: messageOf(error) });
    }
  };

  return (
    <SettingsCard>
      <div className="flex flex-col gap-3 p-6">
        <div>
          <h2 className="text-lg font-semibold">Updates</h2>
          <p className="mt-1 text-sm text-zq-text-muted">
            Releases are verified with a minisign signature before install.
          </p>
        </div>
        <Status state={state} onInstall={() => void runInstall()} />
        <div>
          <Button variant="secondary" disabled={busy} onClick={() => void runCheck()}>
            {busy ? "Working…" : "Check for updates"}
          </Button>
        </div>
      </div>
    </SettingsCard>
  );
}

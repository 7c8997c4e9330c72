// The main window's root: the controller's state drawn inside the window frame.
import { useEffect, useState, useSyncExternalStore } from "react";
import { logWarn } from "../log";
import { updateSettings, type Settings, type SettingsChange } from "../persistence";
import { getPauseState, nextTimeOfDay } from "../notify/pause";
import { invoke } from "../shell";
import { useMainTheme } from "../theme";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";
import { IconAlertCircle, IconClock, IconPlug } from "../ui/icons";
import { AppShell } from "./AppShell";
import { browserDeps } from "./browserDeps";
import { ControllerCore, type ControllerState } from "./controllerCore";
import { DeleteStatusStrip } from "./DeleteStatusStrip";
import { MessageListPlaceholder } from "./MessageListPlaceholder";
import { SettingsPlaceholder } from "./SettingsPlaceholder";

export const viewTexts = {
  loading: "Loading…",
  notConfiguredTitle: "Connect to your Gotify server",
  notConfiguredDescription: "Add your Gotify server URL and a client token to start receiving messages.",
  errorTitle: "Could not reach Gotify",
  errorDescription: "Check the URL and client token.",
  connecting: "Connecting to Gotify…",
  toastFailed: (count: number) => `Last toast delivery failed${count > 1 ? ` (${count} times)` : ""}. Check Settings → Alerts.`,
} as const;

export function MainController() {
  const [core, setCore] = useState<ControllerCore | null>(null);
  useEffect(() => {
    const created = new ControllerCore(browserDeps());
    setCore(created);
    created.start();
    return () => created.dispose();
  }, []);
  return core ? <ControllerView core={core} /> : null;
}

function ControllerView({ core }: { core: ControllerCore }) {
  const state = useSyncExternalStore(core.subscribe, core.getSnapshot);
  useMainTheme(state.settings.themePreference);

  // Header pause and snooze changes: stored, then taken as the current settings.
  async function change(update: (current: Settings) => SettingsChange): Promise<Settings> {
    const record = await updateSettings(update);
    core.applySettings(record);
    return record;
  }
  const quietly = (command: string, args: Record<string, unknown>) => invoke(command, args).catch(() => undefined);
  const warnFailed = (error: unknown) => logWarn("settings", "change failed:", error);

  return (
    <AppShell
      connectionState={state.connectionState}
      connectionDetail={state.connectionDetail}
      streamLive={state.streamLive}
      pause={getPauseState(state.settings, state.pauseClock)}
      unreadCount={state.unreadCount}
      refreshing={state.refreshing}
      onOpenSettings={() => core.openSettings()}
      onRefresh={() => void core.fullConnect()}
      onMarkAllRead={() => core.markAllRead()}
      onQuit={() => void quietly("quit_app", {})}
      onTogglePause={() =>
        change((s) => ({ notificationsPaused: !s.notificationsPaused }))
          .then((s) => quietly("set_tray_pause_label", { paused: s.notificationsPaused }))
          .catch(warnFailed)}
      onSnooze={(ms) => change(() => ({ notificationsSnoozedUntil: Date.now() + ms })).then(() => core.tickPauseClock(), warnFailed)}
      onSnoozeUntilNineAm={() =>
        change(() => ({ notificationsSnoozedUntil: nextTimeOfDay(9, 0) })).then(() => core.tickPauseClock(), warnFailed)}
      onClearSnooze={() => change(() => ({ notificationsSnoozedUntil: undefined })).then(() => core.tickPauseClock(), warnFailed)}
    >
      {state.pendingDelete && (
        <DeleteStatusStrip pending={state.pendingDelete} onUndo={() => core.undoDelete()} onDeleteNow={() => core.deleteNow()} />
      )}
      <MainView core={core} state={state} />
    </AppShell>
  );
}

function MainView({ core, state }: { core: ControllerCore; state: ControllerState }) {
  const openSettings = (
    <Button onClick={() => core.openSettings()}>Open settings</Button>
  );
  if (state.settingsOpen) {
    return (
      <SettingsPlaceholder
        initial={state.settings}
        onClose={() => core.closeSettings()}
        onSave={async (gotifyUrl, clientToken) => {
          const record = await updateSettings({ gotifyUrl, clientToken });
          core.applySettings(record);
          core.closeSettings();
          await core.connect(record);
        }}
      />
    );
  }
  if (!state.loaded) return <EmptyState icon={<IconClock size={48} />} title={viewTexts.loading} />;
  switch (state.connectionState) {
    case "not-configured":
      return (
        <EmptyState icon={<IconPlug size={48} />} title={viewTexts.notConfiguredTitle}
          description={viewTexts.notConfiguredDescription} action={openSettings} />
      );
    case "error":
      return (
        <EmptyState icon={<IconAlertCircle size={48} />} title={viewTexts.errorTitle}
          description={state.connectionDetail ?? viewTexts.errorDescription}
          action={
            <>
              <Button variant="secondary" onClick={() => void core.fullConnect()}>Retry</Button>
              {openSettings}
            </>
          } />
      );
    case "connecting":
      return <EmptyState icon={<IconClock size={48} />} title={viewTexts.connecting} />;
    case "connected":
      return (
        <>
          {state.toastFailureCount > 0 && (
            <div role="alert" className="mb-4 flex items-center gap-3 rounded-zq border border-zq-danger/40 bg-zq-danger/15 px-4 py-2 text-sm text-zq-danger">
              <span className="flex-1">{viewTexts.toastFailed(state.toastFailureCount)}</span>
              <button type="button" className="font-medium" onClick={() => core.dismissToastFailures()}>Dismiss</button>
            </div>
          )}
          <MessageListPlaceholder messages={state.messages} localState={state.localState} onDelete={core.deleteOne} />
        </>
      );
  }
}

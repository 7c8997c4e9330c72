// The main window's root: the controller's state drawn inside the window frame, with the feed or
// the settings window as its body.
import { memo, startTransition, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { MessageFeed } from "../feed";
import { logWarn } from "../log";
import { emptyFeedFilter, type FeedFilter } from "../messages";
import { getPauseState } from "../notify/pause";
import { updateSettings, type Settings } from "../persistence";
import { SettingsView } from "../settings/SettingsWindow";
import { emit, invoke } from "../shell";
import { useMainTheme } from "../theme";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";
import { IconAlertCircle, IconClock, IconPlug } from "../ui/icons";
import { AppShell } from "./AppShell";
import { browserDeps } from "./browserDeps";
import { ControllerCore, type ControllerState } from "./controllerCore";
import { DeleteStatusStrip } from "./DeleteStatusStrip";
import { useListInSteps } from "./listInSteps";
import {
  createSettingsChanges,
  settingsViewValues,
  type SettingsChanges,
  type SettingsImportResult,
} from "./settingsChanges";
import { useSettingsMount } from "./settingsMount";
import { useTrayBridge } from "./trayBridge";

export const viewTexts = {
  loading: "Loading…",
  notConfiguredTitle: "Connect to your Gotify server",
  notConfiguredDescription: "Add your Gotify server URL and a client token to start receiving messages.",
  errorTitle: "Could not reach Gotify",
  errorDescription: "Check the URL and client token.",
  connecting: "Connecting to Gotify…",
  toastFailed: (count: number) =>
    `Last toast delivery failed${count > 1 ? ` (${count} times)` : ""}. Check Settings → Alerts.`,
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

const warnFailed = (error: unknown) => logWarn("settings", "change failed:", error);
// Callers that do not wait (menus, the feed) still get a failure written down.
const noted =
  <A extends unknown[]>(run: (...args: A) => Promise<unknown>) =>
  (...args: A) =>
    void run(...args).catch(warnFailed);

function useControllerCallbacks(
  core: ControllerCore,
  showImported: (stored: Settings, result: SettingsImportResult) => void,
) {
  return useMemo(() => {
    const changes: SettingsChanges = createSettingsChanges({
      store: { updateSettings },
      invoke: (command, args) => invoke(command, args),
      emit: (event, payload) => emit(event, payload),
      onStored: (settings) => core.applySettings(settings),
      getSettings: () => core.getSnapshot().settings,
      setPauseClock: () => core.tickPauseClock(),
      closeSettings: () => core.closeSettings(),
      connect: (settings) => core.connect(settings),
      // The stored record has no token now: connecting with it closes the stream and drops the
      // other server's list.
      closeStream: () => void core.connect(core.getSnapshot().settings),
      askForToken: (stored, result) => {
        showImported(stored, result);
        core.openSettings();
      },
    });
    return {
      changes,
      header: {
        onTogglePause: noted(changes.onTogglePause),
        onSnooze: noted(changes.onSnooze),
        onSnoozeUntilNineAm: noted(changes.onSnoozeUntilNineAm),
        onClearSnooze: noted(changes.onClearSnooze),
        onOpenSettings: () => core.openSettings(),
        onRefresh: () => void core.fullConnect(),
        onMarkAllRead: () => core.markAllRead(),
        onQuit: () => void invoke("quit_app", {}).catch(() => undefined),
      },
      feed: {
        onTogglePin: (id: number) => core.togglePin(id),
        onToggleDismiss: (id: number) => core.toggleDismiss(id),
        onDelete: core.deleteOne,
        onDeleteMany: (ids: number[]) => core.requestDelete(ids),
        onMarkReadMany: (ids: number[]) => core.markReadMany(ids),
        onSetPinnedMany: (ids: number[], pinned: boolean) => core.setPinnedMany(ids, pinned),
        onSetDismissedMany: (ids: number[], dismissed: boolean) => core.setDismissedMany(ids, dismissed),
        onMuteApp: noted(changes.onMuteApp),
        onUnmuteApp: noted(changes.onUnmuteApp),
      },
      onCancelSettings: () => core.closeSettings(),
      onResetLocalState: () => core.resetLocalState(),
      tray: {
        onOpen: () => core.closeSettings(),
        onReconnect: () => core.reconnect(),
        onTogglePause: changes.onTogglePause,
        onToggleSound: changes.onToggleSound,
        onSnooze: changes.onSnooze,
        onSnoozeUntilNineAm: changes.onSnoozeUntilNineAm,
        onClearSnooze: changes.onClearSnooze,
        onSetToastMonitor: changes.onToastMonitorChange,
      },
    };
  }, [core, showImported]);
}

/** Whether `next` holds a message that `shown` does not. */
function hasNewRows(next: readonly { id: number }[], shown: readonly { id: number }[]): boolean {
  if (next === shown) return false;
  const listed = new Set(shown.map((m) => m.id));
  return next.some((m) => !listed.has(m.id));
}

/**
 * The controller's state. While it holds rows not on screen yet (the stream, a connect, a
 * backfill), every change is drawn as a transition: one arriving while the last still draws joins
 * it, where an urgent render would make React start the list over, and with messages coming every
 * few milliseconds the list would go undrawn for seconds. Every other change draws at once.
 */
function useControllerState(
  core: ControllerCore,
  onScreen: { readonly current: readonly { id: number }[] },
): ControllerState {
  const [state, setState] = useState(core.getSnapshot);
  useLayoutEffect(() => {
    const update = () => {
      const next = core.getSnapshot();
      if (hasNewRows(next.messages, onScreen.current)) startTransition(() => setState(next));
      else setState(next);
    };
    update();
    return core.subscribe(update);
  }, [core, onScreen]);
  return state;
}

function ControllerView({ core }: { core: ControllerCore }) {
  const onScreen = useRef<readonly { id: number }[]>([]);
  const latest = useControllerState(core, onScreen);
  const steps = useListInSteps(latest.messages);
  const state = useMemo(
    () => (steps.list === latest.messages ? latest : { ...latest, messages: steps.list }),
    [latest, steps.list],
  );
  // New rows in an urgent change draw in a render the page can interrupt, after the rest of the
  // change: the header, and (where both windows share one web process) the toast card's event,
  // which would otherwise wait for the whole list.
  const deferredState = useDeferredValue(state);
  const feedState = hasNewRows(state.messages, deferredState.messages) ? deferredState : state;
  useLayoutEffect(() => {
    steps.shown(feedState.messages);
    onScreen.current = feedState.messages;
  });
  useMainTheme(state.settings.themePreference);
  const [filter, setFilter] = useState<FeedFilter>(emptyFeedFilter);
  const [mount, showImported] = useSettingsMount(state.settingsOpen);
  const callbacks = useControllerCallbacks(core, showImported);
  useTrayBridge(callbacks.tray);

  return (
    <AppShell
      connectionState={state.connectionState}
      connectionDetail={state.connectionDetail}
      streamLive={state.streamLive}
      pause={getPauseState(state.settings, state.pauseClock)}
      unreadCount={state.unreadCount}
      refreshing={state.refreshing}
      {...callbacks.header}
    >
      {state.pendingDelete && (
        <DeleteStatusStrip
          pending={state.pendingDelete}
          onUndo={() => core.undoDelete()}
          onDeleteNow={() => core.deleteNow()}
        />
      )}
      {/* Opened while the stores still load, the settings wait for them: made from the empty
          record, the connection form would show (and save) no server. */}
      {state.settingsOpen && state.loaded ? (
        <SettingsView
          key={mount.key}
          initial={mount.initial ?? state.settings}
          startTab={mount.startTab}
          notice={mount.notice}
          {...settingsViewValues(state.settings)}
          {...callbacks.changes}
          applications={state.applications}
          onCancel={callbacks.onCancelSettings}
          pinnedCount={state.localState.pinnedIds.size}
          dismissedCount={state.localState.dismissedIds.size}
          readCount={state.localState.readIds.size}
          messages={state.messages}
          localState={state.localState}
          onDeleteMany={callbacks.feed.onDeleteMany}
          onResetLocalState={callbacks.onResetLocalState}
        />
      ) : (
        <MainView
          core={core}
          state={feedState}
          filter={filter}
          onFilterChange={setFilter}
          feedCallbacks={callbacks.feed}
        />
      )}
    </AppShell>
  );
}

// Memoised so the urgent render of a change leaves the body to the deferred one.
const MainView = memo(function MainView({
  core,
  state,
  filter,
  onFilterChange,
  feedCallbacks,
}: {
  core: ControllerCore;
  state: ControllerState;
  filter: FeedFilter;
  onFilterChange: (filter: FeedFilter) => void;
  feedCallbacks: ReturnType<typeof useControllerCallbacks>["feed"];
}) {
  const openSettings = <Button onClick={() => core.openSettings()}>Open settings</Button>;
  // Stores that could not be read show their error: Retry reads them again (settings made from
  // anything else would show, and save, no server).
  if (!state.loaded && state.connectionState !== "error")
    return <EmptyState icon={<IconClock size={48} />} title={viewTexts.loading} />;
  switch (state.connectionState) {
    case "not-configured":
      return (
        <EmptyState
          icon={<IconPlug size={48} />}
          title={viewTexts.notConfiguredTitle}
          description={viewTexts.notConfiguredDescription}
          action={openSettings}
        />
      );
    case "error":
      return (
        <EmptyState
          icon={<IconAlertCircle size={48} />}
          title={viewTexts.errorTitle}
          description={state.connectionDetail ?? viewTexts.errorDescription}
          action={
            <>
              <Button variant="secondary" onClick={() => void core.fullConnect()}>
                Retry
              </Button>
              {state.loaded && openSettings}
            </>
          }
        />
      );
    case "connecting":
      return <EmptyState icon={<IconClock size={48} />} title={viewTexts.connecting} />;
    case "connected":
      return (
        <>
          {state.toastFailureCount > 0 && (
            <div
              role="alert"
              className="mb-4 flex items-center gap-3 rounded-zq border border-zq-danger/40 bg-zq-danger/15 px-4 py-2 text-sm text-zq-danger"
            >
              <span className="flex-1">{viewTexts.toastFailed(state.toastFailureCount)}</span>
              <button type="button" className="font-medium" onClick={() => core.dismissToastFailures()}>
                Dismiss
              </button>
            </div>
          )}
          <MessageFeed
            messages={state.messages}
            applications={state.applications}
            gotifyUrl={state.settings.gotifyUrl}
            localState={state.localState}
            filter={filter}
            selectRequest={state.selectRequest}
            onFilterChange={onFilterChange}
            appMutes={state.settings.appMutes}
            {...feedCallbacks}
          />
        </>
      );
  }
});

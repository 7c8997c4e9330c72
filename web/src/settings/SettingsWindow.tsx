// The main window's settings screen: six tabs, a keyword search across them, and the connection
// form's unsaved edits, which outlive tab switches and searches until the settings close.
import { useEffect, useId, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import type { FetchFunction } from "../gotify/client";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import type {
  LocalState,
  NotificationSound,
  QuietHours,
  Settings,
  SettingsTab,
  ThemePreference,
  ToastDismissMode,
  ToastOverflowMode,
  ToastPlacement,
  ToastStyle,
} from "../persistence";
import { cx } from "../ui/cx";
import { IconX } from "../ui/icons";
import { AboutTab } from "./about/AboutTab";
import { Input } from "./controls/Input";
import { SettingsCard } from "./controls/SettingsCard";
import { AlertsTab } from "./tabs/AlertsTab";
import { AppearanceTab } from "./tabs/AppearanceTab";
import { ConnectionForm, testConnection, type ConnectionTestStatus } from "./tabs/ConnectionTab";
import { DataTab, type SettingsImportResult } from "./tabs/DataTab";
import { PopupTab, type ToastDismissChange } from "./tabs/PopupTab";

export const settingsTabs: ReadonlyArray<{ id: SettingsTab; label: string }> = [
  { id: "connection", label: "Connection" },
  { id: "alerts", label: "Alerts" },
  { id: "popup", label: "Popup" },
  { id: "appearance", label: "Appearance" },
  { id: "data", label: "Data" },
  { id: "about", label: "About" },
];

export const settingsSearchKeywords: Readonly<Record<SettingsTab, readonly string[]>> = {
  connection: ["connection", "gotify", "server url", "client token", "test connection", "save"],
  alerts: [
    "alerts",
    "notifications",
    "notification style",
    "native notifications",
    "custom toast",
    "muted apps",
    "sound",
    "volume",
    "chime",
    "alert",
    "quiet hours",
    "snooze",
    "pause",
  ],
  popup: [
    "popup",
    "toast",
    "placement",
    "position",
    "corner",
    "monitor",
    "screen",
    "extra bottom clearance",
    "preview",
    "behavior",
    "max stacked toasts",
    "dismiss",
    "duration",
    "timeout",
    "auto dismiss",
    "queue",
    "displace",
    "style",
    "font",
    "spacing",
    "radius",
    "shadow",
  ],
  appearance: ["appearance", "theme", "light", "dark", "system", "vavodu", "varo"],
  data: [
    "data",
    "backup",
    "export",
    "import",
    "settings backup",
    "local data",
    "pinned",
    "dismissed",
    "read",
    "reset local state",
    "cleanup",
    "delete",
    "server delete",
    "by app",
    "by age",
    "older messages",
  ],
  about: ["about", "updates", "build", "version", "commit", "check for updates"],
};

/** The tabs a search text finds, in tab order; null when the text is blank (no search). */
export function matchSettingsTabs(searchText: string): SettingsTab[] | null {
  const query = searchText.trim().toLowerCase();
  if (query === "") return null;
  return settingsTabs
    .map((tab) => tab.id)
    .filter((id) => settingsSearchKeywords[id].some((keyword) => keyword.includes(query)));
}

const isTab = (value: unknown): value is SettingsTab => settingsTabs.some((tab) => tab.id === value);

export interface SettingsViewProps {
  initial: Settings;
  onSave: (values: { gotifyUrl: string; clientToken: string }) => Promise<void>;
  onCancel: () => void;
  canCancel: boolean;
  pinnedCount: number;
  dismissedCount: number;
  readCount: number;
  messages: readonly GotifyMessage[];
  localState: LocalState;
  onDeleteMany: (ids: number[]) => unknown;
  onResetLocalState: () => Promise<void>;
  onExportSettingsBackup: () => string;
  onImportSettingsBackup: (text: string) => Promise<SettingsImportResult | void>;
  quietHours?: QuietHours;
  onQuietHoursChange: (quietHours: QuietHours) => Promise<void>;
  themePreference: ThemePreference;
  onThemeChange: (theme: ThemePreference) => Promise<void>;
  useNativeNotifications: boolean;
  onUseNativeNotificationsChange: (value: boolean) => Promise<void>;
  notificationSound?: NotificationSound;
  onNotificationSoundChange: (change: Partial<NotificationSound>) => Promise<void>;
  toastPlacement: ToastPlacement;
  onToastPlacementChange: (placement: ToastPlacement) => Promise<void>;
  toastMonitor: string;
  onToastMonitorChange: (id: string) => Promise<void>;
  toastBottomOffset: number;
  onToastBottomOffsetChange: (pixels: number) => Promise<void>;
  toastMaxStack: number;
  onToastMaxStackChange: (count: number) => Promise<void>;
  toastOverflowMode: ToastOverflowMode;
  onToastOverflowModeChange: (mode: ToastOverflowMode) => Promise<void>;
  toastDismissMode: ToastDismissMode;
  toastDismissSeconds: number;
  onToastDismissChange: (change: ToastDismissChange) => Promise<void>;
  toastStyle: ToastStyle;
  onToastStyleChange: (change: ToastStyle) => Promise<void>;
  onToastStyleReset: () => Promise<void>;
  appMutes?: Record<string, number>;
  applications: readonly GotifyApplication[];
  onUnmuteApp: (appId: number) => Promise<void>;
  onLastSettingsTabChange: (tab: SettingsTab) => Promise<void>;
  /** Opens on this tab instead of the stored one (asking for a token after an import). */
  startTab?: SettingsTab;
  /** A line the connection tab shows above its fields (what an import did). */
  notice?: string;
  /** The connection test's fetch; the shell's by default. */
  fetch?: FetchFunction;
}

const shortcutHelpOpen = () => document.querySelector('[data-shortcut-help="true"]') !== null;

export function SettingsView(props: SettingsViewProps) {
  const { initial, onCancel } = props;
  const [activeTab, setActiveTab] = useState<SettingsTab>(() =>
    isTab(props.startTab) ? props.startTab : isTab(initial.lastSettingsTab) ? initial.lastSettingsTab : "connection",
  );
  const [searchText, setSearchText] = useState("");
  const [gotifyUrl, setGotifyUrl] = useState(() => (typeof initial.gotifyUrl === "string" ? initial.gotifyUrl : ""));
  const [clientToken, setClientToken] = useState(() =>
    typeof initial.clientToken === "string" ? initial.clientToken : "",
  );
  const [tokenFocused, setTokenFocused] = useState(false);
  const [status, setStatus] = useState<ConnectionTestStatus>({ kind: "idle" });
  const [saving, setSaving] = useState(false);
  // State updates land after the event; a second Enter in the same moment must see the first.
  const savingRef = useRef(false);
  const testRun = useRef(0);
  const baseId = useId();
  const tabRefs = useRef(new Map<SettingsTab, HTMLButtonElement>());

  const cancelRef = useRef(onCancel);
  useEffect(() => {
    cancelRef.current = onCancel;
  });
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing || event.keyCode === 229) return;
      // Taken by an open menu (the header's, which stays above the settings), or by the help.
      if (event.defaultPrevented || shortcutHelpOpen()) return;
      event.preventDefault();
      // A field stores its typed text when it loses the focus, which closing alone never sends.
      if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
      cancelRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  function chooseTab(id: SettingsTab) {
    setActiveTab(id);
    void Promise.resolve(props.onLastSettingsTabChange(id)).catch(() => undefined);
  }

  function onTabKey(event: KeyboardEvent<HTMLButtonElement>, index: number) {
    const last = settingsTabs.length - 1;
    const next =
      event.key === "ArrowRight" || event.key === "ArrowDown"
        ? index === last
          ? 0
          : index + 1
        : event.key === "ArrowLeft" || event.key === "ArrowUp"
          ? index === 0
            ? last
            : index - 1
          : event.key === "Home"
            ? 0
            : event.key === "End"
              ? last
              : null;
    if (next === null) return;
    event.preventDefault();
    const id = settingsTabs[next].id;
    chooseTab(id);
    tabRefs.current.get(id)?.focus();
  }

  async function onTest() {
    const run = ++testRun.current;
    setStatus({ kind: "testing" });
    const result = await testConnection(gotifyUrl, clientToken, props.fetch);
    // Only the latest test reports.
    if (run === testRun.current) setStatus(result);
  }

  async function onSubmit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    try {
      await props.onSave({ gotifyUrl: gotifyUrl.trim(), clientToken });
    } catch {
      // The settings stay open with the edits; the store's failure needs no message here.
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  }

  function content(id: SettingsTab) {
    switch (id) {
      case "connection":
        return (
          <ConnectionForm
            gotifyUrl={gotifyUrl}
            setGotifyUrl={setGotifyUrl}
            clientToken={clientToken}
            setClientToken={setClientToken}
            tokenFocused={tokenFocused}
            setTokenFocused={setTokenFocused}
            status={status}
            saving={saving}
            canCancel={props.canCancel}
            notice={props.notice}
            onSubmit={(e) => void onSubmit(e)}
            onTest={() => void onTest()}
            onCancel={onCancel}
          />
        );
      case "alerts":
        return (
          <AlertsTab
            useNativeNotifications={props.useNativeNotifications}
            onUseNativeNotificationsChange={props.onUseNativeNotificationsChange}
            notificationSound={props.notificationSound}
            onNotificationSoundChange={props.onNotificationSoundChange}
            quietHours={props.quietHours}
            onQuietHoursChange={props.onQuietHoursChange}
            appMutes={props.appMutes}
            applications={props.applications}
            onUnmuteApp={props.onUnmuteApp}
          />
        );
      case "popup":
        return (
          <PopupTab
            useNativeNotifications={props.useNativeNotifications}
            toastPlacement={props.toastPlacement}
            onToastPlacementChange={props.onToastPlacementChange}
            toastMonitor={props.toastMonitor}
            onToastMonitorChange={props.onToastMonitorChange}
            toastBottomOffset={props.toastBottomOffset}
            onToastBottomOffsetChange={props.onToastBottomOffsetChange}
            style={props.toastStyle}
            onChange={props.onToastStyleChange}
            onReset={props.onToastStyleReset}
            maxStack={props.toastMaxStack}
            onMaxStackChange={props.onToastMaxStackChange}
            overflowMode={props.toastOverflowMode}
            onOverflowModeChange={props.onToastOverflowModeChange}
            dismissMode={props.toastDismissMode}
            dismissSeconds={props.toastDismissSeconds}
            onDismissChange={props.onToastDismissChange}
          />
        );
      case "appearance":
        return <AppearanceTab themePreference={props.themePreference} onChange={props.onThemeChange} />;
      case "data":
        return (
          <DataTab
            pinnedCount={props.pinnedCount}
            dismissedCount={props.dismissedCount}
            readCount={props.readCount}
            messages={props.messages}
            applications={props.applications}
            localState={props.localState}
            onDeleteMany={props.onDeleteMany}
            onResetLocalState={props.onResetLocalState}
            onExportSettingsBackup={props.onExportSettingsBackup}
            onImportSettingsBackup={props.onImportSettingsBackup}
          />
        );
      case "about":
        return <AboutTab />;
    }
  }

  const matches = matchSettingsTabs(searchText);
  const tabId = (id: SettingsTab) => `${baseId}-tab-${id}`;
  const panelId = `${baseId}-panel`;
  const label = (id: SettingsTab) => settingsTabs.find((tab) => tab.id === id)!.label;

  return (
    <div className="mx-auto flex w-full max-w-[56rem] flex-col gap-4 p-4 sm:flex-row sm:gap-6">
      <div
        role="tablist"
        aria-label="Settings sections"
        className="flex shrink-0 flex-row gap-1 overflow-x-auto sm:w-48 sm:flex-col sm:overflow-visible"
      >
        {settingsTabs.map((tab, index) => {
          const selected = tab.id === activeTab;
          return (
            <button
              key={tab.id}
              ref={(el) => {
                if (el) tabRefs.current.set(tab.id, el);
                else tabRefs.current.delete(tab.id);
              }}
              id={tabId(tab.id)}
              type="button"
              role="tab"
              aria-selected={selected}
              aria-controls={panelId}
              tabIndex={selected ? 0 : -1}
              onClick={() => chooseTab(tab.id)}
              onKeyDown={(e) => onTabKey(e, index)}
              className={cx(
                "shrink-0 rounded-zq px-3 py-2 text-left font-brand text-base transition-colors",
                "focus:outline-none focus:ring-2 focus:ring-zq-primary/40",
                selected ? "bg-zq-primary/10 text-zq-primary" : "text-zq-text-muted hover:text-zq-text",
              )}
            >
              {tab.label}
            </button>
          );
        })}
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-4">
        <div className="flex items-end gap-2">
          <div className="flex-1">
            <Input
              label="Search settings"
              type="search"
              placeholder="Find quiet hours, toast, updates…"
              autoComplete="off"
              spellCheck={false}
              value={searchText}
              onChange={(e) => setSearchText(e.target.value)}
            />
          </div>
          <button
            type="button"
            aria-label="Close settings"
            onClick={onCancel}
            className="inline-flex size-10 shrink-0 items-center justify-center rounded-full text-zq-text-muted transition-colors hover:bg-zq-surface-muted hover:text-zq-text focus:outline-none focus:ring-2 focus:ring-zq-primary/40"
          >
            <IconX size={20} />
          </button>
        </div>
        {matches === null ? (
          <div role="tabpanel" id={panelId} aria-labelledby={tabId(activeTab)}>
            {content(activeTab)}
          </div>
        ) : matches.length === 0 ? (
          <SettingsCard className="p-6">
            <p className="text-sm text-zq-text-muted">No settings match “{searchText.trim()}”.</p>
          </SettingsCard>
        ) : (
          <div id={panelId} className="flex flex-col gap-6">
            {matches.map((id) => (
              <section key={id} aria-label={label(id)} className="flex flex-col gap-3">
                <h2 className="font-brand text-xl text-zq-text-muted">{label(id)}</h2>
                {content(id)}
              </section>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

/** The settings screen as the controller mounts it. */
export const SettingsWindow = SettingsView;

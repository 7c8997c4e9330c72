// Mounts the four settings tabs over a page with an in-memory store, for end-to-end checks in the
// real web view before (or beside) the settings window: each callback is recorded, stored after
// a short delay and handed back down, as the controller does.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import type { GotifyApplication, GotifyMessage } from "../../gotify/model";
import {
  emptyLocalState,
  type NotificationSound,
  type QuietHours,
  type Settings,
  type ThemePreference,
} from "../../persistence";
import { AlertsTab } from "../tabs/AlertsTab";
import { AppearanceTab } from "../tabs/AppearanceTab";
import { DataTab } from "../tabs/DataTab";
import { PopupTab } from "../tabs/PopupTab";

export type HostTab = "alerts" | "popup" | "appearance" | "data";

export interface HostCall {
  name: string;
  args: unknown[];
}

export interface Host {
  calls: HostCall[];
  show(tab: HostTab): void;
  settings(): Partial<Settings>;
  unmount(): void;
}

const storeDelayMs = 60;

export function mountTabsHost(options: { applications?: GotifyApplication[]; messages?: GotifyMessage[] } = {}): Host {
  const element = document.createElement("div");
  element.setAttribute("data-tabs-host", "");
  element.className = "fixed inset-0 z-50 overflow-auto bg-zq-bg p-6 text-zq-text";
  document.body.append(element);
  const calls: HostCall[] = [];
  let showTab: (tab: HostTab) => void = () => {};
  let current: Partial<Settings> = {};

  function HostView() {
    const [tab, setTab] = useState<HostTab>("alerts");
    const [settings, setSettings] = useState<Partial<Settings>>({});
    showTab = setTab;
    current = settings;
    const store =
      (name: string, change: (args: unknown[], stored: Partial<Settings>) => Partial<Settings>) =>
      (...args: unknown[]) => {
        calls.push({ name, args });
        return new Promise<void>((resolve) =>
          setTimeout(() => {
            setSettings((s) => ({ ...s, ...change(args, s) }));
            resolve();
          }, storeDelayMs),
        );
      };
    const record =
      (name: string) =>
      (...args: unknown[]) => {
        calls.push({ name, args });
        return Promise.resolve();
      };
    const theme = settings.themePreference ?? "system";
    document.documentElement.dataset.theme = theme === "dark" ? "dark" : "light";
    return (
      <div className="mx-auto max-w-[56rem]">
        {tab === "alerts" && (
          <AlertsTab
            useNativeNotifications={settings.useNativeNotifications === true}
            onUseNativeNotificationsChange={store("onUseNativeNotificationsChange", ([v]) => ({
              useNativeNotifications: v as boolean,
            }))}
            notificationSound={settings.notificationSound}
            onNotificationSoundChange={store("onNotificationSoundChange", ([v], s) => ({
              notificationSound: { ...s.notificationSound, ...(v as Partial<NotificationSound>) } as NotificationSound,
            }))}
            quietHours={settings.quietHours}
            onQuietHoursChange={store("onQuietHoursChange", ([v]) => ({ quietHours: v as QuietHours }))}
            appMutes={settings.appMutes ?? { "1": Date.now() + 3_600_000, "7": Number.MAX_SAFE_INTEGER }}
            applications={options.applications ?? []}
            onUnmuteApp={record("onUnmuteApp")}
          />
        )}
        {tab === "popup" && (
          <PopupTab
            useNativeNotifications={settings.useNativeNotifications === true}
            toastPlacement={settings.toastPlacement ?? "bottom-right"}
            onToastPlacementChange={store("onToastPlacementChange", ([v]) => ({
              toastPlacement: v as Settings["toastPlacement"],
            }))}
            toastMonitor={settings.toastMonitor ?? "auto"}
            onToastMonitorChange={store("onToastMonitorChange", ([v]) => ({ toastMonitor: v as string }))}
            toastBottomOffset={settings.toastBottomOffset ?? 0}
            onToastBottomOffsetChange={store("onToastBottomOffsetChange", ([v]) => ({
              toastBottomOffset: v as number,
            }))}
            style={settings.toastStyle ?? {}}
            onChange={store("onToastStyleChange", ([v], s) => ({
              toastStyle: { ...s.toastStyle, ...(v as Settings["toastStyle"]) },
            }))}
            onReset={store("onToastStyleReset", () => ({ toastStyle: undefined }))}
            maxStack={settings.toastMaxStack ?? 3}
            onMaxStackChange={store("onToastMaxStackChange", ([v]) => ({ toastMaxStack: v as number }))}
            overflowMode={settings.toastOverflowMode ?? "displace"}
            onOverflowModeChange={store("onToastOverflowModeChange", ([v]) => ({
              toastOverflowMode: v as Settings["toastOverflowMode"],
            }))}
            dismissMode={settings.toastDismissMode ?? "priority"}
            dismissSeconds={settings.toastDismissSeconds ?? 6}
            onDismissChange={store("onToastDismissChange", ([v], s) => {
              const { mode, seconds } = v as { mode?: Settings["toastDismissMode"]; seconds?: number };
              return {
                toastDismissMode: mode ?? s.toastDismissMode,
                toastDismissSeconds: seconds ?? s.toastDismissSeconds,
              };
            })}
          />
        )}
        {tab === "appearance" && (
          <AppearanceTab
            themePreference={theme}
            onChange={store("onThemeChange", ([v]) => ({ themePreference: v as ThemePreference }))}
          />
        )}
        {tab === "data" && (
          <DataTab
            pinnedCount={2}
            dismissedCount={1}
            readCount={40}
            messages={options.messages ?? []}
            applications={options.applications ?? []}
            localState={emptyLocalState}
            onDeleteMany={record("onDeleteMany")}
            onResetLocalState={record("onResetLocalState")}
            onExportSettingsBackup={() => "{}\n"}
            onImportSettingsBackup={record("onImportSettingsBackup")}
          />
        )}
      </div>
    );
  }

  const root = createRoot(element);
  root.render(<HostView />);
  return {
    calls,
    show: (tab) => showTab(tab),
    settings: () => current,
    unmount: () => {
      root.unmount();
      element.remove();
    },
  };
}

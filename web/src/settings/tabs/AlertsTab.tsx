// How new messages are announced: popup or desktop notifications, the sound, quiet hours, the
// running application mutes and the desktop's notification permission.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import type { GotifyApplication } from "../../gotify/model";
import {
  checkNotificationPermission,
  requestNotificationPermission,
  type NotificationPermission,
} from "../../notify/dispatch";
import { isMuteForever, isQuietHoursActive, listAppMutes, nextQuietHoursEnd, type AppMutes } from "../../notify/pause";
import {
  defaultNotificationSound,
  normalizeNotificationSound,
  playNotificationSound,
  soundModes,
  soundPresets,
} from "../../notify/sounds";
import type { NotificationSound, QuietHours, SoundMode } from "../../persistence";
import { Button } from "../../ui";
import { CommitSlider } from "../controls/CommitSlider";
import { PaddedCard, SettingsCardColumn } from "../controls/SettingsCard";
import { useBusy, useMounted } from "../controls/useBusy";

export interface AlertsTabProps {
  useNativeNotifications: boolean;
  onUseNativeNotificationsChange: (value: boolean) => Promise<unknown>;
  notificationSound: NotificationSound | null | undefined;
  /** Only the fields changed: the owner keeps the others as stored (the tray toggles `enabled`). */
  onNotificationSoundChange: (change: Partial<NotificationSound>) => Promise<unknown>;
  quietHours: QuietHours | null | undefined;
  onQuietHoursChange: (quietHours: QuietHours) => Promise<unknown>;
  appMutes: AppMutes | null | undefined;
  applications: readonly GotifyApplication[];
  onUnmuteApp: (appId: number) => Promise<unknown>;
}

/** Where the quiet-hours editor starts when none are stored: shown off, so it says what is in force. */
export const quietHoursEditorDefault: QuietHours = Object.freeze({ enabled: false, start: "22:00", end: "08:00" });

export const soundModeLabels: Readonly<Record<SoundMode, string>> = {
  all: "All priorities",
  "high-and-critical": "High and critical",
  "critical-only": "Critical only",
};

const checkboxClass = "mt-0.5 size-4 shrink-0 accent-zq-primary";
const selectClass =
  "w-full rounded-zq border border-zq-border bg-zq-bg px-3 py-2 text-sm text-zq-text disabled:opacity-50";
const captionClass = "flex flex-col gap-1 text-sm text-zq-text";

export function AlertsTab(props: AlertsTabProps) {
  const mutes = listAppMutes(props.appMutes, Date.now());
  return (
    <SettingsCardColumn>
      <NotificationStyleCard value={props.useNativeNotifications} onChange={props.onUseNativeNotificationsChange} />
      <NotificationSoundCard stored={props.notificationSound} onChange={props.onNotificationSoundChange} />
      <QuietHoursCard stored={props.quietHours} onChange={props.onQuietHoursChange} />
      {mutes.length > 0 && (
        <MutedAppsCard appMutes={props.appMutes} applications={props.applications} onUnmuteApp={props.onUnmuteApp} />
      )}
      {props.useNativeNotifications && <NotificationPermissionCard />}
    </SettingsCardColumn>
  );
}

function NotificationStyleCard({
  value,
  onChange,
}: {
  value: boolean;
  onChange: (value: boolean) => Promise<unknown>;
}) {
  const [saving, run] = useBusy();
  return (
    <PaddedCard
      heading="Notification style"
      description="By default, Nimbrel shows its own branded popup for new messages (configure it in the Popup tab). Toggle on to use your operating system's native notification system instead."
    >
      <label className="flex items-start gap-2 text-sm text-zq-text">
        <input
          type="checkbox"
          className={checkboxClass}
          checked={value}
          disabled={saving}
          onChange={(event) => {
            const next = event.currentTarget.checked;
            void run(() => onChange(next));
          }}
        />
        <span>Use OS native notifications instead of Nimbrel's custom popup</span>
      </label>
      {value && (
        <p className="text-xs text-zq-text-muted">
          OS native path uses Linux notify-osd / dunst / mate-notification-daemon on Linux, or Windows Action Center on
          Windows. Windows may attribute toasts to PowerShell unless the installer registered an AUMID.
        </p>
      )}
    </PaddedCard>
  );
}

const presetLabel = (id: string) => id.charAt(0).toUpperCase() + id.slice(1);

function NotificationSoundCard({
  stored,
  onChange,
}: {
  stored: NotificationSound | null | undefined;
  onChange: (change: Partial<NotificationSound>) => Promise<unknown>;
}) {
  const shown = normalizeNotificationSound(stored);
  const [saving, run] = useBusy();
  const [playing, setPlaying] = useState(false);
  const mounted = useMounted();
  const [volumePosition, setVolumePosition] = useState<number | null>(null);
  const soundId = useId();
  const modeId = useId();
  const volumeId = useId();

  // The fields changed alone: the rest of `shown` may be older than a store still running.
  const store = (change: Partial<NotificationSound>) => run(() => onChange(change));
  const testSound = async () => {
    setPlaying(true);
    try {
      await playNotificationSound({ ...shown, enabled: true }, 10);
    } catch {
      // The player logs what it could not play.
    } finally {
      if (mounted.current) setPlaying(false);
    }
  };

  return (
    <PaddedCard
      heading="Notification sound"
      description="Play a short generated sound alongside new-message toasts. Sounds follow the same notification gates, app mutes, and duplicate suppression as toast delivery."
    >
      <label className="flex items-start gap-2 text-sm text-zq-text">
        <input
          type="checkbox"
          className={checkboxClass}
          checked={shown.enabled}
          disabled={saving}
          onChange={(event) => void store({ enabled: event.currentTarget.checked })}
        />
        <span>Enable notification sound</span>
      </label>
      <div className="grid gap-3 sm:grid-cols-2">
        <div className={captionClass}>
          <label htmlFor={soundId}>Sound</label>
          <select
            id={soundId}
            className={selectClass}
            value={shown.preset}
            disabled={saving}
            onChange={(event) => void store({ preset: event.currentTarget.value as NotificationSound["preset"] })}
          >
            {soundPresets.map((id) => (
              <option key={id} value={id}>
                {presetLabel(id)}
              </option>
            ))}
          </select>
        </div>
        <div className={captionClass}>
          <label htmlFor={modeId}>Play for</label>
          <select
            id={modeId}
            className={selectClass}
            value={shown.mode}
            disabled={saving}
            onChange={(event) => void store({ mode: event.currentTarget.value as SoundMode })}
          >
            {soundModes.map((id) => (
              <option key={id} value={id}>
                {soundModeLabels[id]}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className={captionClass}>
        <label htmlFor={volumeId}>Volume: {volumePosition ?? shown.volume}%</label>
        {/* Not disabled while a store runs: a drag or a run of arrow keys must not be cut off. */}
        <CommitSlider
          id={volumeId}
          value={shown.volume}
          min={0}
          max={100}
          step={1}
          onMove={setVolumePosition}
          onCommit={(volume) =>
            run(() => onChange({ volume })).finally(() => {
              if (mounted.current) setVolumePosition(null);
            })
          }
        />
      </div>
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" disabled={playing} onClick={() => void testSound()}>
          {playing ? "Playing…" : "Test sound"}
        </Button>
        <Button
          variant="secondary"
          disabled={saving}
          onClick={() => void run(() => onChange({ ...defaultNotificationSound }))}
        >
          Reset sound defaults
        </Button>
      </div>
    </PaddedCard>
  );
}

function QuietHoursCard({
  stored,
  onChange,
}: {
  stored: QuietHours | null | undefined;
  onChange: (quietHours: QuietHours) => Promise<unknown>;
}) {
  // The editor keeps its own values while the card is shown.
  const [editor, setEditor] = useState<QuietHours>(() =>
    stored ? { enabled: stored.enabled, start: stored.start, end: stored.end } : { ...quietHoursEditorDefault },
  );
  const [saving, run] = useBusy();
  const startId = useId();
  const endId = useId();
  const store = (record: QuietHours, focusing?: EventTarget | null) => void run(() => onChange(record), focusing);

  const now = new Date();
  const activeUntil =
    editor.enabled && isQuietHoursActive(editor, now)
      ? nextQuietHoursEnd(editor, now).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })
      : null;

  // The time fields stay usable while a store runs: disabled, a field would drop the focus that
  // Tab has just moved to it. The stores keep their order, so the last edit decides.
  const timeField = (id: string, caption: string, key: "start" | "end") => (
    <div className={captionClass}>
      <label htmlFor={id}>{caption}</label>
      <input
        id={id}
        type="time"
        className={selectClass}
        value={editor[key]}
        onChange={(event) => {
          const text = event.currentTarget.value;
          setEditor((e) => ({ ...e, [key]: text }));
        }}
        onBlur={(event) => store({ ...editor, [key]: event.currentTarget.value }, event.relatedTarget)}
      />
    </div>
  );

  return (
    <PaddedCard
      heading="Quiet hours"
      description="Automatically pause native toasts during a daily window. The in-app feed keeps updating."
    >
      <label className="flex items-start gap-2 text-sm text-zq-text">
        <input
          type="checkbox"
          className={checkboxClass}
          checked={editor.enabled}
          disabled={saving}
          onChange={(event) => {
            const record = { ...editor, enabled: event.currentTarget.checked };
            setEditor(record);
            store(record);
          }}
        />
        <span>Enabled</span>
      </label>
      <div className="grid grid-cols-2 gap-3">
        {timeField(startId, "Start", "start")}
        {timeField(endId, "End", "end")}
      </div>
      {activeUntil !== null && <p className="text-sm text-zq-warning">Currently active until {activeUntil}.</p>}
    </PaddedCard>
  );
}

const muteExpiryText = (expiry: number) =>
  isMuteForever(expiry)
    ? "forever"
    : `until ${new Date(expiry).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" })}`;

function MutedAppsCard({
  appMutes,
  applications,
  onUnmuteApp,
}: {
  appMutes: AppMutes | null | undefined;
  applications: readonly GotifyApplication[];
  onUnmuteApp: (appId: number) => Promise<unknown>;
}) {
  // Soonest expiry first, the mutes for ever last.
  const rows = listAppMutes(appMutes, Date.now()).sort((a, b) => {
    const fa = isMuteForever(a.expiry);
    const fb = isMuteForever(b.expiry);
    if (fa !== fb) return fa ? 1 : -1;
    return a.expiry - b.expiry || a.appId - b.appId;
  });
  // The row of an app unmuted goes with its button: the focus moves to the row taking its place
  // (or the last one), not to the page.
  const list = useRef<HTMLUListElement>(null);
  const unmutedAt = useRef<number | null>(null);
  const rowKey = rows.map((r) => r.appId).join();
  useLayoutEffect(() => {
    const at = unmutedAt.current;
    unmutedAt.current = null;
    // Only a focus that fell with the row: one the user has put elsewhere stays there.
    const fell = document.activeElement === null || document.activeElement === document.body;
    if (at === null || !fell) return;
    const buttons = list.current?.querySelectorAll("button");
    buttons?.[Math.min(at, buttons.length - 1)]?.focus();
  }, [rowKey]);
  return (
    <PaddedCard
      heading="Muted apps"
      description="Apps with no toast notifications until their mute expires. Messages still appear in the feed."
    >
      <ul ref={list} className="flex flex-col divide-y divide-zq-border">
        {rows.map(({ appId, expiry }, index) => {
          const name = applications.find((app) => app.id === appId)?.name ?? `app #${appId}`;
          return (
            <li key={appId} className="flex items-center justify-between gap-3 py-2">
              <div className="flex min-w-0 flex-col">
                <span className="truncate text-sm text-zq-text">{name}</span>
                <span className="text-xs text-zq-text-muted">Muted {muteExpiryText(expiry)}</span>
              </div>
              <Button
                variant="secondary"
                onClick={() => {
                  unmutedAt.current = index;
                  void Promise.resolve(onUnmuteApp(appId)).catch(() => undefined);
                }}
              >
                Unmute
              </Button>
            </li>
          );
        })}
      </ul>
    </PaddedCard>
  );
}

type PermissionState = NotificationPermission | "loading";

const permissionLines: Record<Exclude<PermissionState, "default">, [string, string]> = {
  loading: ["text-zq-text-muted", "Checking notification permission…"],
  granted: ["text-zq-success", "Granted — toasts will appear when the window is hidden or minimized."],
  denied: [
    "text-zq-danger",
    "Denied. Re-enable notifications for Nimbrel in your OS settings, then reopen this panel. In-app notification cards will keep working.",
  ],
};

function NotificationPermissionCard() {
  const [state, setState] = useState<PermissionState>("loading");
  const [requesting, setRequesting] = useState(false);
  const mounted = useMounted();

  useEffect(() => {
    let live = true;
    void checkNotificationPermission()
      .catch((): NotificationPermission => "denied")
      .then((answer) => {
        if (live) setState(answer);
      });
    return () => {
      live = false;
    };
  }, []);

  const request = async () => {
    setRequesting(true);
    try {
      const answer = await requestNotificationPermission();
      if (mounted.current) setState(answer);
    } catch {
      if (mounted.current) setState("denied");
    } finally {
      if (mounted.current) setRequesting(false);
    }
  };

  return (
    <PaddedCard
      heading="Native notifications"
      description="OS toasts depend on your desktop notification daemon (Linux) or Action Center (Windows)."
    >
      {state === "default" ? (
        <div className="flex flex-col items-start gap-3">
          <p className="text-sm text-zq-text-muted">
            Native OS toast notifications are not yet enabled. Click below to request permission. The pause toggle in
            the header (and the tray menu) will gate them.
          </p>
          <Button variant="secondary" disabled={requesting} onClick={() => void request()}>
            {requesting ? "Requesting…" : "Request permission"}
          </Button>
        </div>
      ) : (
        <p className={`text-sm ${permissionLines[state][0]}`} role="status">
          {permissionLines[state][1]}
        </p>
      )}
    </PaddedCard>
  );
}

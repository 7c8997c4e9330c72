// The custom popup: where the toast window goes, how its stack behaves, and how a card looks,
// against a live preview card.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import type { ToastPayload } from "../../toast/model/payload";
import type { ToastDismissMode, ToastOverflowMode, ToastPlacement, ToastStyle } from "../../persistence";
import { invoke } from "../../shell";
import { logWarn } from "../../log";
import { ToastCard } from "../../toast/ToastCard";
import {
  applyToastStyle,
  clampDismissSeconds,
  defaultToastStyle,
  toastPlacements,
  toastStyleFields,
} from "../../toast/model";
import { Button, cx } from "../../ui";
import { PaddedCard, SettingsCard, SettingsCardColumn, CardHeading } from "../controls/SettingsCard";
import { NumberField } from "../controls/NumberField";
import { clampToRange, StyleNumberRow, StyleToggleRow } from "../controls/StyleRows";
import { useBusy } from "../controls/useBusy";
import { useStoredText } from "../controls/useStoredText";

export interface PopupTabProps {
  useNativeNotifications: boolean;
  toastPlacement: ToastPlacement;
  onToastPlacementChange: (placement: ToastPlacement) => Promise<unknown>;
  toastMonitor: string;
  onToastMonitorChange: (monitor: string) => Promise<unknown>;
  toastBottomOffset: number;
  onToastBottomOffsetChange: (offset: number) => Promise<unknown>;
  style: ToastStyle;
  /** Only the keys changed: the owner keeps the other stored keys. */
  onChange: (change: ToastStyle) => Promise<unknown>;
  onReset: () => Promise<unknown>;
  maxStack: number;
  onMaxStackChange: (maxStack: number) => Promise<unknown>;
  overflowMode: ToastOverflowMode;
  onOverflowModeChange: (mode: ToastOverflowMode) => Promise<unknown>;
  dismissMode: ToastDismissMode;
  dismissSeconds: number;
  /** Only the half changed: the owner keeps the other as stored. */
  onDismissChange: (change: ToastDismissChange) => Promise<unknown>;
}

export interface ToastDismissChange {
  mode?: ToastDismissMode;
  seconds?: number;
}

export type PopupSection = "placement" | "behavior" | "appearance";

export const popupSections: readonly { id: PopupSection; label: string }[] = [
  { id: "placement", label: "Placement" },
  { id: "behavior", label: "Behavior" },
  { id: "appearance", label: "Appearance" },
];

export const toastPreviewSample: ToastPayload = Object.freeze({
  id: -1,
  appId: -1,
  appName: "REELHOUSE",
  appImage: null,
  mediaUrl: null,
  title: "Reelhouse | Recently Added Movie",
  body:
    "The Lighthouse Keeper's Daughter (1987) 720p 904.31 MB\n" +
    "A young woman returns to the storm-battered island where she grew up to settle her late father's affairs. " +
    "Among his logbooks she finds a decades-old mystery that the village would rather keep buried.",
  priority: 0,
  date: new Date().toISOString(),
  isMarkdown: false,
});

export interface MonitorInfo {
  id: string;
  label: string;
  primary: boolean;
  width: number;
  height: number;
}

/** Clearance field text: its leading whole number (base 10), 0 when there is none, clamped. */
export function readClearance(text: string): number {
  const number = Number.parseInt(text, 10);
  return Math.min(500, Math.max(-200, Number.isFinite(number) ? number : 0));
}

const selectClass =
  "w-full rounded-zq border border-zq-border bg-zq-bg px-3 py-2 text-sm text-zq-text disabled:opacity-50";
const captionClass = "flex flex-col gap-1 text-sm text-zq-text";

export function PopupTab(props: PopupTabProps) {
  const [section, setSection] = useState<PopupSection>("placement");
  return (
    <div className="flex flex-col gap-4">
      {props.useNativeNotifications && (
        <SettingsCard className="p-4">
          <p className="text-sm text-zq-text-muted">
            You're using OS native notifications (set in the Alerts tab). These custom popup settings don't apply until
            you switch back to the Nimbrel popup.
          </p>
        </SettingsCard>
      )}
      <div role="tablist" aria-label="Popup settings sections" className="inline-flex flex-wrap gap-1 self-start">
        {popupSections.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={section === id}
            onClick={() => setSection(id)}
            className={cx(
              "rounded-zq px-3 py-1.5 text-sm font-medium transition-colors",
              section === id
                ? "bg-zq-primary text-white"
                : "text-zq-text-muted hover:bg-zq-surface-muted hover:text-zq-text",
            )}
          >
            {label}
          </button>
        ))}
      </div>
      {section === "placement" && (
        <SettingsCardColumn>
          <ToastPlacementCard value={props.toastPlacement} onChange={props.onToastPlacementChange} />
          <ToastMonitorCard value={props.toastMonitor} onChange={props.onToastMonitorChange} />
          <BottomClearanceCard value={props.toastBottomOffset} onChange={props.onToastBottomOffsetChange} />
        </SettingsCardColumn>
      )}
      {section === "behavior" && <ToastBehaviorCard {...props} />}
      {section === "appearance" && (
        <AppearanceSection style={props.style} onChange={props.onChange} onReset={props.onReset} />
      )}
    </div>
  );
}

function ToastPlacementCard({
  value,
  onChange,
}: {
  value: ToastPlacement;
  onChange: (p: ToastPlacement) => Promise<unknown>;
}) {
  const [saving, run] = useBusy();
  const id = useId();
  return (
    <PaddedCard heading="Toast placement" description="Which corner or edge of the screen new toast cards appear on.">
      <div className={captionClass}>
        <label htmlFor={id}>Position</label>
        <select
          id={id}
          className={selectClass}
          value={value}
          disabled={saving}
          onChange={(event) => {
            const next = event.currentTarget.value as ToastPlacement;
            void run(() => onChange(next));
          }}
        >
          {toastPlacements.map((p) => (
            <option key={p.id} value={p.id}>
              {p.label}
            </option>
          ))}
        </select>
      </div>
    </PaddedCard>
  );
}

function isMonitorInfo(value: unknown): value is MonitorInfo {
  if (typeof value !== "object" || value === null) return false;
  const m = value as Record<string, unknown>;
  return typeof m.id === "string" && typeof m.label === "string";
}

function ToastMonitorCard({ value, onChange }: { value: string; onChange: (m: string) => Promise<unknown> }) {
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  const [saving, run] = useBusy();
  const id = useId();

  useEffect(() => {
    let live = true;
    invoke<unknown>("list_monitors").then(
      (reply) => {
        if (live && Array.isArray(reply)) setMonitors(reply.filter(isMonitorInfo));
      },
      (error: unknown) => logWarn("settings", "list_monitors failed:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  // A stored monitor that is not connected (or not listed yet) shows as Auto; the stored id stays.
  const shown = value !== "" && monitors.some((m) => m.id === value) ? value : "auto";
  return (
    <PaddedCard heading="Notification monitor" description="Choose which monitor should show notifications.">
      <div className={captionClass}>
        <label htmlFor={id}>Monitor</label>
        <select
          id={id}
          className={selectClass}
          value={shown}
          disabled={saving}
          onChange={(event) => {
            const next = event.currentTarget.value;
            void run(() => onChange(next));
          }}
        >
          <option value="auto">Auto (active window monitor)</option>
          {monitors.map((m) => (
            <option key={m.id} value={m.id}>
              {m.label}
            </option>
          ))}
        </select>
      </div>
    </PaddedCard>
  );
}

function BottomClearanceCard({ value, onChange }: { value: number; onChange: (offset: number) => Promise<unknown> }) {
  const { text, setText, send } = useStoredText(value);
  const id = useId();
  // Not disabled while its store runs: the field would lose the focus, and a held arrow key its steps.
  const commit = (typed: string) => void send(readClearance(typed), onChange);

  return (
    <PaddedCard
      heading="Extra bottom clearance"
      description="Pixels to nudge toasts vertically off the bottom of the work area. Positive raises the toast (useful for third-party taskbars that the OS doesn't report as reserved area); negative lowers it. Leave at 0 for the native taskbar. Range: −200 to 500."
    >
      <div className="flex items-center gap-2 text-sm text-zq-text">
        <NumberField
          id={id}
          aria-label="Extra bottom clearance"
          min={-200}
          max={500}
          step={1}
          text={text}
          className="w-28 rounded-zq border border-zq-border bg-zq-bg px-3 py-2 text-right text-sm text-zq-text"
          onTextChange={setText}
          onCommit={commit}
        />
        <span>px</span>
      </div>
    </PaddedCard>
  );
}

function ToastBehaviorCard(props: PopupTabProps) {
  const { maxStack, overflowMode, dismissMode, dismissSeconds } = props;
  // Each control sends only its own half of the timing: made from these props, the other half
  // would undo a change of it that is still being stored.
  const swallow = (stored: Promise<unknown>) => stored.catch(() => undefined);
  const radio = (name: string, checked: boolean, label: string, choose: () => void) => (
    <label className="flex items-start gap-2 text-sm text-zq-text">
      <input type="radio" name={name} checked={checked} className="mt-0.5 accent-zq-primary" onChange={choose} />
      <span>{label}</span>
    </label>
  );
  return (
    <PaddedCard heading="Behavior" description="Maximum visible toasts and how new ones are handled when full.">
      <StyleNumberRow
        label="Max stacked toasts"
        value={maxStack}
        defaultValue={3}
        min={1}
        max={8}
        onChange={(n) => props.onMaxStackChange(n)}
      />
      <div role="radiogroup" aria-label="When stack is full" className="flex flex-col gap-2">
        <p className="text-sm font-medium text-zq-text">When stack is full</p>
        {radio(
          "overflow-mode",
          overflowMode === "displace",
          "Displace oldest (new toast appears immediately, oldest is dropped)",
          () => swallow(props.onOverflowModeChange("displace")),
        )}
        {radio("overflow-mode", overflowMode === "queue", "Queue (new toast waits until a slot opens)", () =>
          swallow(props.onOverflowModeChange("queue")),
        )}
      </div>
      <hr className="border-zq-border" />
      <div role="radiogroup" aria-label="Auto-dismiss timing" className="flex flex-col gap-2">
        <p className="text-sm font-medium text-zq-text">Auto-dismiss timing</p>
        {radio("dismiss-mode", dismissMode === "priority", "Priority based (4s, 6s, 8s, 12s)", () =>
          swallow(props.onDismissChange({ mode: "priority" })),
        )}
        {radio("dismiss-mode", dismissMode === "custom", "Same duration for every popup", () =>
          swallow(props.onDismissChange({ mode: "custom" })),
        )}
      </div>
      <StyleNumberRow
        label="Dismiss after"
        value={dismissSeconds}
        defaultValue={6}
        min={2}
        max={60}
        unit="s"
        onChange={(n) => props.onDismissChange({ seconds: clampDismissSeconds(n) })}
      />
    </PaddedCard>
  );
}

function ToastPreview({ style }: { style: ToastStyle }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (box.current) applyToastStyle(box.current, style);
  }, [style]);
  const nothing = () => undefined;
  return (
    <div
      ref={box}
      data-testid="toast-preview"
      className="flex justify-center rounded-sm border border-zq-border bg-zq-bg p-6"
    >
      <div className="w-[380px] shrink-0">
        <ToastCard payload={toastPreviewSample} onDismiss={nothing} onOpen={nothing} onHoverChange={nothing} />
      </div>
    </div>
  );
}

const styleGroups = (): { group: string; fields: typeof toastStyleFields }[] => {
  const groups: { group: string; fields: (typeof toastStyleFields)[number][] }[] = [];
  for (const field of toastStyleFields) {
    let entry = groups.find((g) => g.group === field.group);
    if (!entry) groups.push((entry = { group: field.group, fields: [] }));
    entry.fields.push(field);
  }
  return groups;
};

function AppearanceSection({
  style,
  onChange,
  onReset,
}: {
  style: ToastStyle;
  onChange: (change: ToastStyle) => Promise<unknown>;
  onReset: () => Promise<unknown>;
}) {
  const defaults: ToastStyle = defaultToastStyle;
  // The key alone: the other keys of these props may be older than a change still being stored.
  const set = (key: string, value: number | boolean) => onChange({ [key]: value });
  return (
    <div className="flex flex-col gap-4">
      <SettingsCard className="flex flex-col gap-4 p-5" role="region" aria-label="Preview">
        <div className="flex items-start justify-between gap-3">
          <CardHeading heading="Preview">Live preview of the toast card with your current settings.</CardHeading>
          <Button variant="secondary" onClick={() => void onReset().catch(() => undefined)}>
            Reset to defaults
          </Button>
        </div>
        <ToastPreview style={style} />
      </SettingsCard>
      <SettingsCardColumn>
        {styleGroups().map(({ group, fields }) => (
          <PaddedCard key={group} heading={group}>
            {fields.map((field) => {
              const stored = style[field.key];
              if (field.kind === "boolean") {
                const value = typeof stored === "boolean" ? stored : defaults[field.key] === true;
                return (
                  <StyleToggleRow
                    key={field.key}
                    label={field.label}
                    value={value}
                    defaultValue={defaults[field.key] === true}
                    onChange={(next) => set(field.key, next).catch(() => undefined)}
                  />
                );
              }
              const fallback = Number(defaults[field.key]);
              const value =
                typeof stored === "number" && Number.isFinite(stored)
                  ? clampToRange(stored, field.min, field.max)
                  : fallback;
              return (
                <StyleNumberRow
                  key={field.key}
                  label={field.label}
                  value={value}
                  defaultValue={fallback}
                  min={field.min}
                  max={field.max}
                  step={field.step ?? 1}
                  unit={field.unit}
                  onChange={(next) => set(field.key, next)}
                />
              );
            })}
          </PaddedCard>
        ))}
      </SettingsCardColumn>
    </div>
  );
}

// One notification card (stand-in until the toast card lands): names, heading, body, badge, time.
import type { ToastPayload } from "./model/payload";
import { formatMessageTime, priorityBadge } from "../messages";
import { IconButton, IconX } from "../ui";

export interface ToastCardProps {
  payload: ToastPayload;
  onDismiss: () => void;
  onOpen: () => void;
  onHoverChange: (hovered: boolean) => void;
  durationMs?: number;
  remainingMs?: number;
  paused?: boolean;
}

export function ToastCard({ payload, onDismiss, onOpen, onHoverChange }: ToastCardProps) {
  const heading = payload.title.trim() || payload.appName;
  const body = payload.body.trim();
  const badge = priorityBadge(payload.priority);
  return (
    <div
      className="relative flex h-full flex-col overflow-hidden border border-zq-border bg-zq-surface"
      style={{
        padding: "var(--toast-card-padding)",
        gap: "var(--toast-card-gap)",
        borderRadius: "var(--toast-card-radius)",
        borderWidth: "var(--toast-card-border-width)",
        boxShadow: "0 12px var(--toast-card-shadow-blur) rgba(0, 0, 0, var(--toast-card-shadow-alpha))",
      }}
      onPointerEnter={() => onHoverChange(true)}
      onPointerLeave={() => onHoverChange(false)}
    >
      <div className="flex min-w-0 items-start gap-3">
        <div className="flex min-w-0 flex-1 flex-col">
          <span
            className="truncate text-zq-text-muted"
            style={{
              fontSize: "var(--toast-appname-size)",
              fontWeight: "var(--toast-appname-weight)",
              letterSpacing: "var(--toast-appname-letter-spacing)",
              textTransform: "var(--toast-appname-transform)" as React.CSSProperties["textTransform"],
            }}
            title={payload.appName}
          >
            {payload.appName}
          </span>
          <h3
            className="truncate text-zq-text"
            style={{ fontSize: "var(--toast-title-size)", fontWeight: "var(--toast-title-weight)", margin: 0 }}
            title={heading}
          >
            {heading}
          </h3>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <button type="button" onClick={onOpen} className="shrink-0 rounded-sm px-2 py-0.5 text-zq-primary">
            Open →
          </button>
          <IconButton tone="ghost" aria-label="Dismiss notification" title="Dismiss" onClick={onDismiss}>
            <IconX size={14} />
          </IconButton>
        </div>
      </div>
      {body && (
        <div
          className="min-w-0 flex-1 overflow-hidden whitespace-pre-wrap text-zq-text-muted"
          style={{ fontSize: "var(--toast-body-size)", fontWeight: "var(--toast-body-weight)", lineHeight: "var(--toast-body-line-height)" }}
        >
          {body}
        </div>
      )}
      <div className="flex shrink-0 min-w-0 items-center gap-1.5 text-zq-text-muted" style={{ fontSize: "var(--toast-footer-size)" }}>
        <span className="inline-flex items-center font-medium" style={{ padding: "1px 7px", borderRadius: "var(--toast-badge-radius)" }}>
          {badge.label}
        </span>
        <span aria-hidden="true">·</span>
        <span className="truncate">{formatMessageTime(payload.date)}</span>
      </div>
    </div>
  );
}

import type { ReactNode } from "react";
import type { PauseState } from "../notify/pause";
import { Badge } from "../ui/Badge";
import { Button } from "../ui/Button";

export type ConnectionState = "not-configured" | "connecting" | "connected" | "error";

export interface AppShellProps {
  connectionState: ConnectionState;
  connectionDetail?: string;
  streamLive: boolean;
  pause: PauseState;
  unreadCount: number;
  refreshing: boolean;
  onTogglePause(): void;
  onSnooze(durationMs: number): void;
  onSnoozeUntilNineAm(): void;
  onClearSnooze(): void;
  onOpenSettings(): void;
  onRefresh?(): void;
  onMarkAllRead(): void;
  onQuit(): void;
  children?: ReactNode;
}

const labels: Record<ConnectionState, string> = {
  "not-configured": "Not configured",
  connecting: "Connecting…",
  connected: "Connected",
  error: "Disconnected",
};

export function AppShell(props: AppShellProps) {
  return (
    <div className="flex h-screen flex-col">
      <header className="flex items-center justify-between gap-2 border-b px-6 py-3">
        <div className="flex items-center gap-2" title={props.connectionDetail}>
          <Badge data-connection={props.connectionState}>{labels[props.connectionState]}</Badge>
          {props.connectionState === "connected" && props.streamLive && <Badge tone="primary">live</Badge>}
          {props.unreadCount > 0 && <Badge tone="primary" data-unread={props.unreadCount}>{props.unreadCount} unread</Badge>}
        </div>
        <div className="flex items-center gap-2">
          <Button variant="ghost" disabled={props.unreadCount === 0} onClick={props.onMarkAllRead}>Mark all read</Button>
          <Button variant="secondary" onClick={props.onOpenSettings}>Settings</Button>
          {props.onRefresh && (
            <Button variant="ghost" disabled={props.refreshing || props.connectionState !== "connected"} onClick={props.onRefresh}>
              {props.refreshing ? "Refreshing…" : "Refresh"}
            </Button>
          )}
          <Button variant="ghost" onClick={props.onQuit}>Quit Nimbrel</Button>
        </div>
      </header>
      <main className="flex-1 overflow-y-auto p-6">{props.children}</main>
    </div>
  );
}

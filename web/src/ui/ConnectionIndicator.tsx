import type { ConnectionState } from "./connectionState";
import { Badge, type BadgeTone } from "./Badge";
import { cx } from "./cx";

export type { ConnectionState };

export interface ConnectionIndicatorProps {
  state: ConnectionState;
  streamLive: boolean;
  /** Tooltip of the whole indicator. */
  detail?: string | null;
}

const looks: Record<ConnectionState, { label: string; tone: BadgeTone; dot: string }> = {
  "not-configured": { label: "Not configured", tone: "neutral", dot: "bg-zq-text-muted" },
  connecting: { label: "Connecting…", tone: "primary", dot: "bg-zq-primary animate-pulse" },
  connected: { label: "Connected", tone: "success", dot: "bg-zq-success" },
  error: { label: "Disconnected", tone: "danger", dot: "bg-zq-danger" },
};

export function ConnectionIndicator({ state, streamLive, detail }: ConnectionIndicatorProps) {
  const look = looks[state];
  return (
    <div className="flex items-center gap-2" title={detail ?? undefined} data-connection-state={state}>
      <span className={cx("size-2 shrink-0 rounded-full", look.dot)} aria-hidden="true" />
      <Badge tone={look.tone}>{look.label}</Badge>
      {state === "connected" && streamLive && <Badge tone="primary">live</Badge>}
    </div>
  );
}

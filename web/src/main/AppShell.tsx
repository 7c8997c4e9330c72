import { memo, useCallback, useEffect, useState, type ReactNode } from "react";
import type { PauseState } from "../notify/pause";
import { Badge } from "../ui/Badge";
import { Button } from "../ui/Button";
import { ConnectionIndicator, type ConnectionState } from "../ui/ConnectionIndicator";
import { DropdownMenu, DropdownMenuItem, DropdownMenuSeparator } from "../ui/DropdownMenu";
import { LinkHoverContext } from "../ui/ExternalLink";
import { isTypingTarget } from "../ui/keys";
import { pauseLabel } from "./pauseLabel";
import { ShortcutHelp } from "./ShortcutHelp";

export interface AppShellProps {
  connectionState: ConnectionState;
  connectionDetail?: string | null;
  streamLive: boolean;
  pause: PauseState;
  unreadCount: number;
  refreshing: boolean;
  onTogglePause: () => void;
  /** Snooze for this many milliseconds. */
  onSnooze: (durationMs: number) => void;
  onSnoozeUntilNineAm: () => void;
  onClearSnooze: () => void;
  onOpenSettings: () => void;
  onRefresh?: () => void;
  onMarkAllRead: () => void;
  onQuit: () => void;
  children?: ReactNode;
}

const snoozes = [
  { label: "Snooze 15 minutes", ms: 900_000 },
  { label: "Snooze 1 hour", ms: 3_600_000 },
  { label: "Snooze 4 hours", ms: 14_400_000 },
];

type AppHeaderProps = Omit<AppShellProps, "pause" | "children"> & {
  inert: boolean;
  pauseKind: PauseState["kind"];
  pauseText: string;
  onOpenHelp: () => void;
};

// Memoised: the feed's own renders (a message arriving) leave the header alone.
const AppHeader = memo(function AppHeader({
  inert,
  connectionState,
  connectionDetail,
  streamLive,
  pauseKind,
  pauseText,
  unreadCount,
  refreshing,
  onTogglePause,
  onSnooze,
  onSnoozeUntilNineAm,
  onClearSnooze,
  onOpenSettings,
  onRefresh,
  onMarkAllRead,
  onQuit,
  onOpenHelp,
}: AppHeaderProps) {
  return (
    <header
      inert={inert}
      className="flex flex-col gap-3 border-b border-zq-border bg-zq-surface/80 px-6 py-3 backdrop-blur sm:flex-row sm:items-center sm:justify-between"
    >
      <div className="flex flex-wrap items-center gap-3">
        <img src="/nimbrel_logo.png" alt="Nimbrel" draggable={false} className="h-14 w-auto select-none" />
        <ConnectionIndicator state={connectionState} streamLive={streamLive} detail={connectionDetail} />
        {unreadCount > 0 && <Badge tone="primary">{unreadCount} unread</Badge>}
        {pauseText !== "" && <Badge tone="warning">{pauseText}</Badge>}
      </div>
      <div className="flex items-center gap-2">
        <Button variant="ghost" title="Mark all messages as read" disabled={unreadCount === 0} onClick={onMarkAllRead}>
          Mark all read
        </Button>
        <Button variant="secondary" onClick={onOpenSettings}>
          Settings
        </Button>
        <DropdownMenu
          aria-label="More actions"
          label={
            <span className="text-lg leading-none" aria-hidden="true">
              ⋯
            </span>
          }
        >
          <DropdownMenuItem onClick={onTogglePause}>
            {pauseKind === "manual" ? "Resume notifications" : "Pause indefinitely"}
          </DropdownMenuItem>
          {snoozes.map(({ label, ms }) => (
            <DropdownMenuItem key={ms} onClick={() => onSnooze(ms)}>
              {label}
            </DropdownMenuItem>
          ))}
          <DropdownMenuItem onClick={onSnoozeUntilNineAm}>Snooze until 9:00 am</DropdownMenuItem>
          {pauseKind === "snooze" && <DropdownMenuItem onClick={onClearSnooze}>Clear snooze</DropdownMenuItem>}
          <DropdownMenuSeparator />
          {onRefresh && (
            <DropdownMenuItem disabled={refreshing || connectionState !== "connected"} onClick={onRefresh}>
              {refreshing ? "Refreshing…" : "Refresh"}
            </DropdownMenuItem>
          )}
          <DropdownMenuItem onClick={onOpenHelp}>Keyboard shortcuts</DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuItem onClick={onQuit}>Quit Nimbrel</DropdownMenuItem>
        </DropdownMenu>
      </div>
    </header>
  );
});

export function AppShell({ pause, children, ...header }: AppShellProps) {
  const [helpOpen, setHelpOpen] = useState(false);
  const [hoveredLink, setHoveredLink] = useState("");

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isTypingTarget(event.target)) return;
      if (event.key === "?" && !event.altKey && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        setHelpOpen(true);
      } else if (event.key === "Escape" && helpOpen) {
        event.preventDefault();
        setHelpOpen(false);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [helpOpen]);

  const openHelp = useCallback(() => setHelpOpen(true), []);
  // Measured at drawing time: a snooze's minutes shrink as the page redraws.
  const pauseText = pauseLabel(pause);

  return (
    <div className="flex h-full flex-col">
      {/* The help is modal: while it is open, the focus and the pointer cannot reach the page behind it. */}
      <AppHeader {...header} inert={helpOpen} pauseKind={pause.kind} pauseText={pauseText} onOpenHelp={openHelp} />
      <main inert={helpOpen} className="min-h-0 flex-1 overflow-y-auto bg-zq-bg p-6">
        <LinkHoverContext.Provider value={setHoveredLink}>{children}</LinkHoverContext.Provider>
      </main>
      {hoveredLink !== "" && (
        <div className="pointer-events-none fixed bottom-2 left-2 z-[90] max-w-[min(720px,calc(100vw-1rem))] truncate rounded-md border border-zq-border bg-zq-surface px-2 py-1 text-sm text-zq-text-muted shadow-md">
          {hoveredLink}
        </div>
      )}
      {helpOpen && <ShortcutHelp onClose={() => setHelpOpen(false)} />}
    </div>
  );
}

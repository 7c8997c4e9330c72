import { invoke } from "../shell";
import { useMainTheme } from "../theme";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";
import { IconPlug } from "../ui/icons";
import { AppShell } from "./AppShell";

const nothing = () => undefined;

// The main window's root until its controller takes over: the frame over the view of a
// program that has no server yet.
export function MainRoot() {
  useMainTheme("system");
  return (
    <AppShell
      connectionState="not-configured"
      streamLive={false}
      pause={{ kind: "none" }}
      unreadCount={0}
      refreshing={false}
      onTogglePause={nothing}
      onSnooze={nothing}
      onSnoozeUntilNineAm={nothing}
      onClearSnooze={nothing}
      onOpenSettings={nothing}
      onMarkAllRead={nothing}
      onQuit={() => void invoke("quit_app").catch(nothing)}
    >
      <EmptyState
        icon={<IconPlug size={48} />}
        title="Connect to your Gotify server"
        description="Add your Gotify server URL and a client token to start receiving messages."
        action={<Button>Open settings</Button>}
      />
    </AppShell>
  );
}

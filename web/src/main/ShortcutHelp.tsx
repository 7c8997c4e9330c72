import { useEffect, useRef } from "react";
import { Button } from "../ui/Button";

export interface ShortcutGroup {
  title: string;
  rows: { keys: string; description: string }[];
}

// Describes the keys only: the feed and the frame implement them.
export const shortcutGroups: ShortcutGroup[] = [
  {
    title: "Search and Help",
    rows: [
      { keys: "/", description: "Focus message search" },
      { keys: "?", description: "Open this shortcut help" },
      { keys: "Esc", description: "Close dialogs or clear selection" },
    ],
  },
  {
    title: "Feed Navigation",
    rows: [
      { keys: "j / ↓", description: "Move to next message" },
      { keys: "k / ↑", description: "Move to previous message" },
      { keys: "Home / End", description: "Jump to first or last visible message" },
    ],
  },
  {
    title: "Selection",
    rows: [
      { keys: "Shift + click", description: "Select a range" },
      { keys: "Shift + j/k/↑/↓", description: "Extend selection from the anchor" },
      { keys: "Ctrl/Cmd + click", description: "Toggle one message" },
      { keys: "Ctrl/Cmd + A", description: "Select all visible messages" },
    ],
  },
  {
    title: "Actions",
    rows: [
      { keys: "Delete", description: "Delete selected messages from the Gotify server" },
      { keys: "R", description: "Mark selected messages as read" },
      { keys: "P", description: "Toggle pin on selected messages" },
      { keys: "D", description: "Toggle local dismiss on selected messages" },
      { keys: "Esc", description: "Collapse multi-select, then clear selection" },
    ],
  },
];

export interface ShortcutHelpProps {
  onClose: () => void;
}

export function ShortcutHelp({ onClose }: ShortcutHelpProps) {
  const closeRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const before = document.activeElement;
    closeRef.current?.focus();
    // Back to where the user was (the menu, when opened from its item), as long as that is still
    // on the page.
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-black/45 p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcut-help-title"
        data-shortcut-help="true"
        className="max-h-[90vh] w-full max-w-2xl overflow-y-auto rounded-zq border border-zq-border bg-zq-surface p-6 text-zq-text shadow-2xl"
      >
        <div className="mb-4 flex items-start justify-between gap-4">
          <div>
            <h2 id="shortcut-help-title" className="text-lg font-semibold">
              Keyboard shortcuts
            </h2>
            <p className="mt-1 text-sm text-zq-text-muted">
              Shortcuts are ignored while typing in inputs or editable fields.
            </p>
          </div>
          <Button ref={closeRef} type="button" variant="ghost" aria-label="Close shortcut help" onClick={onClose}>
            Close
          </Button>
        </div>
        <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
          {shortcutGroups.map((group) => (
            <section key={group.title} className="rounded-zq border border-zq-border bg-zq-bg/50 p-4">
              <h3 className="mb-3 text-sm font-semibold tracking-wider text-zq-text-muted uppercase">{group.title}</h3>
              <dl className="flex flex-col gap-2">
                {group.rows.map((row) => (
                  <div key={row.keys + row.description} className="flex items-baseline gap-3">
                    <dt className="min-w-28 font-mono text-xs text-zq-primary">{row.keys}</dt>
                    <dd className="text-sm">{row.description}</dd>
                  </div>
                ))}
              </dl>
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}

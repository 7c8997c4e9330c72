import { useEffect, useRef, useState, type ReactNode } from "react";
import type { GotifyApplication } from "../gotify/model";
import { isFeedFilterActive, priorityTierLabels, priorityTiers, type FeedFilter, type PriorityTier } from "../messages";
import { cx } from "../ui/cx";
import { IconSearch } from "../ui/icons";
import { feedKeysBlocked } from "./keyGuard";

export interface FilterBarProps {
  filter: FeedFilter;
  apps: readonly GotifyApplication[];
  dismissedCount: number;
  onQueryChange: (query: string) => void;
  onToggleApp: (id: number) => void;
  onTogglePriority: (tier: PriorityTier) => void;
  onToggleShowDismissed: () => void;
  onClearFilters: () => void;
}

export function FilterChip({
  pressed,
  title,
  onClick,
  className,
  children,
}: {
  pressed: boolean;
  title?: string;
  onClick: () => void;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      title={title}
      onClick={onClick}
      className={cx(
        "rounded-full border px-3 py-1 text-xs transition-colors focus:outline-none focus-visible:ring-2 focus-visible:ring-zq-primary/40",
        pressed
          ? "border-zq-primary bg-zq-primary/15 text-zq-primary"
          : "border-zq-border text-zq-text-muted hover:text-zq-text",
        className,
      )}
    >
      {children}
    </button>
  );
}

export function activeFilterCount(filter: FeedFilter): number {
  return (
    (filter.query.trim() !== "" ? 1 : 0) +
    filter.selectedAppIds.size +
    filter.selectedPriorities.size +
    (filter.showDismissed ? 1 : 0)
  );
}

export function FilterBar({
  filter,
  apps,
  dismissedCount,
  onQueryChange,
  onToggleApp,
  onTogglePriority,
  onToggleShowDismissed,
  onClearFilters,
}: FilterBarProps) {
  const [open, setOpen] = useState(false);
  const [focusRequest, setFocusRequest] = useState(0);
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      // An event without a target is ignored; a dialog or menu on top keeps its keys.
      if (event.key !== "/" || event.target === null || feedKeysBlocked(event)) return;
      event.preventDefault();
      setOpen(true);
      setFocusRequest((n) => n + 1);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  useEffect(() => {
    if (focusRequest === 0 || !open) return;
    searchRef.current?.focus();
    searchRef.current?.select();
  }, [focusRequest, open]);

  const count = activeFilterCount(filter);
  return (
    <div className="rounded-zq border border-zq-border bg-zq-surface">
      <div className="flex items-center justify-between gap-3 px-3 py-2">
        <button
          type="button"
          aria-expanded={open}
          aria-controls="feed-filter-panel"
          onClick={() => setOpen((o) => !o)}
          className="flex items-center gap-2 rounded-zq px-2 py-1 text-sm font-medium text-zq-text hover:bg-zq-surface-muted focus:outline-none focus-visible:ring-2 focus-visible:ring-zq-primary/40"
        >
          <IconSearch size={16} />
          Search & filters
          <span aria-hidden="true">{open ? "▴" : "▾"}</span>
        </button>
        <div className="flex items-center gap-3 text-xs text-zq-text-muted">
          <span data-testid="filter-summary">{count === 0 ? "All messages" : `${count} active`}</span>
          {isFeedFilterActive(filter) && (
            <button type="button" className="text-zq-primary underline" onClick={onClearFilters}>
              Clear filters
            </button>
          )}
        </div>
      </div>
      {open && (
        <div id="feed-filter-panel" className="flex flex-col gap-3 border-t border-zq-border px-3 py-3">
          <label className="relative block">
            <span className="pointer-events-none absolute inset-y-0 left-3 flex items-center text-zq-text-muted">
              <IconSearch size={16} />
            </span>
            <input
              ref={searchRef}
              type="search"
              value={filter.query}
              onChange={(event) => onQueryChange(event.target.value)}
              placeholder="Search title, message, or app… (press /)"
              aria-label="Search messages"
              autoComplete="off"
              spellCheck={false}
              className="w-full rounded-zq border border-zq-border bg-zq-bg py-2 pr-3 pl-9 text-sm text-zq-text placeholder:text-zq-text-muted focus:border-zq-primary focus:outline-none"
            />
          </label>
          <div className="flex flex-wrap items-center gap-2">
            {apps.length > 0 && (
              <>
                <span className="text-xs font-medium text-zq-text-muted">Apps</span>
                {apps.map((app) => (
                  <FilterChip
                    key={app.id}
                    pressed={filter.selectedAppIds.has(app.id)}
                    title={app.description || app.name}
                    onClick={() => onToggleApp(app.id)}
                  >
                    {app.name}
                  </FilterChip>
                ))}
              </>
            )}
            <span className="text-xs font-medium text-zq-text-muted">Priority</span>
            {priorityTiers.map((tier) => (
              <FilterChip
                key={tier}
                pressed={filter.selectedPriorities.has(tier)}
                onClick={() => onTogglePriority(tier)}
              >
                {priorityTierLabels[tier]}
              </FilterChip>
            ))}
            {dismissedCount > 0 && (
              <FilterChip className="ml-auto" pressed={filter.showDismissed} onClick={onToggleShowDismissed}>
                {filter.showDismissed ? "Hide " : "Show "}
                {dismissedCount} dismissed
              </FilterChip>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

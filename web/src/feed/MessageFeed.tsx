import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type UIEvent } from "react";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import { emptyFeedFilter, isFeedFilterActive, type FeedFilter, type PriorityTier } from "../messages";
import { getMuteExpiry, type AppMutes } from "../notify/pause";
import type { LocalState } from "../persistence/localState";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";
import { IconEyeOff, IconInbox, IconSearch } from "../ui/icons";
import { prefersReducedMotion } from "../ui/motion";
import { FilterBar } from "./FilterBar";
import { feedKeysBlocked } from "./keyGuard";
import { MessageDetail } from "./MessageDetail";
import type { RowSelectEvent } from "./MessageRow";
import { RowRun } from "./RowRun";
import {
  appMapOf,
  bulkFlag,
  clearSelection,
  clickRow,
  countChips,
  dismissedCount as countDismissed,
  emptySelection,
  extendTo,
  filterApps,
  groupByDate,
  localDayKey,
  moveActiveOn,
  movementTarget,
  msUntilRegroup,
  pruneSelection,
  rowRuns,
  selectAll,
  selectOnly,
  splitVisible,
  type Movement,
  type Selection,
} from "./model";

/** One request to show a message; `seq` tells a repeated request for the same id from the last. */
export interface SelectRequest {
  id: number;
  seq: number;
}

export interface MessageFeedProps {
  messages: readonly GotifyMessage[];
  applications: readonly GotifyApplication[];
  gotifyUrl: string;
  localState: LocalState;
  filter: FeedFilter;
  selectRequest?: SelectRequest | null;
  onFilterChange: (filter: FeedFilter) => void;
  onTogglePin: (id: number) => void;
  onToggleDismiss: (id: number) => void;
  onDelete: (id: number) => void;
  onDeleteMany: (ids: number[]) => void;
  onMarkReadMany: (ids: number[]) => void;
  onSetPinnedMany: (ids: number[], pinned: boolean) => void;
  onSetDismissedMany: (ids: number[], dismissed: boolean) => void;
  appMutes: AppMutes | null | undefined;
  onMuteApp: (appId: number, durationMs: number) => void;
  onUnmuteApp: (appId: number) => void;
}

// Kept across mounts: the feed is mounted afresh after the settings view, and a request it already
// showed must not pull the selection back then.
let lastHonoredSeq: number | null = null;

const scrollBehavior = (): ScrollBehavior => (prefersReducedMotion() ? "auto" : "smooth");

const movementKeys: Record<string, Movement> = {
  j: "next",
  ArrowDown: "next",
  k: "previous",
  ArrowUp: "previous",
  Home: "first",
  End: "last",
};

function toggled<T>(set: ReadonlySet<T>, value: T): Set<T> {
  const copy = new Set(set);
  if (copy.has(value)) copy.delete(value);
  else copy.add(value);
  return copy;
}

export function MessageFeed(props: MessageFeedProps) {
  const { messages, applications, gotifyUrl, localState, filter, selectRequest, appMutes } = props;

  const [sel, setSel] = useState<Selection>(emptySelection);
  // Set by an explicit clear: the first message is then not opened again on its own.
  const [autoOpenHeld, setAutoOpenHeld] = useState(false);
  // The message the user opened (a click, a key, a request); one the feed chose on its own does not
  // take the list's place on a narrow window, where it would undo "Back to list".
  const [openedId, setOpenedId] = useState<number | null>(null);
  const [tick, setTick] = useState(0);

  const appMap = useMemo(() => appMapOf(applications), [applications]);
  const apps = useMemo(() => filterApps(messages, appMap), [messages, appMap]);
  const dismissed = useMemo(() => countDismissed(messages, localState), [messages, localState]);
  const split = useMemo(
    () => splitVisible(messages, filter, localState, appMap),
    [messages, filter, localState, appMap],
  );
  const { pinned, rest, visibleIds, order } = split;
  const groupDay = useRef("");
  const groups = useMemo(() => {
    const now = new Date();
    groupDay.current = localDayKey(now);
    return groupByDate(rest, now);
    // The tick only forces a fresh look at the clock.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rest, tick]);
  const chips = useMemo(() => countChips(groups, rest.length), [groups, rest.length]);
  // The visible set in list order; pinning reorders the view but does not change it.
  const visibleKey = useMemo(() => [...visibleIds].join(","), [visibleIds]);

  const latest = useRef({ props, sel, order, visibleIds });
  useLayoutEffect(() => {
    latest.current = { props, sel, order, visibleIds };
  });

  /** `activeId` is the message that `next` makes active. */
  const userSelect = useCallback((next: (s: Selection) => Selection, activeId: number) => {
    setAutoOpenHeld(false);
    setOpenedId(activeId);
    setSel(next);
  }, []);
  const userClear = useCallback(() => {
    setAutoOpenHeld(true);
    setOpenedId(null);
    setSel(clearSelection);
  }, []);

  const onRowSelect = useCallback(
    (event: RowSelectEvent, id: number) => {
      const mods = { shiftKey: event.shiftKey, ctrlKey: event.ctrlKey, metaKey: event.metaKey };
      userSelect((s) => clickRow(s, id, mods, latest.current.order), id);
    },
    [userSelect],
  );

  // The visible set changed: automatic opening may run again. Set only when held: setting a state
  // to the value it has still costs a render now and then (every other arrival).
  const previousVisibleKey = useRef(visibleKey);
  useEffect(() => {
    if (previousVisibleKey.current === visibleKey) return;
    previousVisibleKey.current = visibleKey;
    if (autoOpenHeld) setAutoOpenHeld(false);
  }, [visibleKey, autoOpenHeld]);

  // 1. Nothing active: the first visible message.
  useEffect(() => {
    if (sel.activeId === null && order.length > 0 && !autoOpenHeld) setSel(selectOnly(order[0]));
  }, [sel.activeId, order, autoOpenHeld]);

  // 2. A request is honoured once, as soon as its message is visible.
  useEffect(() => {
    if (!selectRequest || selectRequest.seq === lastHonoredSeq || !visibleIds.has(selectRequest.id)) return;
    lastHonoredSeq = selectRequest.seq;
    setAutoOpenHeld(false);
    setOpenedId(selectRequest.id);
    setSel(selectOnly(selectRequest.id));
  }, [selectRequest, visibleIds]);

  // 3. Messages gone from the list leave the selection.
  useEffect(() => {
    const listed = new Set(messages.map((m) => m.id));
    // Only a selection that loses something is set, for the same reason.
    const { sel: shown, order: shownOrder } = latest.current;
    if (pruneSelection(shown, listed, shownOrder) === shown) return;
    setSel((s) => pruneSelection(s, listed, latest.current.order));
  }, [messages]);

  // 3a. An active message dismissed out of view moves on the same way: clearing the filters would
  // not bring it back. A selection of that message alone goes with it (the keys would otherwise act
  // on a message out of sight while another is shown); a larger one stays, as under any filter.
  // With nothing left to show it stays put, so that showing the dismissed ones brings it back.
  const activeDismissedAway =
    sel.activeId !== null && !filter.showDismissed && localState.dismissedIds.has(sel.activeId) && order.length > 0;
  useEffect(() => {
    if (!activeDismissedAway) return;
    setSel((s) => {
      const moved = moveActiveOn(s, latest.current.order);
      const alone = s.selectedIds.size === 1 && s.activeId !== null && s.selectedIds.has(s.activeId);
      return alone ? { ...moved, selectedIds: new Set<number>() } : moved;
    });
  }, [activeDismissedAway]);

  // 4. The active row comes into view.
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (sel.activeId === null) return;
    const row = listRef.current?.querySelector(`[data-row-id="${sel.activeId}"]`);
    row?.scrollIntoView?.({ block: "nearest", behavior: scrollBehavior() });
  }, [sel.activeId]);

  // A new newest message (an arrival, or the newest one gone) brings an unfiltered list to the top.
  // A list already there is left alone: asking it to scroll would make the page lay out at once.
  const listScrolled = useRef(false);
  const onListScroll = (event: UIEvent<HTMLDivElement>) => {
    listScrolled.current = event.currentTarget.scrollTop > 0;
  };
  const newestId = useMemo(() => messages.find((m) => visibleIds.has(m.id))?.id ?? null, [messages, visibleIds]);
  const previousNewest = useRef(newestId);
  useEffect(() => {
    const before = previousNewest.current;
    previousNewest.current = newestId;
    if (before === null || newestId === null || before === newestId) return;
    if (!listScrolled.current || isFeedFilterActive(latest.current.props.filter)) return;
    listRef.current?.scrollTo?.({ top: 0, behavior: scrollBehavior() });
  }, [newestId]);

  // Regrouping: just after each local midnight, and when the window comes back on another day
  // (a timer does not run while the machine sleeps).
  useEffect(() => {
    const timer = setTimeout(() => setTick((t) => t + 1), msUntilRegroup(new Date()));
    return () => clearTimeout(timer);
  }, [tick]);
  useEffect(() => {
    const check = () => {
      if (document.visibilityState === "hidden") return;
      if (localDayKey(new Date()) !== groupDay.current) setTick((t) => t + 1);
    };
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", check);
    return () => {
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", check);
    };
  }, []);

  // The window's keys, registered once; everything current is read through `latest`.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (feedKeysBlocked(event)) return;
      const { props: p, sel: s, order: o } = latest.current;
      if (o.length === 0) return;
      const key = event.key;
      const mod = event.ctrlKey || event.metaKey;
      const selected = [...s.selectedIds];
      if (mod && (key === "a" || key === "A")) {
        event.preventDefault();
        userSelect((cur) => selectAll(cur, latest.current.order), s.activeId ?? o[0]);
        return;
      }
      if (key === "Delete") {
        if (selected.length > 0) {
          event.preventDefault();
          p.onDeleteMany(selected);
        }
        return;
      }
      if (event.altKey || mod) return;
      const letter = key.length === 1 ? key.toLowerCase() : "";
      if ((letter === "r" || letter === "p" || letter === "d") && selected.length > 0 && !event.shiftKey) {
        event.preventDefault();
        if (letter === "r") p.onMarkReadMany(selected);
        else if (letter === "p") p.onSetPinnedMany(selected, bulkFlag(selected, p.localState.pinnedIds));
        else p.onSetDismissedMany(selected, bulkFlag(selected, p.localState.dismissedIds));
        return;
      }
      const move = Object.hasOwn(movementKeys, key) ? movementKeys[key] : undefined;
      if (move) {
        const from = s.activeId !== null && o.includes(s.activeId) ? s.activeId : null;
        const target = movementTarget(o, from, move);
        if (target === null) return;
        event.preventDefault();
        const shift = event.shiftKey;
        userSelect((cur) => (shift ? extendTo(cur, target, latest.current.order) : selectOnly(target)), target);
        return;
      }
      if (key === "Escape") {
        if (s.selectedIds.size > 1 && s.activeId !== null) {
          const id = s.activeId;
          userSelect(() => selectOnly(id), id);
        } else userClear();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [userSelect, userClear]);

  // The detail pane's actions, bound to the active message: the same functions across arrivals
  // leave the memoised pane alone.
  const activeId = sel.activeId;
  const { onTogglePin, onToggleDismiss, onDelete } = props;
  const detailActions = useMemo(() => {
    const onActive = (act: (id: number) => void) => () => {
      if (activeId !== null) act(activeId);
    };
    return {
      onTogglePin: onActive(onTogglePin),
      onToggleDismiss: onActive(onToggleDismiss),
      onDelete: onActive(onDelete),
    };
  }, [activeId, onTogglePin, onToggleDismiss, onDelete]);

  const change = (next: Partial<FeedFilter>) => props.onFilterChange({ ...filter, ...next });
  const filterBar = (
    <FilterBar
      filter={filter}
      apps={apps}
      dismissedCount={dismissed}
      onQueryChange={(query) => change({ query })}
      onToggleApp={(id) => change({ selectedAppIds: toggled(filter.selectedAppIds, id) })}
      onTogglePriority={(tier: PriorityTier) =>
        change({ selectedPriorities: toggled(filter.selectedPriorities, tier) })
      }
      onToggleShowDismissed={() => change({ showDismissed: !filter.showDismissed })}
      onClearFilters={() => props.onFilterChange(emptyFeedFilter)}
    />
  );
  const clearFilters = (
    <Button variant="secondary" onClick={() => props.onFilterChange(emptyFeedFilter)}>
      Clear filters
    </Button>
  );

  if (messages.length === 0) {
    return (
      <EmptyState
        icon={<IconInbox size={48} />}
        title="No messages yet"
        description="When Gotify receives new messages, they will appear here as cards."
      />
    );
  }

  if (order.length === 0) {
    return (
      <div className="flex flex-col gap-4">
        {filterBar}
        {isFeedFilterActive(filter) ? (
          <EmptyState
            icon={<IconSearch size={48} />}
            title="No messages match your filters"
            description="Try clearing one of the active filters or the search query."
            action={clearFilters}
          />
        ) : (
          <EmptyState
            icon={<IconEyeOff size={48} />}
            title="No messages to show"
            description="All current messages are dismissed. Enable 'Show dismissed' to see them."
          />
        )}
      </div>
    );
  }

  const selectedIds = [...sel.selectedIds];
  const allRead = selectedIds.every((id) => localState.readIds.has(id));
  const allPinned = selectedIds.every((id) => localState.pinnedIds.has(id));
  const allDismissed = selectedIds.every((id) => localState.dismissedIds.has(id));
  const active = sel.activeId === null ? undefined : messages.find((m) => m.id === sel.activeId);
  // On a narrow window the detail takes the list's place only for a message the user opened and
  // it can show: an active message hidden by the filter leaves the list (and its search results) in view.
  const detailFirst = active !== undefined && active.id === openedId && visibleIds.has(active.id);

  const rows = (list: readonly GotifyMessage[]) =>
    rowRuns(list).map((run) => (
      <RowRun
        key={run.key}
        messages={run.messages}
        appMap={appMap}
        selectedIds={sel.selectedIds}
        localState={localState}
        day={groupDay.current}
        onSelect={onRowSelect}
      />
    ));
  const heading =
    "sticky top-0 z-10 border-b border-zq-border bg-zq-surface px-4 py-1.5 text-xs font-semibold tracking-wider text-zq-text-muted uppercase";

  let detail;
  if (active && visibleIds.has(active.id)) {
    const id = active.id;
    detail = (
      <MessageDetail
        key={id}
        message={active}
        application={appMap.get(active.appid)}
        pinned={localState.pinnedIds.has(id)}
        dismissed={localState.dismissedIds.has(id)}
        muteExpiry={getMuteExpiry(appMutes, active.appid)}
        {...detailActions}
        onMuteApp={props.onMuteApp}
        onUnmuteApp={props.onUnmuteApp}
        gotifyUrl={gotifyUrl}
        onBack={userClear}
      />
    );
  } else if (active) {
    detail = (
      <div className="p-6">
        <EmptyState
          icon={<IconEyeOff size={48} />}
          title="Selected message hidden by filter"
          description="Clear the active filter or pick a different message from the list."
          action={clearFilters}
        />
      </div>
    );
  } else {
    detail = (
      <div className="p-6">
        <EmptyState
          icon={<IconInbox size={48} />}
          title="Select a message"
          description="Pick a message from the list to read it here."
        />
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-4" data-testid="message-feed">
      {filterBar}
      {selectedIds.length >= 2 && (
        <div
          data-testid="bulk-action-bar"
          className="flex flex-wrap items-center gap-2 rounded-zq border border-zq-border bg-zq-surface px-3 py-2"
        >
          <span data-testid="bulk-count" className="mr-2 text-sm font-medium text-zq-text">
            {selectedIds.length} selected
          </span>
          <Button variant="secondary" disabled={allRead} onClick={() => props.onMarkReadMany(selectedIds)}>
            Mark read
          </Button>
          <Button variant="secondary" onClick={() => props.onSetPinnedMany(selectedIds, !allPinned)}>
            {allPinned ? "Unpin" : "Pin"}
          </Button>
          <Button variant="secondary" onClick={() => props.onSetDismissedMany(selectedIds, !allDismissed)}>
            {allDismissed ? "Restore" : "Dismiss"}
          </Button>
          <Button variant="secondary" onClick={userClear}>
            Clear selection
          </Button>
          <Button variant="danger" onClick={() => props.onDeleteMany(selectedIds)}>
            Delete {selectedIds.length} from server
          </Button>
        </div>
      )}
      <div className="flex h-[max(480px,calc(100vh-18rem))] overflow-hidden rounded-zq border border-zq-border bg-zq-surface">
        <div
          ref={listRef}
          onScroll={onListScroll}
          data-testid="feed-list"
          className={`${detailFirst ? "hidden md:block" : "block"} w-full shrink-0 overflow-y-auto md:w-80 md:border-r md:border-zq-border lg:w-96`}
        >
          {rest.length > 0 && (
            <div
              data-testid="feed-count-chips"
              className="flex flex-wrap items-center gap-2 px-4 py-2 text-xs text-zq-text-muted"
            >
              {chips.map((chip, i) => (
                <span key={chip.label} className="flex items-center gap-2">
                  {i > 0 && <span aria-hidden="true">·</span>}
                  <span>
                    {chip.label} <span className="font-semibold">{chip.count}</span>
                  </span>
                </span>
              ))}
            </div>
          )}
          {pinned.length > 0 && (
            <section aria-label="Pinned">
              <h3 className={heading}>Pinned · {pinned.length}</h3>
              <ul>{rows(pinned)}</ul>
            </section>
          )}
          {groups.map((group) => (
            <section key={group.key} aria-label={group.label}>
              <h3 className={heading}>
                {group.label} · {group.messages.length}
              </h3>
              <ul>{rows(group.messages)}</ul>
            </section>
          ))}
        </div>
        <div className={`${detailFirst ? "flex" : "hidden md:flex"} min-w-0 flex-1 flex-col`}>{detail}</div>
      </div>
    </div>
  );
}

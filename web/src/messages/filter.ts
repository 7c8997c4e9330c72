// The feed's filter record: a value, rebuilt on every change, never altered.
import type { PriorityTier } from "./priority";

export interface FeedFilter {
  /** As typed, untrimmed. */
  query: string;
  selectedAppIds: ReadonlySet<number>;
  selectedPriorities: ReadonlySet<PriorityTier>;
  showDismissed: boolean;
}

export const emptyFeedFilter: FeedFilter = Object.freeze({
  query: "",
  selectedAppIds: new Set<number>(),
  selectedPriorities: new Set<PriorityTier>(),
  showDismissed: false,
});

export function isFeedFilterActive(filter: FeedFilter): boolean {
  return (
    filter.query.trim() !== "" ||
    filter.selectedAppIds.size > 0 ||
    filter.selectedPriorities.size > 0 ||
    filter.showDismissed
  );
}

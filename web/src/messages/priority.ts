// Two separate classifications of a priority: the tier (feed filter, sound modes) and the badge
// (rows, detail pane, toast cards). Their thresholds differ on purpose; keep them apart.

export type PriorityTier = "low" | "normal" | "high" | "critical";

/** The canonical order, as the feed's priority chips show it. */
export const priorityTiers: readonly PriorityTier[] = ["low", "normal", "high", "critical"];

export const priorityTierLabels: Readonly<Record<PriorityTier, string>> = {
  low: "Low",
  normal: "Normal",
  high: "High",
  critical: "Critical",
};

export function priorityTier(priority: number): PriorityTier {
  // Comparisons with NaN or a non-number are false, so those fall through to "critical".
  if (priority <= 3) return "low";
  if (priority <= 7) return "normal";
  if (priority === 8) return "high";
  return "critical";
}

export type BadgeTone = "danger" | "warning" | "accent" | "primary" | "neutral";

export interface PriorityBadge {
  tone: BadgeTone;
  label: string;
}

export function priorityBadge(priority: number): PriorityBadge {
  if (priority >= 8) return { tone: "danger", label: `Critical · P${priority}` };
  if (priority >= 5) return { tone: "warning", label: `High · P${priority}` };
  if (priority >= 3) return { tone: "accent", label: `Normal · P${priority}` };
  if (priority >= 1) return { tone: "primary", label: `Low · P${priority}` };
  return { tone: "neutral", label: `P${priority}` };
}

/** Gotify may leave a message's priority out; such a message counts as priority 0. */
export function messagePriority(message: { priority?: number }): number {
  return typeof message.priority === "number" && Number.isFinite(message.priority) ? message.priority : 0;
}

/** What currently holds notifications back; every kind but "none" holds back their sounds too. */
export type PauseState =
  | { kind: "none" }
  | { kind: "manual" }
  | { kind: "snooze"; until: number }
  | { kind: "quiet"; until: number };

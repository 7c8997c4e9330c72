import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { logWarn } from "../log";
import { loadSettings, type Settings } from "../persistence";
import { getCurrentWindow, invoke, listen } from "../shell";
import { applyTheme, resolveTheme } from "../theme";
import { subscribeWhileMounted, useShellEvent } from "../ui";
import {
  addToast,
  applyToastStyle,
  clampDismissSeconds,
  clampMaxStack,
  emptyToastStack,
  normalizeBottomOffset,
  normalizeDismissMode,
  normalizeOverflowMode,
  normalizePlacement,
  promoteQueued,
  removeToast,
  toastCardHeight,
  toastDurationMs,
  trimStack,
  type ToastDismissMode,
  type ToastOverflowMode,
  type ToastPayload,
  type ToastPlacement,
  type ToastStack,
} from "./model";
import {
  runToastLayout,
  SerialRunner,
  shellToastBridge,
  TOAST_EXIT_MS,
  TOAST_GAP,
  type LayoutInput,
  type ToastBridge,
} from "./layout";
import { applyCardShadow } from "./cardShadow";
import { ToastSlot } from "./ToastSlot";

export interface ToastWindowProps {
  /** The shell as the layout run sees it; the program's own by default. */
  bridge?: ToastBridge;
  readSettings?: () => Promise<Settings>;
}

const WATCHDOG_MS = 5000;

interface Options {
  preferredMonitor: string | undefined;
  placement: ToastPlacement;
  bottomOffset: number;
  maxStack: number;
  overflowMode: ToastOverflowMode;
  dismissMode: ToastDismissMode;
  dismissSeconds: number;
  style: unknown;
}

const initialOptions: Options = {
  preferredMonitor: undefined,
  placement: "bottom-right",
  bottomOffset: 0,
  maxStack: 3,
  overflowMode: "displace",
  dismissMode: "priority",
  dismissSeconds: 6,
  style: undefined,
};

function optionsFromSettings(s: Partial<Settings>): Options {
  return {
    preferredMonitor: typeof s.toastMonitor === "string" ? s.toastMonitor : undefined,
    placement: normalizePlacement(s.toastPlacement),
    bottomOffset: normalizeBottomOffset(s.toastBottomOffset),
    maxStack: clampMaxStack(s.toastMaxStack),
    overflowMode: normalizeOverflowMode(s.toastOverflowMode),
    dismissMode: normalizeDismissMode(s.toastDismissMode),
    dismissSeconds: clampDismissSeconds(s.toastDismissSeconds),
    style: s.toastStyle ?? undefined,
  };
}

const root = () => document.documentElement;

function applyStyle(style: unknown): void {
  applyToastStyle(root(), style);
  applyCardShadow(root(), style);
}

function withoutIds(set: ReadonlySet<number>, ids: readonly number[]): ReadonlySet<number> {
  const next = new Set(set);
  for (const id of ids) next.delete(id);
  return next;
}

/** The toast window's page: the card stack, its timing, and the window's size and place. */
export function ToastWindow({ bridge, readSettings = loadSettings }: ToastWindowProps = {}) {
  const [stack, setStack] = useState<ToastStack>(emptyToastStack);
  const [options, setOptionsState] = useState<Options>(initialOptions);
  const [layoutCounter, setLayoutCounter] = useState(0);
  const [promotionCounter, setPromotionCounter] = useState(0);
  const [leaving, setLeaving] = useState<ReadonlySet<number>>(() => new Set());

  // Handlers read the values current when their event arrives, not those of their render.
  const optionsRef = useRef(options);
  const setOptions = useCallback((change: Partial<Options>) => {
    optionsRef.current = { ...optionsRef.current, ...change };
    setOptionsState(optionsRef.current);
  }, []);
  const raiseLayout = useCallback(() => setLayoutCounter((n) => n + 1), []);
  const raisePromotion = useCallback(() => setPromotionCounter((n) => n + 1), []);
  // Removal timers of the cards sliding out, by id.
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const bridgeRef = useRef<ToastBridge | null>(bridge ?? null);
  const runnerRef = useRef<SerialRunner<LayoutInput> | null>(null);
  useEffect(() => {
    const shell = bridgeRef.current ?? (bridgeRef.current = shellToastBridge());
    const runner = new SerialRunner<LayoutInput>((input, stale) => runToastLayout(shell, input, stale));
    runnerRef.current = runner;
    return () => runner.dispose();
  }, []);

  // Once the main page has said which theme it shows, the toast shows the same: its own reading of
  // the desktop could disagree (a preference changed since this page read the settings).
  const themeFromMain = useRef(false);

  // Settings, once at start; theme from the same read.
  useEffect(() => {
    let alive = true;
    let stopThemeFollow: () => void = () => undefined;
    readSettings().then(
      (settings) => {
        if (!alive) return;
        const next = optionsFromSettings(settings);
        setOptions(next);
        applyStyle(next.style);
        raiseLayout();
        raisePromotion();
        const preference = settings.themePreference ?? "system";
        const follow = async () => {
          const theme = await resolveTheme(preference);
          if (alive && !themeFromMain.current) applyTheme(theme);
        };
        void follow();
        if (preference === "system") {
          stopThemeFollow = subscribeWhileMounted((isAlive) =>
            getCurrentWindow().onThemeChanged(() => {
              if (isAlive()) void follow();
            }),
          );
        }
      },
      (error: unknown) => logWarn("toast", "settings read failed:", error),
    );
    return () => {
      alive = false;
      stopThemeFollow();
    };
  }, [readSettings, setOptions, raiseLayout, raisePromotion]);

  useShellEvent<unknown>("toast:theme-changed", (theme) => {
    themeFromMain.current = true;
    applyTheme(theme === "dark" ? "dark" : "light");
  });
  useShellEvent<unknown>("toast:placement-changed", (placement) => {
    setOptions({ placement: normalizePlacement(placement) });
    raiseLayout();
  });
  useShellEvent<unknown>("toast:bottom-offset-changed", (offset) =>
    setOptions({ bottomOffset: normalizeBottomOffset(offset) }),
  );
  useShellEvent<unknown>("toast:max-stack-changed", (value) => {
    const maxStack = clampMaxStack(value);
    setOptions({ maxStack });
    setStack((s) => trimStack(s, maxStack));
    raisePromotion();
  });
  useShellEvent<unknown>("toast:overflow-mode-changed", (mode) => {
    setOptions({ overflowMode: normalizeOverflowMode(mode) });
    raisePromotion();
  });
  useShellEvent<unknown>("toast:dismiss-time-changed", (value) => {
    const v = (value ?? {}) as { mode?: unknown; seconds?: unknown };
    setOptions({ dismissMode: normalizeDismissMode(v.mode), dismissSeconds: clampDismissSeconds(v.seconds) });
    raiseLayout();
  });
  useShellEvent<unknown>("toast:style-changed", (style) => {
    const next = style ?? undefined;
    setOptions({ style: next });
    applyStyle(next);
    raiseLayout();
  });
  useShellEvent<unknown>("toast:monitor-changed", (id) =>
    setOptions({ preferredMonitor: typeof id === "string" ? id : undefined }),
  );

  // Cards, registered last; a watchdog says so when none comes.
  useEffect(() => {
    let seen = false;
    // Cards of one delivery from the native side, drawn together once it has been read.
    const arrived: ToastPayload[] = [];
    const watchdog = setTimeout(() => {
      if (!seen) logWarn("toast", "no toast:show event in 5s — either capability missing or upstream broken");
    }, WATCHDOG_MS);
    const stop = subscribeWhileMounted(
      async (alive) => {
        const unlisten = await listen<ToastPayload>("toast:show", (event) => {
          if (!alive()) return;
          seen = true;
          const payload = event.payload;
          console.info("[toast] received toast:show", payload?.id);
          arrived.push(payload);
          if (arrived.length > 1) return;
          // Drawn in this turn: a card is the one thing this page exists for, so it does not wait
          // behind the animation frames of the cards already shown. A burst delivered in one call
          // costs one render, not one per card.
          queueMicrotask(() => {
            const cards = arrived.splice(0);
            if (!alive()) return;
            const { maxStack, overflowMode } = optionsRef.current;
            // A card sent again while it slides out stays: its pending removal would take the new one.
            const back = cards.map((card) => card.id).filter((id) => timers.current.has(id));
            for (const id of back) {
              clearTimeout(timers.current.get(id));
              timers.current.delete(id);
            }
            flushSync(() => {
              setStack((s) => cards.reduce((next, card) => addToast(next, card, { maxStack, overflowMode }), s));
              if (back.length === 0) return;
              setLeaving((set) => withoutIds(set, back));
              // In place of the run its removal would have asked for: Open may have hidden the window.
              setLayoutCounter((n) => n + 1);
            });
          });
        });
        if (alive()) console.info("[toast] listener registered");
        return unlisten;
      },
      (error) => console.error("[toast] listen() failed:", error),
    );
    return () => {
      clearTimeout(watchdog);
      stop();
    };
  }, []);

  // Promotion: whenever either list's length changes, or when asked.
  useEffect(() => {
    const { maxStack, overflowMode } = optionsRef.current;
    setStack((s) => promoteQueued(s, { maxStack, overflowMode }));
  }, [stack.stack.length, stack.queue.length, promotionCounter]);

  // Layout: whenever the number of cards changes, or when asked.
  const count = stack.stack.length;
  useEffect(() => {
    const o = optionsRef.current;
    runnerRef.current?.request({
      count,
      cardHeight: toastCardHeight(o.style),
      placement: o.placement,
      bottomOffset: o.bottomOffset,
      preferredMonitor: o.preferredMonitor,
    });
  }, [count, layoutCounter]);

  // Leaving cards: the exit plays, then the card goes from the stack.
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending.values()) clearTimeout(t);
      pending.clear();
    };
  }, []);
  const startLeaving = useCallback((id: number) => {
    if (timers.current.has(id)) return;
    setLeaving((set) => new Set(set).add(id));
    timers.current.set(
      id,
      setTimeout(() => {
        timers.current.delete(id);
        setLeaving((set) => withoutIds(set, [id]));
        // A waiting card takes the place in the same step, so the window is not hidden and shown
        // again (or shrunk and grown) between the two.
        const { maxStack, overflowMode } = optionsRef.current;
        setStack((s) => promoteQueued(removeToast(s, id), { maxStack, overflowMode }));
        // A run even when the count stays: Open has the native side hide the window, and with a
        // card promoted nothing else would show it again.
        setLayoutCounter((n) => n + 1);
      }, TOAST_EXIT_MS),
    );
  }, []);
  const open = useCallback(
    (id: number) => {
      // Not awaited: the card goes whatever the answer.
      invoke("open_main_with_message", { messageId: id }).catch(() => undefined);
      startLeaving(id);
    },
    [startLeaving],
  );

  if (stack.stack.length === 0) return null;
  const top = options.placement.startsWith("top");
  let shownAbove = false;
  return (
    <div
      role="status"
      aria-live="polite"
      aria-label="Incoming Gotify notifications"
      className={`flex h-screen w-screen flex-col overflow-hidden bg-transparent p-2 ${top ? "justify-start" : "justify-end"}`}
    >
      {stack.stack.map((payload) => {
        const isLeaving = leaving.has(payload.id);
        const gap = !isLeaving && shownAbove ? TOAST_GAP : 0;
        if (!isLeaving) shownAbove = true;
        return (
          <ToastSlot
            key={payload.id}
            payload={payload}
            displayMs={toastDurationMs(payload.priority, {
              mode: options.dismissMode,
              customSeconds: options.dismissSeconds,
            })}
            leaving={isLeaving}
            gap={gap}
            onLeave={startLeaving}
            onOpen={open}
          />
        );
      })}
    </div>
  );
}

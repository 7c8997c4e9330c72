import { memo, useEffect, useMemo, useState, type CSSProperties, type KeyboardEvent } from "react";
import type { GotifyApplication } from "../gotify/model";
import { AppAvatar, invalidateMedia, knownMedia, loadMedia, useCachedImage } from "../images";
import { MarkdownView } from "../markdown";
import { formatMessageTime, priorityBadge, stripBodyImages, type BadgeTone } from "../messages";
import { IconButton, IconX, prefersReducedMotion } from "../ui";
import { cardShadowOffsetY } from "./cardShadow";
import type { ToastPayload } from "./model";

export interface ToastCardProps {
  payload: ToastPayload;
  onDismiss: () => void;
  onOpen: () => void;
  onHoverChange?: (hovered: boolean) => void;
  /** The card's full display time; absent or 0 draws no countdown. */
  durationMs?: number;
  remainingMs?: number;
  paused?: boolean;
}

const badgeColours: Record<BadgeTone, { background: string; color: string }> = {
  neutral: { background: "rgba(100, 116, 139, 0.18)", color: "var(--zq-text-muted)" },
  primary: { background: "rgba(0, 129, 167, 0.18)", color: "var(--zq-primary)" },
  accent: { background: "rgba(180, 83, 9, 0.18)", color: "var(--zq-accent)" },
  warning: { background: "rgba(180, 83, 9, 0.18)", color: "var(--zq-warning)" },
  danger: { background: "rgba(185, 10, 0, 0.18)", color: "var(--zq-danger)" },
};

const cardStyle: CSSProperties = {
  padding: "var(--toast-card-padding)",
  gap: "var(--toast-card-gap)",
  borderRadius: "var(--toast-card-radius)",
  borderWidth: "var(--toast-card-border-width)",
  // The toast window turns this off where it draws the same shadow from an image (cardShadow.ts).
  boxShadow: `var(--toast-card-box-shadow, 0 ${cardShadowOffsetY}px var(--toast-card-shadow-blur) rgba(0, 0, 0, var(--toast-card-shadow-alpha)))`,
};

/** The share of the display time left, or null when the card has no countdown. */
export function countdownShare(durationMs?: number, remainingMs?: number): number | null {
  if (!durationMs || remainingMs === undefined) return null;
  const share = remainingMs / durationMs;
  return Number.isFinite(share) ? Math.min(1, Math.max(0, share)) : null;
}

// The bar moves in steps this far apart, each set by a timer. A CSS transition would keep the
// display link ticking 60 times a second in both processes for as long as a card is shown, though
// the bar moves only a pixel at a time.
export const countdownStepMs = 200;

/** The share drawn `elapsedMs` into a countdown that stood at `share` with `remainingMs` to go. */
export function countdownShareAt(share: number, remainingMs: number, elapsedMs: number): number {
  if (!(remainingMs > elapsedMs)) return 0;
  return (share * (remainingMs - elapsedMs)) / remainingMs;
}

// One clock steps every bar on its multiples of the step, so the cards on screen move their bars
// in one render and one frame rather than each on a timer of its own. It runs only while a bar
// listens.
const stepListeners = new Set<() => void>();
let stepTimer: ReturnType<typeof setTimeout> | undefined;

function armStepClock(): void {
  stepTimer = setTimeout(
    () => {
      stepTimer = undefined;
      for (const listener of [...stepListeners]) listener();
      if (stepListeners.size > 0 && stepTimer === undefined) armStepClock();
    },
    countdownStepMs - (performance.now() % countdownStepMs),
  );
}

function onCountdownStep(listener: () => void): () => void {
  stepListeners.add(listener);
  if (stepTimer === undefined) armStepClock();
  return () => {
    stepListeners.delete(listener);
    if (stepListeners.size === 0 && stepTimer !== undefined) {
      clearTimeout(stepTimer);
      stepTimer = undefined;
    }
  };
}

function CountdownBar({
  id,
  share,
  remainingMs,
  paused,
}: {
  id: number;
  share: number;
  remainingMs: number;
  paused: boolean;
}) {
  // The drawn share belongs to one countdown: new inputs draw their own share at once.
  const key = `${id}:${share}:${remainingMs}:${paused}`;
  const [step, setStep] = useState({ key, share });
  const drawn = step.key === key ? step.share : share;
  useEffect(() => {
    if (paused) return;
    // Without motion the bar goes to its end at once, as a transition with no duration would.
    if (prefersReducedMotion()) {
      setStep({ key, share: 0 });
      return;
    }
    const startedAt = performance.now();
    const draw = () => setStep({ key, share: countdownShareAt(share, remainingMs, performance.now() - startedAt) });
    const stop = onCountdownStep(draw);
    // The last step lands when the time is up, so the bar is empty exactly as the card goes.
    const last = setTimeout(() => {
      stop();
      setStep({ key, share: 0 });
    }, remainingMs);
    return () => {
      clearTimeout(last);
      stop();
    };
  }, [key, paused, share, remainingMs]);
  return (
    <div className="absolute bottom-0 left-0 h-0.5 w-full bg-zq-border/60" data-testid="toast-countdown">
      <div
        className="toast-countdown-bar h-full bg-zq-primary/80"
        style={{ transformOrigin: "left center", transform: `scaleX(${drawn})` }}
      />
    </div>
  );
}

function MediaThumbnail({ url }: { url: string }) {
  const { src, status, onError } = useCachedImage(loadMedia, invalidateMedia, url, knownMedia);
  if (status === "ok" && src) {
    return (
      <img
        src={src}
        alt="Notification media"
        onError={onError}
        className="h-full max-w-[45%] shrink-0 self-stretch rounded-sm border border-zq-border object-contain"
      />
    );
  }
  if (status === "loading") {
    return (
      <div
        aria-hidden="true"
        className="h-full w-24 shrink-0 animate-pulse self-stretch rounded-sm bg-zq-surface-muted"
      />
    );
  }
  return null;
}

/**
 * One notification card: the toast window's slot and the popup tab's preview draw it. A card
 * arriving redraws only itself: the cards already shown keep their parsed body.
 */
export const ToastCard = memo(function ToastCard({
  payload,
  onDismiss,
  onOpen,
  onHoverChange,
  durationMs,
  remainingMs,
  paused = false,
}: ToastCardProps) {
  const { appId, appName, appImage } = payload;
  // Rebuilt only when its inputs change, so the avatar does not reload on every redraw.
  const application = useMemo<GotifyApplication>(
    () => ({ id: appId, token: "", name: appName, description: "", internal: false, image: appImage ?? "" }),
    [appId, appName, appImage],
  );
  const badge = priorityBadge(payload.priority);
  const tone = badgeColours[badge.tone] ?? badgeColours.neutral;
  const heading = payload.title.trim() || appName;
  const bodyText = payload.isMarkdown
    ? stripBodyImages(payload.body, { hasMedia: Boolean(payload.mediaUrl) })
    : payload.body.trim();
  const share = countdownShare(durationMs, remainingMs);

  const onBodyKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    onOpen();
  };

  return (
    <div
      className="relative flex h-full flex-col overflow-hidden border border-zq-border bg-zq-surface"
      style={cardStyle}
      onPointerEnter={() => onHoverChange?.(true)}
      onPointerLeave={() => onHoverChange?.(false)}
    >
      <div className="flex min-w-0 items-start gap-3">
        <AppAvatar
          application={application}
          fallbackId={appId}
          sizeVar="--toast-icon-size"
          radiusVar="--toast-icon-radius"
        />
        <div className="flex min-w-0 flex-1 flex-col">
          <span
            className="truncate text-zq-text-muted"
            title={appName}
            style={{
              fontSize: "var(--toast-appname-size)",
              fontWeight: "var(--toast-appname-weight)" as CSSProperties["fontWeight"],
              letterSpacing: "var(--toast-appname-letter-spacing)",
              textTransform: "var(--toast-appname-transform)" as CSSProperties["textTransform"],
            }}
          >
            {appName}
          </span>
          <h3
            className="truncate text-zq-text"
            title={heading}
            style={{
              fontSize: "var(--toast-title-size)",
              fontWeight: "var(--toast-title-weight)" as CSSProperties["fontWeight"],
              margin: 0,
            }}
          >
            {heading}
          </h3>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <button
            type="button"
            className="shrink-0 rounded-sm px-2 py-0.5 text-zq-primary hover:bg-zq-primary/10"
            style={{
              fontSize: "var(--toast-footer-size)",
              fontWeight: "var(--toast-open-weight)" as CSSProperties["fontWeight"],
            }}
            onClick={onOpen}
          >
            Open →
          </button>
          <IconButton tone="ghost" aria-label="Dismiss notification" title="Dismiss" onClick={onDismiss}>
            <IconX size={14} />
          </IconButton>
        </div>
      </div>

      {(bodyText || payload.mediaUrl) && (
        <div
          role="button"
          tabIndex={0}
          className="flex min-h-0 min-w-0 flex-1 cursor-pointer items-stretch gap-2 overflow-hidden text-left text-zq-text-muted hover:text-zq-text focus:outline-hidden focus-visible:ring-2 focus-visible:ring-zq-primary/40"
          onClick={onOpen}
          onKeyDown={onBodyKey}
        >
          {bodyText && (
            <div
              className="min-w-0 flex-1 overflow-hidden"
              style={{
                fontSize: "var(--toast-body-size)",
                fontWeight: "var(--toast-body-weight)" as CSSProperties["fontWeight"],
                lineHeight: "var(--toast-body-line-height)",
                overflowWrap: "anywhere",
              }}
            >
              {payload.isMarkdown ? (
                <MarkdownView variant="preview" source={bodyText} />
              ) : (
                <div className="whitespace-pre-wrap">{bodyText}</div>
              )}
            </div>
          )}
          {payload.mediaUrl && <MediaThumbnail url={payload.mediaUrl} />}
        </div>
      )}

      <div
        className="flex shrink-0 min-w-0 items-center gap-1.5 text-zq-text-muted"
        style={{ fontSize: "var(--toast-footer-size)" }}
      >
        <span
          className="inline-flex items-center font-medium"
          style={{ padding: "1px 7px", borderRadius: "var(--toast-badge-radius)", ...tone }}
        >
          {badge.label}
        </span>
        <span aria-hidden="true">·</span>
        <span className="truncate">{formatMessageTime(payload.date)}</span>
        {payload.isMarkdown && (
          <>
            <span aria-hidden="true">·</span>
            <span className="text-zq-primary">MD</span>
          </>
        )}
      </div>

      {share !== null && <CountdownBar id={payload.id} share={share} remainingMs={remainingMs ?? 0} paused={paused} />}
    </div>
  );
});

import { memo, useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import { AppAvatar } from "../images";
import { MarkdownView } from "../markdown/MarkdownView";
import {
  extractMessageImages,
  formatMessageDate,
  isMarkdownMessage,
  messagePriority,
  priorityBadge,
} from "../messages";
import { linkify } from "../messages/links";
import { Badge } from "../ui/Badge";
import { Button } from "../ui/Button";
import { ExternalLink } from "../ui/ExternalLink";
import { IconStar, IconStarFilled, IconTrash, IconX } from "../ui/icons";
import { focusMenu, useMenuDismiss } from "../ui/useMenuDismiss";
import { isMuteForever } from "../notify/pause";
import { MediaGallery } from "./MediaGallery";
import { appName, formatMuteLabel, isMutedAt, muteOptions } from "./rowModel";

export interface MessageDetailProps {
  message: GotifyMessage;
  application?: GotifyApplication | null;
  pinned: boolean;
  dismissed: boolean;
  muteExpiry: number | null;
  onTogglePin: () => void;
  onToggleDismiss: () => void;
  onDelete: () => void;
  onMuteApp: (appId: number, durationMs: number) => void;
  onUnmuteApp: (appId: number) => void;
  gotifyUrl: string;
  onBack?: () => void;
}

type CopyStatus = "idle" | "copied" | "failed";

const COPY_RESET_MS = 1500;

function MessageBody({ message, gotifyUrl }: { message: GotifyMessage; gotifyUrl: string }) {
  const body = typeof message.message === "string" ? message.message : "";
  if (isMarkdownMessage(message)) {
    return (
      <div className="text-sm text-zq-text-muted">
        <MarkdownView source={body} variant="full" gotifyUrl={gotifyUrl} />
      </div>
    );
  }
  return <p className="text-sm break-words whitespace-pre-wrap text-zq-text-muted">{linkify(body, ExternalLink)}</p>;
}

// Timers hold at most this long; a later end is waited for in several steps.
const longestTimerMs = 2 ** 31 - 1;

/** Draws the pane again the moment the mute ends, so it never shows a mute that is over. */
function useRedrawWhenMuteEnds(muteExpiry: number | null): void {
  const [draws, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (muteExpiry === null || isMuteForever(muteExpiry)) return;
    const left = muteExpiry - Date.now();
    if (left < 0) return;
    const timer = setTimeout(redraw, Math.min(left + 1, longestTimerMs));
    return () => clearTimeout(timer);
  }, [muteExpiry, draws]);
}

function MuteMenu({
  appId,
  muteExpiry,
  onMuteApp,
  onUnmuteApp,
}: Pick<MessageDetailProps, "muteExpiry" | "onMuteApp" | "onUnmuteApp"> & { appId: number }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDetailsElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useMenuDismiss(ref, close);
  const muted = isMutedAt(muteExpiry, Date.now());
  // The chosen option goes with the panel: the focus goes back to the menu, not to the page.
  const choose = (act: () => void) => {
    act();
    setOpen(false);
    focusMenu(ref.current);
  };
  return (
    <details ref={ref} open={open} className="relative" data-mute-menu="">
      <summary
        onClick={(event) => {
          // The open state is ours alone, so the panel also shuts when an option is chosen.
          event.preventDefault();
          setOpen((o) => !o);
        }}
        title={muted ? "Change mute for this app" : "Mute toasts for this app"}
        className="flex cursor-pointer list-none items-center rounded-zq px-4 py-2 text-sm font-medium text-zq-text-muted select-none hover:bg-zq-surface-muted hover:text-zq-text focus:outline-none focus-visible:ring-2 focus-visible:ring-zq-primary/40 [&::-webkit-details-marker]:hidden"
      >
        {"🔕 "}
        {muted ? "Muted" : "Mute app"}
      </summary>
      {open && (
        <div
          role="menu"
          className="absolute bottom-full left-0 z-50 mb-2 flex min-w-[180px] flex-col rounded-zq border border-zq-border bg-zq-surface py-1 shadow-lg"
        >
          {muted && <p className="px-3 py-1 text-[11px] text-zq-text-muted">{formatMuteLabel(muteExpiry)}</p>}
          {muteOptions.map((option) => (
            <button
              key={option.label}
              type="button"
              role="menuitem"
              className="px-3 py-1.5 text-left text-sm text-zq-text hover:bg-zq-surface-muted focus:bg-zq-surface-muted focus:outline-none"
              // Measured now: "Until 9 AM" must not grow by the time the menu stood open.
              onClick={() => choose(() => onMuteApp(appId, option.duration(new Date())))}
            >
              {muted ? `Re-mute: ${option.label}` : option.label}
            </button>
          ))}
          {muted && (
            <>
              <hr className="my-1 border-0 border-t border-zq-border" />
              <button
                type="button"
                role="menuitem"
                className="px-3 py-1.5 text-left text-sm font-medium text-zq-primary hover:bg-zq-surface-muted focus:bg-zq-surface-muted focus:outline-none"
                onClick={() => choose(() => onUnmuteApp(appId))}
              >
                Unmute now
              </button>
            </>
          )}
        </div>
      )}
    </details>
  );
}

// Memoised: a message arriving leaves the pane alone; the end of a mute redraws it on its own.
export const MessageDetail = memo(function MessageDetail({
  message,
  application,
  pinned,
  dismissed,
  muteExpiry,
  onTogglePin,
  onToggleDismiss,
  onDelete,
  onMuteApp,
  onUnmuteApp,
  gotifyUrl,
  onBack,
}: MessageDetailProps) {
  const [copy, setCopy] = useState<CopyStatus>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const media = useMemo(
    () => extractMessageImages(message, gotifyUrl).filter((image) => image.source === "notification"),
    [message, gotifyUrl],
  );
  const badge = priorityBadge(messagePriority(message));
  const title = typeof message.title === "string" ? message.title.trim() : "";
  const markdown = isMarkdownMessage(message);
  useRedrawWhenMuteEnds(muteExpiry);
  const muted = isMutedAt(muteExpiry, Date.now());
  // The body, the costly part, draws only when the message changes; the pane also redraws for its
  // marks, the copy status and the end of a mute.
  const content = useMemo(
    () => (
      <>
        <MessageBody message={message} gotifyUrl={gotifyUrl} />
        <MediaGallery media={media} />
      </>
    ),
    [message, gotifyUrl, media],
  );

  const copyBody = async () => {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    if (!clipboard?.writeText) {
      setCopy("failed");
      return;
    }
    try {
      await clipboard.writeText(typeof message.message === "string" ? message.message : "");
      clearTimeout(timer.current);
      setCopy("copied");
      timer.current = setTimeout(() => {
        timer.current = undefined;
        setCopy("idle");
      }, COPY_RESET_MS);
    } catch {
      setCopy("failed");
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="message-detail">
      {onBack && (
        <div className="border-b border-zq-border px-3 py-2 md:hidden">
          <Button variant="ghost" onClick={onBack}>
            ← Back to list
          </Button>
        </div>
      )}
      <div className="flex min-h-0 flex-1 flex-col gap-5 overflow-y-auto p-6">
        <header className="flex gap-4">
          <AppAvatar application={application} fallbackId={message.appid} size={64} />
          <div className="min-w-0 flex-1">
            <p className="text-xs tracking-wider text-zq-text-muted uppercase">{appName(message, application)}</p>
            <h2 className="font-[family-name:var(--font-brand)] text-2xl break-words text-zq-text">
              {title || "(no title)"}
            </h2>
            <div className="mt-2 flex flex-wrap items-center gap-2 text-xs text-zq-text-muted">
              <Badge tone={badge.tone}>{badge.label}</Badge>
              {markdown && <Badge tone="primary">MD</Badge>}
              {pinned && <Badge tone="accent">pinned</Badge>}
              {dismissed && <Badge tone="neutral">dismissed</Badge>}
              {muted && <Badge tone="warning">{formatMuteLabel(muteExpiry)}</Badge>}
              <span>{formatMessageDate(message.date)}</span>
            </div>
          </div>
        </header>
        <hr className="border-0 border-t border-zq-border" />
        {content}
      </div>
      <footer className="flex flex-wrap items-center gap-2 border-t border-zq-border bg-zq-surface/60 px-4 py-3">
        <Button
          variant={pinned ? "secondary" : "ghost"}
          title={pinned ? "Unpin message" : "Pin message"}
          onClick={onTogglePin}
        >
          {pinned ? <IconStarFilled size={16} /> : <IconStar size={16} />}
          {pinned ? " Unpin" : " Pin"}
        </Button>
        <Button
          variant="ghost"
          title={dismissed ? "Restore (still on Gotify server)" : "Dismiss locally (still on Gotify server)"}
          onClick={onToggleDismiss}
        >
          <IconX size={16} /> {dismissed ? "Restore" : "Dismiss"}
        </Button>
        <Button variant="ghost" title="Copy message body to clipboard" onClick={() => void copyBody()}>
          Copy body
        </Button>
        {copy === "copied" && <span className="text-sm text-zq-success">Copied</span>}
        {copy === "failed" && <span className="text-sm text-zq-danger">Copy failed</span>}
        <MuteMenu appId={message.appid} muteExpiry={muteExpiry} onMuteApp={onMuteApp} onUnmuteApp={onUnmuteApp} />
        <Button
          variant="danger"
          className="ml-auto"
          title="Delete from Gotify server (cannot be undone)"
          onClick={onDelete}
        >
          <IconTrash size={16} /> Delete on server
        </Button>
      </footer>
    </div>
  );
});

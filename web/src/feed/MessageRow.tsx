import { memo, useMemo, type KeyboardEvent, type MouseEvent } from "react";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import { AppAvatar } from "../images";
import { MarkdownView } from "../markdown/MarkdownView";
import { formatMessageTime, messagePriority, priorityBadge, type BadgeTone } from "../messages";
import { cx } from "../ui/cx";
import { IconImage } from "../ui/icons";
import { countRowRender } from "./renderCount";
import { mayHoldMarkdown, rowTexts } from "./rowModel";

export type RowSelectEvent = MouseEvent<HTMLElement> | KeyboardEvent<HTMLElement>;

export interface MessageRowProps {
  message: GotifyMessage;
  application?: GotifyApplication | null;
  selected: boolean;
  pinned: boolean;
  dismissed: boolean;
  unread: boolean;
  /** The local day the row is drawn on: the time reads differently once that day is over. */
  day?: string;
  /** Called with the click or key event and the row's message id, so one handler serves all rows. */
  onSelect: (event: RowSelectEvent, id: number) => void;
}

const barColour: Record<BadgeTone, string> = {
  danger: "bg-zq-danger",
  warning: "bg-zq-warning",
  accent: "bg-zq-accent",
  primary: "bg-zq-primary",
  neutral: "bg-zq-border",
};

const labelColour: Record<BadgeTone, string> = {
  danger: "text-zq-danger",
  warning: "text-zq-warning",
  accent: "text-zq-accent",
  primary: "text-zq-primary",
  neutral: "text-zq-text-muted",
};

const Dot = () => <span aria-hidden="true">·</span>;

export const MessageRow = memo(function MessageRow({
  message,
  application,
  selected,
  pinned,
  dismissed,
  unread,
  day,
  onSelect,
}: MessageRowProps) {
  countRowRender(message.id);
  const texts = useMemo(() => rowTexts(message, application), [message, application]);
  const badge = priorityBadge(messagePriority(message));
  const anyMarker = texts.isMarkdown || texts.hasMedia || texts.hasMore;

  // Everything but the selection look: a selection change redraws the frame only.
  const content = useMemo(
    () => (
      <>
        <AppAvatar application={application} fallbackId={message.appid} size={40} />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            {unread && <span aria-label="unread" role="img" className="size-1.5 shrink-0 rounded-full bg-zq-primary" />}
            <span
              className={cx("min-w-0 flex-1 truncate text-sm", unread ? "font-semibold text-zq-text" : "text-zq-text")}
            >
              {texts.heading}
            </span>
            <span className="shrink-0 text-[11px] text-zq-text-muted">{formatMessageTime(message.date)}</span>
          </div>
          <div className="mt-0.5 flex items-center gap-1 text-xs text-zq-text-muted">
            <span className="min-w-0 truncate">{texts.appName}</span>
            <Dot />
            <span className={cx("shrink-0", labelColour[badge.tone])}>{badge.label}</span>
            {pinned && (
              <>
                <Dot />
                <span className="shrink-0 text-zq-accent">pinned</span>
              </>
            )}
            {dismissed && (
              <>
                <Dot />
                <span className="shrink-0">dismissed</span>
              </>
            )}
            {anyMarker && (
              <span className="ml-auto flex shrink-0 items-center gap-1">
                {texts.isMarkdown && (
                  <span
                    title="Markdown body"
                    className="rounded bg-zq-primary/15 px-1 text-[10px] font-medium text-zq-primary"
                  >
                    MD
                  </span>
                )}
                {texts.hasMedia && (
                  <span title="Contains image" aria-label="Contains image" role="img" className="inline-flex">
                    <IconImage size={12} aria-hidden="true" />
                  </span>
                )}
                {texts.hasMore && (
                  <span
                    title="More content"
                    className="rounded border border-zq-border bg-zq-surface-muted px-1 text-[10px] text-zq-text-muted"
                  >
                    +more
                  </span>
                )}
              </span>
            )}
          </div>
          {texts.showPreviewLine &&
            (texts.isMarkdown ? (
              <div className="mt-1 max-h-[1.6em] overflow-hidden text-xs leading-snug text-zq-text-muted [&_p]:m-0">
                {mayHoldMarkdown(texts.firstLine) ? (
                  <MarkdownView source={texts.firstLine} variant="preview" />
                ) : (
                  <p>{texts.firstLine}</p>
                )}
              </div>
            ) : (
              <p className="mt-1 truncate text-xs leading-snug text-zq-text-muted">{texts.preview}</p>
            ))}
        </div>
      </>
    ),
    // The day only makes the time look at the clock again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [message, application, pinned, dismissed, unread, day, texts, badge.tone, badge.label, anyMarker],
  );

  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      onClick={(event) => onSelect(event, message.id)}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onSelect(event, message.id);
        }
      }}
      className={cx(
        "relative flex cursor-pointer gap-3 py-3 pr-3 pl-4 outline-none focus-visible:ring-2 focus-visible:ring-zq-primary focus-visible:ring-inset",
        selected ? "bg-zq-surface-muted" : "hover:bg-zq-surface-muted/50",
        dismissed && "opacity-60",
      )}
    >
      <span
        aria-hidden="true"
        className={cx("absolute inset-y-0 left-0", selected ? "w-1.5" : "w-1", barColour[badge.tone])}
      />
      {content}
    </div>
  );
});

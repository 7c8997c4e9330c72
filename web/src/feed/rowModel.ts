// What a feed row and the detail pane say about a message, apart from drawing it.
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import { hasMessageMedia, hasMoreContent, isMarkdownMessage, stripBodyImages, stripMarkdown } from "../messages";
import { isMuteForever, muteForeverExpiry, nextTimeOfDay } from "../notify/pause";

export function appName(message: GotifyMessage, application: GotifyApplication | null | undefined): string {
  const name = application?.name;
  return typeof name === "string" && name !== "" ? name : `app #${message.appid}`;
}

const PREVIEW_LENGTH = 140;

/** The first `max` code points of `text`, so an emoji at the cut is never split in half. Walks only
 * as far as the cut: a line may be megabytes long. */
export function takeCodePoints(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = 0;
  let count = 0;
  for (const char of text) {
    if (count === max) break;
    end += char.length;
    count += 1;
  }
  return text.slice(0, end);
}

/** One line of text made plain and short: whitespace runs as one space, whole characters only. */
export function collapsePreview(line: string, markdown: boolean): string {
  const plain = (markdown ? stripMarkdown(line) : line).replace(/\s+/g, " ").trim();
  return takeCodePoints(plain, PREVIEW_LENGTH);
}

// A line with none of these renders as itself: the renderer can be skipped.
const markdownSyntax = /[\\`*_[\]!<>#~|&:$@]/;
const blockStart = /^([-+=]|\d+[.)])/;

/** Whether one trimmed line could render differently as Markdown than as plain text. */
export function mayHoldMarkdown(line: string): boolean {
  return markdownSyntax.test(line) || blockStart.test(line) || /www\./i.test(line);
}

export interface RowTexts {
  appName: string;
  isMarkdown: boolean;
  hasMedia: boolean;
  hasMore: boolean;
  /** The first non-empty line of the body (images removed for Markdown). */
  firstLine: string;
  preview: string;
  heading: string;
  /** Whether the row has a third line (a title and a non-empty first line). */
  showPreviewLine: boolean;
}

export function rowTexts(message: GotifyMessage, application: GotifyApplication | null | undefined): RowTexts {
  const name = appName(message, application);
  const isMarkdown = isMarkdownMessage(message);
  const hasMedia = hasMessageMedia(message);
  const hasMore = hasMoreContent(message);
  const body = typeof message.message === "string" ? message.message : "";
  const source = isMarkdown ? stripBodyImages(body, { hasMedia }) : body;
  let firstLine = "";
  for (const line of source.split("\n")) {
    const trimmed = line.trim();
    if (trimmed !== "") {
      firstLine = trimmed;
      break;
    }
  }
  const preview = collapsePreview(firstLine, isMarkdown);
  const title = typeof message.title === "string" ? message.title.trim() : "";
  const heading = title || preview || name;
  return {
    appName: name,
    isMarkdown,
    hasMedia,
    hasMore,
    firstLine,
    preview,
    heading,
    showPreviewLine: title !== "" && firstLine !== "",
  };
}

// Mutes ------------------------------------------------------------------------------------------

export interface MuteOption {
  label: string;
  /** The duration handed to the mute callback, measured at the moment of the click. */
  duration: (now: Date) => number;
}

/** Milliseconds from now to the next local 09:00:00.000 (tomorrow's when it is 09:00 or later). */
export function msUntilNineAm(now: Date = new Date()): number {
  return nextTimeOfDay(9, 0, now) - now.getTime();
}

const fixed = (ms: number) => () => ms;

export const muteOptions: readonly MuteOption[] = [
  { label: "15 minutes", duration: fixed(900_000) },
  { label: "1 hour", duration: fixed(3_600_000) },
  { label: "4 hours", duration: fixed(14_400_000) },
  { label: "Until 9 AM", duration: msUntilNineAm },
  { label: "Forever", duration: fixed(muteForeverExpiry) },
];

let muteFormat: Intl.DateTimeFormat | undefined;

export function formatMuteLabel(expiry: number): string {
  if (isMuteForever(expiry)) return "Muted forever";
  muteFormat ??= new Intl.DateTimeFormat(undefined, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
  return `Muted until ${muteFormat.format(new Date(expiry))}`;
}

export function isMutedAt(expiry: number | null, now: number): expiry is number {
  return expiry !== null && expiry > now;
}

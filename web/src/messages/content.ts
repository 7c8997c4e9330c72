// What a message's body is and how its previews are made plain.
import { isRecord, type GotifyMessage } from "../gotify/model";
import { bracketMatches, replaceBracketMatches } from "./scan";

/** The parts of a message these helpers read; a missing title or body counts as empty. */
export type MessageLike = Pick<GotifyMessage, "extras"> &
  Partial<Pick<GotifyMessage, "title" | "message" | "priority" | "date">>;

function extra(message: MessageLike, key: string): Record<string, unknown> | undefined {
  const extras = message.extras;
  if (!isRecord(extras)) return undefined;
  const value = extras[key];
  return isRecord(value) ? value : undefined;
}

/** The "client::notification" image URL when it is text (possibly empty). */
export function bigImageUrl(message: MessageLike): string | undefined {
  const url = extra(message, "client::notification")?.bigImageUrl;
  return typeof url === "string" ? url : undefined;
}

export function isMarkdownMessage(message: MessageLike): boolean {
  return extra(message, "client::display")?.contentType === "text/markdown";
}

const bodyOf = (message: MessageLike): string => (typeof message.message === "string" ? message.message : "");

/** Whether the feed marks the message as carrying an image. No URL check: the marker shows even
 * for an image that would later be refused. */
export function hasMessageMedia(message: MessageLike): boolean {
  if (!isRecord(message.extras)) return false;
  if ((bigImageUrl(message) ?? "") !== "") return true;
  if (!isMarkdownMessage(message)) return false;
  return !bracketMatches(bodyOf(message), { bang: true, labelRequired: false, targetRequired: true }).next().done;
}

export function hasMoreContent(message: MessageLike): boolean {
  const body = bodyOf(message);
  return body.length > 140 || body.includes("\n");
}

const imagePattern = { bang: true, labelRequired: false, targetRequired: false } as const;
const linkPattern = { bang: false, labelRequired: false, targetRequired: false } as const;

/** One line of Markdown as plain text, for previews. Lossy by design: a word written with
 * underscores (snake_case_name) loses them, as emphasis markers pair up. */
export function stripMarkdown(text: string): string {
  let out = replaceBracketMatches(text, imagePattern, (m) => m.label);
  out = replaceBracketMatches(out, linkPattern, (m) => m.label);
  return out
    .replace(/```[^\n]*\n?/g, "")
    .replace(/`([^`]+)`/g, "$1")
    .replace(/(\*\*|__)(.*?)\1/g, "$2")
    .replace(/(\*|_)(.*?)\1/g, "$2")
    .replace(/~~(.*?)~~/g, "$1")
    .replace(/^\s{0,3}#{1,6}\s+/gm, "")
    .replace(/^\s{0,3}>\s?/gm, "")
    .replace(/^\s{0,3}[-*+]\s+/gm, "")
    .replace(/^\s{0,3}\d+\.\s+/gm, "")
    .replace(/^\s{0,3}([-*_])\1{2,}\s*$/gm, "");
}

const labelWord = /^(?:cover(?:\s+image)?|image|poster|thumbnail|screenshot)$/i;
// Cheap first test: a line without any of the words cannot be a caption.
const anyLabelWord = /cover|image|poster|thumbnail|screenshot/i;
const leadingMarks = /^[*_~`>#-]+/;
const trailingMarks = /[*_~`]+$/;

/**
 * Whether a line is only an image caption such as "**Cover image**", "# Poster" or
 * "> screenshot". Done by trimming, not by one pattern: a pattern of adjacent optional
 * whitespace runs backtracks quadratically on a long line of spaces. `trim` removes exactly the
 * characters `\s` matches.
 */
export function isImageLabelLine(line: string): boolean {
  if (!anyLabelWord.test(line)) return false;
  let core = line.trim().replace(leadingMarks, "").trimStart();
  core = core.replace(trailingMarks, "").trimEnd();
  return labelWord.test(core);
}

/** A body without its image syntax (and, when the caller shows the image itself, without the
 * caption lines that only named it). */
export function stripBodyImages(body: string | null | undefined, options: { hasMedia?: boolean } = {}): string {
  let text = replaceBracketMatches(body ?? "", imagePattern, () => "");
  if (options.hasMedia === true && anyLabelWord.test(text)) {
    text = text
      .split("\n")
      .filter((line) => !isImageLabelLine(line))
      .join("\n");
  }
  return text.replace(/\n{3,}/g, "\n\n").trim();
}

import { describe, expect, it, vi } from "vitest";
import type { GotifyMessage } from "../gotify/model";
import {
  emptyFeedFilter,
  extractMessageImages,
  formatMessageDate,
  formatMessageTime,
  hasMessageMedia,
  hasMoreContent,
  isFeedFilterActive,
  isMarkdownMessage,
  parseMessageDate,
  priorityBadge,
  priorityTier,
  resolveImageUrl,
  stripBodyImages,
  stripMarkdown,
} from ".";
import { isValidElement, type ReactElement } from "react";
import { linkify, linkSegments, type LinkComponent } from "./links";

// Set before any date of this file is made, the tables included.
vi.stubEnv("TZ", "Europe/Berlin");

const markdown = { "client::display": { contentType: "text/markdown" } };

function message(fields: Partial<GotifyMessage> = {}): GotifyMessage {
  return { id: 1, appid: 2, title: "Title", message: "", priority: 5, date: "2024-05-01T10:00:00Z", ...fields };
}

describe("priority tier and badge, side by side", () => {
  it.each([
    // priority, tier, badge tone, badge label
    [-2, "low", "neutral", "P-2"],
    [0, "low", "neutral", "P0"],
    [1, "low", "primary", "Low · P1"],
    [2, "low", "primary", "Low · P2"],
    [3, "low", "accent", "Normal · P3"],
    [4, "normal", "accent", "Normal · P4"],
    [5, "normal", "warning", "High · P5"],
    [7, "normal", "warning", "High · P7"],
    [8, "high", "danger", "Critical · P8"],
    [9, "critical", "danger", "Critical · P9"],
    [12, "critical", "danger", "Critical · P12"],
  ])("priority %d: tier %s, badge %s %s", (priority, tier, tone, label) => {
    expect(priorityTier(priority)).toBe(tier);
    expect(priorityBadge(priority)).toEqual({ tone, label });
  });

  it("counts anything that is not a number as critical", () => {
    expect(priorityTier(Number.NaN)).toBe("critical");
    expect(priorityTier(undefined as unknown as number)).toBe("critical");
  });
});

describe("markdown and media markers", () => {
  it.each([
    [markdown, true],
    [{ "client::display": { contentType: "text/Markdown" } }, false],
    [{ "client::display": { contentType: "text/plain" } }, false],
    [{ "client::display": "text/markdown" }, false],
    [null, false],
    [undefined, false],
  ])("extras %j: markdown %s", (extras, expected) => {
    expect(isMarkdownMessage(message({ extras: extras as GotifyMessage["extras"] }))).toBe(expected);
  });

  it.each([
    ["no extras", { message: "![a](x.png)" }, false],
    ["a notification image", { extras: { "client::notification": { bigImageUrl: "x.png" } } }, true],
    ["an empty notification image", { extras: { "client::notification": { bigImageUrl: "" } } }, false],
    ["a markdown image", { extras: markdown, message: "see ![a](data:x)" }, true],
    ["a markdown image without target", { extras: markdown, message: "![a]()" }, false],
    ["image syntax in a plain body", { extras: { other: 1 }, message: "![a](https://x/a.png)" }, false],
  ])("%s", (_name, fields, expected) => {
    expect(hasMessageMedia(message(fields as Partial<GotifyMessage>))).toBe(expected);
  });

  it.each([
    ["a".repeat(140), false],
    ["a".repeat(141), true],
    ["short\nlines", true],
    ["😀".repeat(71), true], // 142 UTF-16 units
  ])("more content in %j: %s", (body, expected) => {
    expect(hasMoreContent(message({ message: body }))).toBe(expected);
  });
});

describe("stripMarkdown", () => {
  it.each([
    ["![alt text](x.png) and [link](https://x)", "alt text and link"],
    ["```js\ncode", "code"],
    ["use `npm ci` now", "use npm ci now"],
    ["**bold** and __strong__", "bold and strong"],
    ["*em* and _em_", "em and em"],
    ["snake_case_name", "snakecasename"],
    ["~~gone~~ kept", "gone kept"],
    ["## Heading", "Heading"],
    ["> quoted", "quoted"],
    ["- item", "item"],
    ["12. item", "item"],
    ["---", ""],
    ["a\n   # b\n> c\n* d\n---", "a\nb\nc\nd\n"],
    ["***", "*"], // emphasis pairs two of the stars before the break rule sees the line
    ["**open bold\nline**", "open bold\nline"], // the dot stays within a line; step 6 then pairs the stars
  ])("%j becomes %j", (text, expected) => {
    expect(stripMarkdown(text)).toBe(expected);
  });
});

describe("stripBodyImages", () => {
  const body =
    "![cover](https://x/c.png)\n**Cover image**\n\n\n\nThe story\n# Poster\n> screenshot\n- image\nCover:\nImage of the day";
  it("removes images and, with media shown apart, the caption lines only", () => {
    expect(stripBodyImages(body)).toBe(
      "**Cover image**\n\nThe story\n# Poster\n> screenshot\n- image\nCover:\nImage of the day",
    );
    expect(stripBodyImages(body, { hasMedia: true })).toBe("The story\nCover:\nImage of the day");
    expect(stripBodyImages("![a](b)\n_thumbnail_", { hasMedia: true })).toBe("");
    expect(stripBodyImages(undefined)).toBe("");
  });
});

describe("image URLs", () => {
  it.each([
    ["https://Example.COM:443/a b.png", undefined, "https://example.com/a%20b.png"],
    ["  pic.png ", "https://gotify.example/base", "https://gotify.example/pic.png"],
    ["pic.png", "https://gotify.example/base/", "https://gotify.example/base/pic.png"],
    ["/image/1.png", "http://host:8080/sub", "http://host:8080/image/1.png"],
    ["pic.png", undefined, null],
    ["pic.png", "not a url", null],
    ["data:image/png;base64,AAAA", undefined, null],
    ["file:///etc/passwd", "https://gotify.example/", null],
    ["   ", "https://gotify.example/", null],
  ])("%j against %j gives %j", (ref, base, expected) => {
    expect(resolveImageUrl(ref, base)).toBe(expected);
  });

  it("lists the notification image first, then the body's, each URL once", () => {
    const m = message({
      title: "  Backup done ",
      message:
        '![](https://x.example/n.png) ![ chart ](/c.png "Chart") ![bad](javascript:x) ![chart again](https://gotify.example/c.png)',
      extras: { "client::notification": { bigImageUrl: "https://x.example/n.png" } },
    });
    expect(extractMessageImages(m, "https://gotify.example/")).toEqual([
      { url: "https://x.example/n.png", alt: "Backup done", source: "notification" },
      { url: "https://gotify.example/c.png", alt: "chart", source: "markdown" },
    ]);
  });

  it("names a nameless image, resolves relative references only against a server", () => {
    const m = message({
      title: " ",
      message: "![ ](rel.png)",
      extras: { "client::notification": { bigImageUrl: "big.png" } },
    });
    expect(extractMessageImages(m, "https://g.example/")).toEqual([
      { url: "https://g.example/big.png", alt: "Notification image", source: "notification" },
      { url: "https://g.example/rel.png", alt: "Notification image", source: "markdown" },
    ]);
    expect(extractMessageImages(m, "")).toEqual([]);
  });
});

describe("times", () => {
  it("reads Go's nine fraction digits and offsets", () => {
    expect(parseMessageDate("2024-01-02T03:04:05.123456789+01:00")?.toISOString()).toBe("2024-01-02T02:04:05.123Z");
    expect(parseMessageDate("2024-01-02T03:04:05Z")?.toISOString()).toBe("2024-01-02T03:04:05.000Z");
    expect(parseMessageDate("yesterday")).toBeNull();
  });

  it("shows the time alone today, month and day otherwise, and leaves other text alone", () => {
    const now = new Date(2024, 4, 2, 12, 0);
    const today = formatMessageTime(new Date(2024, 4, 2, 0, 5).toISOString(), now);
    const yesterday = formatMessageTime(new Date(2024, 4, 1, 23, 59).toISOString(), now);
    expect(today).toMatch(/^\D*0?12:05\D*$|^00:05$/);
    expect(today).not.toMatch(/May/);
    expect(yesterday).toMatch(/May/);
    expect(yesterday).toMatch(/1/);
    expect(yesterday).not.toMatch(/2024/);
    expect(formatMessageTime("not a date", now)).toBe("not a date");
    expect(formatMessageDate(new Date(2024, 4, 1, 23, 59).toISOString())).toMatch(/Wed.*May.*1/);
    expect(formatMessageDate("")).toBe("");
  });
});

describe("links", () => {
  it.each([
    ["no links here", [["no links here", false]]],
    [
      "See https://x.example/a.",
      [
        ["See ", false],
        ["https://x.example/a.", true],
      ],
    ],
    ["HTTP://X.EXAMPLE stays", [["HTTP://X.EXAMPLE stays", false]]],
    [
      "(http://x.example/p) <https://y>",
      [
        ["(", false],
        ["http://x.example/p", true],
        [") <", false],
        ["https://y", true],
        [">", false],
      ],
    ],
  ])("%j", (text, expected) => {
    expect(linkSegments(text).map((s) => [s.text, s.link])).toEqual(expected);
  });
});

describe("linkify", () => {
  const Link: LinkComponent = () => null;

  it("returns text without addresses unchanged and links the rest with the given component", () => {
    expect(linkify("plain text", Link)).toBe("plain text");
    expect(linkify("", Link)).toBe("");
    expect(linkify(undefined, Link)).toBeUndefined();
    const nodes = linkify("go to https://x.example/a, now", Link) as unknown[];
    expect(nodes[0]).toBe("go to ");
    expect(nodes[2]).toBe(" now");
    const link = nodes[1] as ReactElement<Record<string, unknown>>;
    expect(isValidElement(link) && link.type).toBe(Link);
    expect(link.props).toMatchObject({
      href: "https://x.example/a,",
      target: "_blank",
      rel: "noopener noreferrer",
      children: "https://x.example/a,",
    });
  });
});

describe("feed filter", () => {
  it.each([
    [{}, false],
    [{ query: "   " }, false],
    [{ query: " x " }, true],
    [{ selectedAppIds: new Set([3]) }, true],
    [{ selectedPriorities: new Set(["low" as const]) }, true],
    [{ showDismissed: true }, true],
  ])("%j active: %s", (change, expected) => {
    expect(isFeedFilterActive({ ...emptyFeedFilter, ...change })).toBe(expected);
  });
});

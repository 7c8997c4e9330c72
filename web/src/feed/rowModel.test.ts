import { describe, expect, it, vi } from "vitest";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import { muteForeverExpiry } from "../notify/pause";
import { collapsePreview, formatMuteLabel, mayHoldMarkdown, msUntilNineAm, muteOptions, rowTexts } from "./rowModel";

vi.stubEnv("TZ", "Europe/Berlin");

const markdown = { "client::display": { contentType: "text/markdown" } };
const msg = (over: Partial<GotifyMessage>): GotifyMessage => ({
  id: 7,
  appid: 3,
  message: "",
  date: "2024-05-10T12:00:00",
  ...over,
});
const app: GotifyApplication = { id: 3, name: "Backups", description: "", internal: false, image: "" };

describe("row texts", () => {
  it.each([
    [
      "title as heading, first line as preview",
      msg({ title: " Done ", message: "\n\n  first  line \nsecond" }),
      app,
      { heading: "Done", preview: "first line", showPreviewLine: true, hasMore: true, appName: "Backups" },
    ],
    [
      "no title: the preview heads the row and no third line",
      msg({ message: "only   body" }),
      app,
      { heading: "only body", showPreviewLine: false },
    ],
    [
      "no title and no body: the application name",
      msg({ title: "  " }),
      app,
      { heading: "Backups", showPreviewLine: false },
    ],
    ["an application that is gone", msg({ title: "x", message: "y" }), undefined, { appName: "app #3" }],
    ["an application without a name", msg({ title: "x" }), { ...app, name: "" }, { appName: "app #3" }],
    [
      "Markdown: image and caption lines give way to the first real text",
      msg({
        title: "Release",
        message: "![cover](https://img.example/c.png)\n**Cover**\n## The *new* version",
        extras: { ...markdown, "client::notification": { bigImageUrl: "https://img.example/big.png" } },
      }),
      app,
      {
        firstLine: "## The *new* version",
        preview: "The new version",
        isMarkdown: true,
        hasMedia: true,
        showPreviewLine: true,
      },
    ],
    [
      "plain text keeps its marks",
      msg({ title: "t", message: "**not bold**" }),
      app,
      { preview: "**not bold**", isMarkdown: false },
    ],
    [
      "140 characters on one line: no more chip",
      msg({ title: "t", message: "a".repeat(140) }),
      app,
      { hasMore: false },
    ],
    ["141 characters: more chip", msg({ title: "t", message: "a".repeat(141) }), app, { hasMore: true }],
    ["two short lines: more chip", msg({ title: "t", message: "a\nb" }), app, { hasMore: true }],
  ] as const)("%s", (_, message, application, expected) => {
    expect(rowTexts(message, application)).toMatchObject(expected);
  });

  it.each([
    ["a".repeat(150), "a".repeat(140)],
    ["😀".repeat(141), "😀".repeat(140)], // whole characters, not UTF-16 halves
    [" a \t b  ", "a b"],
  ])("collapses %j", (line, expected) => {
    expect(collapsePreview(line, false)).toBe(expected);
  });

  it("cuts a megabyte line at whole characters, plain or Markdown", () => {
    const line = `${"a".repeat(139)}😀${"b ".repeat(1 << 19)}`;
    expect(collapsePreview(line, false)).toBe(`${"a".repeat(139)}😀`);
    expect(collapsePreview(`**${line}**`, true)).toBe(`${"a".repeat(139)}😀`);
  });
});

describe("Markdown in a preview line", () => {
  it.each([
    ["plain words, digits inside and a comma, 42 s", false],
    ["**bold**", true],
    ["a `code` chip", true],
    ["[link](x)", true],
    ["see https://example.org", true],
    ["www.example.org", true],
    ["contact admin@example.com", true],
    ["# heading", true],
    ["- item", true],
    ["1. item", true],
    ["2024 report", false],
    ["2024. report", true],
    ["a &amp; b", true],
    ["back\\slash", true],
    ["~~gone~~", true],
    ["<b>tag</b>", true],
    ["a | table", true],
    ["=== setext", true],
  ])("%j -> %s", (line, expected) => {
    expect(mayHoldMarkdown(line)).toBe(expected);
  });
});

describe("mutes", () => {
  const local = (text: string) => new Date(text);
  it.each([
    ["2024-05-10T08:59:00", 60_000],
    ["2024-05-10T09:00:00", 24 * 3600_000],
    ["2024-05-10T09:00:00.001", 24 * 3600_000 - 1],
    ["2024-03-30T10:00:00", 22 * 3600_000], // the night that loses an hour
    ["2024-10-26T10:00:00", 24 * 3600_000], // the night that gains one
  ])("until 9 AM from %s is %i ms", (at, ms) => {
    expect(msUntilNineAm(local(at))).toBe(ms);
  });

  it("offers the durations in order, measured when asked", () => {
    const at = local("2024-05-10T08:30:00");
    expect(muteOptions.map((o) => [o.label, o.duration(at)])).toEqual([
      ["15 minutes", 900_000],
      ["1 hour", 3_600_000],
      ["4 hours", 14_400_000],
      ["Until 9 AM", 1_800_000],
      ["Forever", muteForeverExpiry],
    ]);
  });

  it("labels a mute", () => {
    expect(formatMuteLabel(muteForeverExpiry)).toBe("Muted forever");
    expect(formatMuteLabel(9e15)).toBe("Muted forever"); // beyond any Date: formatting it would throw
    expect(formatMuteLabel(8.64e15)).toMatch(/^Muted until /);
    expect(formatMuteLabel(local("2024-05-10T14:05:00").getTime())).toMatch(/^Muted until May 10, (14:05|02:05 PM)$/);
  });
});

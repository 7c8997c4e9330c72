// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../shell", () => ({ invoke }));
const openUrl = vi.hoisted(() => vi.fn());
vi.mock("../shell/opener", () => ({ openUrl }));

// Lets a test make the renderer throw, as a faulty plugin or a renderer bug would.
// It also counts the renderer's runs: each parse of a body sets the plugin up once.
const explode = vi.hoisted(() => ({ on: false, parses: 0 }));
vi.mock("remark-gfm", async (original) => {
  const real = (await original()) as { default: (...a: unknown[]) => unknown };
  return {
    default: function (this: unknown, ...args: unknown[]) {
      explode.parses++;
      if (explode.on) throw new Error("renderer fault");
      return real.default.apply(this, args);
    },
  };
});

import { MarkdownView } from "./MarkdownView";
import {
  exceedsMarkdownLimits,
  MARKDOWN_MAX_LENGTH,
  MARKDOWN_MAX_SETEXT_HEADINGS,
  MARKDOWN_MAX_TABLE_CELLS,
} from "./complexity";

let unique = 0;
const fresh = (name: string) => `https://img.example/${++unique}/${name}`;
// A table of `rows` rows counting the header; the renderer pads each short row to `columns` cells.
const tableOf = (columns: number, rows: number, eol = "\n", prefix = "") =>
  prefix + "a|".repeat(columns) + eol + prefix + "-|".repeat(columns) + eol + `${prefix}a${eol}`.repeat(rows - 1);

beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockReset();
  openUrl.mockReset();
  explode.on = false;
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("MarkdownView", () => {
  it("renders nothing without a source", () => {
    const { container } = render(<MarkdownView variant="full" source={undefined} />);
    expect(container.innerHTML).toBe("");
  });

  it.each(["full", "preview"] as const)("%s variant shows raw HTML as text, never as elements", (variant) => {
    const { container } = render(
      <MarkdownView
        variant={variant}
        source={
          'a <b>word</b> <img src=x onerror="globalThis.ran=1"> <script>globalThis.ran=2</script>\n\n' +
          '<div onclick="globalThis.ran=3">\n\n</div>'
        }
      />,
    );
    expect(container.textContent).toContain("<b>word</b>");
    expect(container.textContent).toContain('<div onclick="globalThis.ran=3">');
    expect(container.textContent).toContain("<script>");
    expect(container.querySelector("b, img, script, div[onclick]")).toBeNull();
    expect((globalThis as any).ran).toBeUndefined();
  });

  it.each([
    ["[x](javascript:alert(1))", ""],
    ["[x](JaVaScRiPt:alert(1))", ""],
    ["[x](data:text/html,hi)", ""],
    ["[x](vbscript:msgbox)", ""],
    ["[x](https://gotify.example/a)", "https://gotify.example/a"],
    ["[x](mailto:me@example.com)", "mailto:me@example.com"],
    ["[x](/relative/page)", "/relative/page"],
  ])("full variant link %s gets address %j", (source, href) => {
    const { container } = render(
      <MarkdownView variant="full" source={source} gotifyUrl="https://gotify.example/sub" />,
    );
    const a = container.querySelector("a")!;
    expect(a.getAttribute("href") ?? "").toBe(href);
    expect(a.getAttribute("target")).toBe("_blank");
    expect(a.getAttribute("rel")).toBe("noopener noreferrer");
    expect(a.textContent).toBe("x");
  });

  it("preview variant shows link text without an address and no image", () => {
    const { container } = render(
      <MarkdownView
        variant="preview"
        source={"see [docs](https://x.example) ![logo](https://x.example/l.png) www.a.example"}
      />,
    );
    expect(container.querySelector("a, img, [href]")).toBeNull();
    expect(container.textContent).toContain("docs");
    expect(container.textContent).not.toContain("logo");
    expect(invoke).not.toHaveBeenCalled();
  });

  it("loads a relative image through the media cache against the server URL", async () => {
    invoke.mockResolvedValue("data:image/png;base64,iVBO");
    const path = `p${++unique}.png`;
    render(<MarkdownView variant="full" source={`![chart](${path})`} gotifyUrl="https://gotify.example/base/" />);
    expect(screen.getByRole("progressbar")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(invoke).toHaveBeenCalledWith("get_cached_media", {
      url: `https://gotify.example/base/${path}`,
      trustedHost: null,
    });
    const img = screen.getByRole("img") as HTMLImageElement;
    expect([img.getAttribute("src"), img.alt]).toEqual(["data:image/png;base64,iVBO", "chart"]);
  });

  it("shows the unavailable text after failed tries, and Retry loads again", async () => {
    const url = fresh("gone.png");
    invoke.mockResolvedValue("");
    render(<MarkdownView variant="full" source={`![the graph](${url})`} />);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByText("[image unavailable: the graph]")).toBeTruthy();
    invoke.mockResolvedValue("data:,back");
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole("img").getAttribute("src")).toBe("data:,back");
    // A load error of the element itself goes back to the error view.
    fireEvent.error(screen.getByRole("img"));
    expect(screen.getByText("[image unavailable: the graph]")).toBeTruthy();
  });

  it("Retry on a linked image tries the image again without opening the link", async () => {
    const url = fresh("badge.svg");
    invoke.mockResolvedValue("");
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    render(<MarkdownView variant="full" source={`[![build](${url})](https://ci.example/run)`} />);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    const tries = invoke.mock.calls.length;
    const retry = screen.getByRole("button", { name: "Retry" });
    expect(retry.closest("a")!.getAttribute("href")).toBe("https://ci.example/run");
    invoke.mockResolvedValue("data:,badge");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    fireEvent(retry, click);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(click.defaultPrevented).toBe(true);
    expect(openUrl).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
    expect(invoke.mock.calls.length).toBeGreaterThan(tries);
    expect(screen.getByRole("img").getAttribute("src")).toBe("data:,badge");
  });

  it("an image address refused by the URL check shows the text without Retry or command", () => {
    render(<MarkdownView variant="full" source={"![x](javascript:alert(1)) ![](file:///etc/passwd)"} />);
    expect(screen.getByText("[image unavailable: x]")).toBeTruthy();
    expect(screen.getByText("[image unavailable]")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("renders GitHub-flavoured elements with the system's replacements", () => {
    const source = [
      "# Big",
      "### Small",
      "| h1 | h2 |",
      "|----|----|",
      "| c1 | c2 |",
      "",
      "~~gone~~ - [x] done",
      "",
      "```",
      "plain block",
      "```",
      "```ts",
      "const a = 1;",
      "```",
    ].join("\n");
    const { container } = render(<MarkdownView variant="full" source={source} />);
    const headings = [...container.querySelectorAll("h1, h2, h3, h4, h5, h6")];
    expect(headings.map((h) => [h.tagName, h.className.includes("text-base")])).toEqual([
      ["H4", true],
      ["H4", false],
    ]);
    expect(container.querySelector("th")!.className).toContain("text-left");
    expect(container.querySelector("td")!.className).toContain("border-b");
    expect(container.querySelector("del")!.textContent).toBe("gone");
    const codes = [...container.querySelectorAll("pre > code")];
    expect(codes.map((c) => c.className.includes("bg-zq-surface-muted"))).toEqual([true, false]);
    expect(codes[1].className).toContain("language-ts");
  });

  it.each([
    ["quote nesting", "> ".repeat(5000) + "deep"],
    ["list nesting", "- ".repeat(3000) + "deep"],
    ["ordered list nesting", "1. ".repeat(3000) + "deep"],
    ["emphasis runs", "*a".repeat(10000)],
    ["bracket nesting", "[".repeat(3000) + "a" + "](b)".repeat(3000)],
    ["a very long body", "word ".repeat(MARKDOWN_MAX_LENGTH / 5) + "*end*"],
    ["a wide table padded by short rows", tableOf(1250, 2401)],
    ["a wide table in a quote with CRLF line ends", tableOf(300, 301, "\r\n", "> ")],
    ["a setext heading ladder", "a\n=\n".repeat(2400)],
    ["setext headings with dashes and blank lines", "a\n-\n\n".repeat(MARKDOWN_MAX_SETEXT_HEADINGS + 1)],
  ])("falls back to plain text for %s", (_name, source) => {
    const { container } = render(<MarkdownView variant="full" source={source} />);
    expect(container.textContent).toBe(source);
    expect(container.querySelector("blockquote, li, em, a, strong, table, h4")).toBeNull();
  });

  it.each([
    ["a table at the cell limit", false, tableOf(5, MARKDOWN_MAX_TABLE_CELLS / 5)],
    ["a table one row over it", true, tableOf(5, MARKDOWN_MAX_TABLE_CELLS / 5 + 1)],
    ["two tables apart, over it only together", false, (tableOf(5, 300) + "\n").repeat(2)],
    ["the usual 1,100-row table", false, "|host|state|\n|-|-|\n" + "|nas|ok|\n".repeat(1100)],
    ["setext headings at their limit", false, "a\n=\n".repeat(MARKDOWN_MAX_SETEXT_HEADINGS)],
    ["one setext heading more", true, "a\n=\n".repeat(MARKDOWN_MAX_SETEXT_HEADINGS + 1)],
    ["'=' lines, every other one a heading", false, "=\n".repeat(2 * MARKDOWN_MAX_SETEXT_HEADINGS + 1)],
    ["thematic breaks between paragraphs", false, "a\n\n---\n\n".repeat(MARKDOWN_MAX_SETEXT_HEADINGS + 1)],
  ])("limits: %s -> %s", (_name, exceeds, source) => {
    expect(exceedsMarkdownLimits(source)).toBe(exceeds);
  });

  it.each([
    ["moderate nesting", "> > > - - 1. quoted list"],
    ["emphasis within limits", "*a* ".repeat(400)],
    ["snake_case and brackets", "call [`do_it`](https://x.example) [a] [b] ".repeat(50)],
    ["a setext heading over a small table", "Title\n=====\n\n| h1 | h2 |\n|:--|--:|\n| c1 | c2 |\n"],
  ])("still renders Markdown for %s", (_name, source) => {
    expect(exceedsMarkdownLimits(source)).toBe(false);
    const { container } = render(<MarkdownView variant="full" source={source} />);
    expect(container.querySelector("blockquote, em, a, table, h4")).not.toBeNull();
  });

  it("parses a preview's text once wherever it is drawn, and the detail pane's at each render", () => {
    const text = `**once** ${++unique}`;
    const before = explode.parses;
    render(<MarkdownView variant="preview" source={text} />).unmount();
    const again = render(<MarkdownView variant="preview" source={text} />);
    expect(again.container.querySelector("strong")!.textContent).toBe("once");
    expect(explode.parses - before).toBe(1);
    render(<MarkdownView variant="full" source={text} />);
    expect(explode.parses - before).toBe(2);
  });

  it("shows the body as plain text when the renderer throws, and renders again once the body changes", () => {
    explode.on = true;
    const { container, rerender } = render(<MarkdownView variant="preview" source={"**bold** <i>"} />);
    expect(container.textContent).toBe("**bold** <i>");
    explode.on = false;
    rerender(<MarkdownView variant="preview" source={"**bold** again"} />);
    expect(container.querySelector("strong")!.textContent).toBe("bold");
  });
});

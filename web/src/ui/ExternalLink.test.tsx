// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import interceptionSource from "../../../src/shell/scripts/link_interception.js?raw";
import { ExternalLink, LinkHoverContext, safeHttpUrl } from "./ExternalLink";

// The native binding as the program injects it; the shell's own link interception runs on this
// window as it does in the web view, so a test sees which clicks reach the desktop's handler.
const invoke = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>();
beforeAll(async () => {
  // Loaded on a link's first click; loaded here so every test waits the same short time.
  await import("../shell/opener");
  Object.defineProperty(window, "__nimbrelIpc", {
    value: { invoke, ready: vi.fn(), channel: vi.fn(), closeChannel: vi.fn(), deliver: vi.fn() },
    configurable: true,
  });
  new Function(interceptionSource)();
});

let windowOpen: ReturnType<typeof vi.fn>;
beforeEach(() => {
  invoke.mockReset().mockResolvedValue(null);
  windowOpen = vi.fn(() => null);
  window.open = windowOpen as unknown as typeof window.open;
});
afterEach(cleanup);

const opened = () => invoke.mock.calls.filter(([cmd]) => cmd === "plugin:opener|open_url").map(([, a]) => a?.url);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function clickLink(href: string, props: Record<string, unknown> = { target: "_blank", rel: "noopener noreferrer" }) {
  render(
    <ExternalLink href={href} {...props}>
      link
    </ExternalLink>,
  );
  // false: something prevented the default, so the web view does not follow the link.
  return fireEvent.click(screen.getByText("link"));
}

describe("safeHttpUrl", () => {
  it.each([
    ["https://example.org/a b?q=1#x", "https://example.org/a%20b?q=1#x"],
    ["HTTP://Example.ORG", "http://example.org/"],
    ["https://example.org:443/", "https://example.org/"],
    ["mailto:someone@example.org", null],
    ["tel:+123", null],
    ["javascript:alert(1)", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["file:///etc/passwd", null],
    ["/relative/path", null],
    ["example.org", null],
    ["", null],
    ["https://", null],
  ])("%j -> %j", (href, expected) => {
    expect(safeHttpUrl(href)).toBe(expected);
  });
});

describe("ExternalLink click", () => {
  it.each([
    ["https://example.org/news", "https://example.org/news"],
    ["HTTP://EXAMPLE.org/a b", "http://example.org/a%20b"],
  ])("opens %j with the desktop's handler as %j", async (href, normalised) => {
    expect(clickLink(href)).toBe(false);
    await vi.waitFor(() => expect(opened()).not.toEqual([]));
    await settle();
    // Once: the shell's interception leaves a click alone whose default is already prevented.
    expect(opened()).toEqual([normalised]);
    expect(windowOpen).not.toHaveBeenCalled();
  });

  it("opens a new browsing context without opener when the desktop's handler fails", async () => {
    invoke.mockRejectedValue("Not allowed to open url https://example.org/");
    expect(clickLink("https://example.org/")).toBe(false);
    await vi.waitFor(() => expect(windowOpen).toHaveBeenCalled());
    expect(windowOpen).toHaveBeenCalledWith("https://example.org/", "_blank", "noopener,noreferrer");
  });

  it.each(["mailto:someone@example.org", "tel:+49123456"])(
    "leaves %j to the shell, which hands it to the desktop's handler",
    async (href) => {
      expect(clickLink(href)).toBe(false);
      await settle();
      expect(opened()).toEqual([href]);
      expect(windowOpen).not.toHaveBeenCalled();
    },
  );

  it("gives a link without target the new-window target, so a mailto click still reaches the desktop", async () => {
    expect(clickLink("mailto:a@example.org", {})).toBe(false);
    expect(screen.getByText("link").getAttribute("target")).toBe("_blank");
    expect(screen.getByText("link").getAttribute("rel")).toBe("noopener noreferrer");
    await settle();
    expect(opened()).toEqual(["mailto:a@example.org"]);
  });

  it.each([
    "javascript:alert(document.cookie)",
    " JavaScript:alert(1)",
    "data:text/html,<script>alert(1)</script>",
    "/index.html#/settings",
    "index.html",
    "file:///etc/passwd",
    "nimbrel://localhost/index.html",
    "",
    "http//missing-colon",
  ])("neither opens nor follows %j", async (href) => {
    expect(clickLink(href)).toBe(false);
    await settle();
    expect(opened()).toEqual([]);
    expect(windowOpen).not.toHaveBeenCalled();
  });

  it("does nothing more when the caller's handler prevented the default", async () => {
    const order: string[] = [];
    expect(
      clickLink("https://example.org/", {
        onClick: (e: React.MouseEvent) => {
          order.push("caller");
          e.preventDefault();
        },
      }),
    ).toBe(false);
    await settle();
    expect(order).toEqual(["caller"]);
    expect(opened()).toEqual([]);
  });

  it("runs the caller's handler first", async () => {
    let openedBefore: unknown[] | undefined;
    clickLink("https://example.org/", { onClick: () => (openedBefore = opened()) });
    await vi.waitFor(() => expect(opened()).not.toEqual([]));
    expect(openedBefore).toEqual([]);
    expect(opened()).toEqual(["https://example.org/"]);
  });
});

describe("ExternalLink hover", () => {
  it("reports the raw address on enter and focus and the empty text on leave and blur, then runs the caller's handlers", () => {
    const hovered: string[] = [];
    const own = vi.fn();
    render(
      <LinkHoverContext.Provider value={(href) => hovered.push(href)}>
        <ExternalLink href="HTTPS://Example.org/x" onMouseEnter={own} onMouseLeave={own} onFocus={own} onBlur={own}>
          link
        </ExternalLink>
        <ExternalLink href="">empty</ExternalLink>
      </LinkHoverContext.Provider>,
    );
    const link = screen.getByText("link");
    fireEvent.mouseEnter(link);
    fireEvent.mouseLeave(link);
    fireEvent.focus(link);
    fireEvent.blur(link);
    fireEvent.mouseEnter(screen.getByText("empty"));
    expect(hovered).toEqual(["HTTPS://Example.org/x", "", "HTTPS://Example.org/x", ""]);
    expect(own).toHaveBeenCalledTimes(4);
  });

  // No leave or blur comes when the link goes away (the next message opens, the row is deleted).
  type LinkView = { unmount: () => void; rerender: (href: string) => void };
  const unmount = (view: LinkView) => view.unmount();
  it.each([
    ["hovered, then unmounted", ["mouseEnter"], unmount, [""]],
    ["focused, then unmounted", ["focus"], unmount, [""]],
    [
      "hovered, then given a new address",
      ["mouseEnter"],
      (view: LinkView) => view.rerender("https://b.example/"),
      [""],
    ],
    ["left, then unmounted", ["mouseEnter", "mouseLeave"], unmount, []],
    ["never shown, then unmounted", [], unmount, []],
  ] as const)("clears the strip only while it shows the link: %s", (_name, events, change, after) => {
    const hovered: string[] = [];
    const tree = (href: string) => (
      <LinkHoverContext.Provider value={(h) => hovered.push(h)}>
        <ExternalLink href={href}>link</ExternalLink>
      </LinkHoverContext.Provider>
    );
    const view = render(tree("https://a.example/"));
    for (const event of events) fireEvent[event](screen.getByText("link"));
    const before = hovered.length;
    change({ unmount: view.unmount, rerender: (href) => view.rerender(tree(href)) });
    expect(hovered.slice(before)).toEqual(after);
  });

  it("does nothing outside a frame", () => {
    render(<ExternalLink href="https://example.org/">link</ExternalLink>);
    expect(() => fireEvent.mouseEnter(screen.getByText("link"))).not.toThrow();
  });
});

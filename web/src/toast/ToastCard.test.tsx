// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The image caches ask the native side; nothing here has an image unless a test says so.
const invoke = vi.hoisted(() => vi.fn(async (..._args: unknown[]): Promise<unknown> => ""));
vi.mock("../shell", () => ({ invoke }));

import { countdownShareAt, ToastCard, type ToastCardProps } from "./ToastCard";
import type { ToastPayload } from "./model";

const payload = (over: Partial<ToastPayload> = {}): ToastPayload => ({
  id: 41,
  appId: 3,
  appName: "Backups",
  appImage: null,
  mediaUrl: null,
  title: "Nightly run",
  body: "All volumes copied.",
  priority: 5,
  date: "2026-12-26T08:00:00Z",
  isMarkdown: false,
  ...over,
});

function draw(over: Partial<ToastCardProps> = {}) {
  const spies = { onDismiss: vi.fn(), onOpen: vi.fn(), onHoverChange: vi.fn() };
  const view = render(<ToastCard payload={payload()} {...spies} {...over} />);
  return { ...spies, ...view };
}

const bar = (container: HTMLElement) => container.querySelector<HTMLElement>(".toast-countdown-bar");
const bodyRegion = () => screen.queryByRole("button", { name: (_, el) => el.getAttribute("tabindex") === "0" });

beforeEach(() => {
  invoke.mockReset();
  invoke.mockImplementation(async () => "");
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("countdown track", () => {
  it.each([
    ["no display time (the preview)", {}, false],
    ["a display time of 0", { durationMs: 0, remainingMs: 0 }, false],
    ["a display time without the time left", { durationMs: 6000 }, false],
    ["a display time and the time left", { durationMs: 6000, remainingMs: 3000 }, true],
  ])("%s", (_, props, shown) => {
    const { container } = draw(props);
    expect(screen.queryByTestId("toast-countdown") !== null).toBe(shown);
    expect(bar(container) !== null).toBe(shown);
  });

  it("runs from the share left to zero over the time left, and stands still while paused", () => {
    vi.useFakeTimers();
    const { container, rerender, onDismiss, onOpen } = draw({ durationMs: 8000, remainingMs: 6000 });
    const scale = () => bar(container)!.style.transform;
    expect(scale()).toBe("scaleX(0.75)");
    // Timer steps, no CSS transition: a running transition ticks the display every frame.
    expect(bar(container)!.style.transition).toBe("");
    act(() => vi.advanceTimersByTime(3000));
    expect(scale()).toBe("scaleX(0.375)");
    act(() => vi.advanceTimersByTime(3000));
    expect(scale()).toBe("scaleX(0)");
    expect(vi.getTimerCount()).toBe(0);

    const card = (more: Partial<ToastCardProps>) => (
      <ToastCard payload={payload()} onDismiss={onDismiss} onOpen={onOpen} durationMs={8000} {...more} />
    );
    rerender(card({ remainingMs: 2000, paused: true }));
    expect(scale()).toBe("scaleX(0.25)");
    act(() => vi.advanceTimersByTime(1000));
    expect(scale()).toBe("scaleX(0.25)");

    rerender(card({ remainingMs: 2000 }));
    expect(scale()).toBe("scaleX(0.25)");
    act(() => vi.advanceTimersByTime(1000));
    expect(scale()).toBe("scaleX(0.125)");
  });

  it("steps the bars of all cards together, on one timer", () => {
    vi.useFakeTimers();
    const first = draw({ durationMs: 4000, remainingMs: 4000 });
    act(() => vi.advanceTimersByTime(70));
    const second = draw({ payload: payload({ id: 2 }), durationMs: 4000, remainingMs: 4000 });
    // One step clock and each bar's last step.
    expect(vi.getTimerCount()).toBe(3);
    act(() => vi.advanceTimersByTime(130));
    // At the clock's 200 ms mark both moved: the second 130 ms into its countdown.
    expect(bar(first.container)!.style.transform).toBe("scaleX(0.95)");
    expect(bar(second.container)!.style.transform).toBe("scaleX(0.9675)");
    first.unmount();
    second.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("without motion, goes to its end at once and shows the share left while paused", () => {
    vi.useFakeTimers();
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query === "(prefers-reduced-motion: reduce)" }));
    try {
      const { container, rerender, onDismiss, onOpen } = draw({ durationMs: 8000, remainingMs: 6000 });
      expect(bar(container)!.style.transform).toBe("scaleX(0)");
      expect(vi.getTimerCount()).toBe(0);
      rerender(
        <ToastCard
          payload={payload()}
          onDismiss={onDismiss}
          onOpen={onOpen}
          durationMs={8000}
          remainingMs={4000}
          paused
        />,
      );
      expect(bar(container)!.style.transform).toBe("scaleX(0.5)");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("countdown steps", () => {
  it.each([
    ["at the start", 0.75, 6000, 0, 0.75],
    ["half way", 0.75, 6000, 3000, 0.375],
    ["when the time is up", 0.75, 6000, 6000, 0],
    ["after it", 0.75, 6000, 7000, 0],
    ["with no time left (never NaN)", 1, 0, 0, 0],
  ])("%s", (_, share, remainingMs, elapsedMs, expected) => {
    expect(countdownShareAt(share, remainingMs, elapsedMs)).toBe(expected);
  });
});

describe("content", () => {
  it("falls back to the application name for an empty title and has no body region without body or media", () => {
    draw({ payload: payload({ title: "  \n ", body: "   " }) });
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("Backups");
    expect(screen.getByRole("heading", { level: 3 }).getAttribute("title")).toBe("Backups");
    expect(bodyRegion()).toBeNull();
  });

  it("keeps a plain body's inner line breaks and spacing, without the surrounding whitespace", () => {
    const { container } = draw({ payload: payload({ body: "\n  first line\n\n  indented   gap  \n" }) });
    const text = container.querySelector(".whitespace-pre-wrap")!;
    expect(text.textContent).toBe("first line\n\n  indented   gap");
  });

  it.each([
    ["only image syntax", "![poster](http://h/p.png)", null],
    ["a lone label line beside media", "poster", "http://h/p.png"],
  ])("a Markdown body of %s leaves no body text", (_, body, mediaUrl) => {
    invoke.mockImplementation(() => new Promise(() => {}));
    const { container } = draw({ payload: payload({ isMarkdown: true, body, mediaUrl }) });
    // With media the region holds the thumbnail alone (still loading here); without, there is none.
    expect(bodyRegion()?.children.length ?? 0).toBe(mediaUrl === null ? 0 : 1);
    expect(container.querySelector(".animate-pulse") !== null).toBe(mediaUrl !== null);
    expect(screen.getByText("MD")).toBeTruthy();
  });

  it("draws a Markdown body through the preview: emphasis kept, links as text", () => {
    const { container } = draw({ payload: payload({ isMarkdown: true, body: "**disk** at [90%](http://h/x)" }) });
    expect(container.querySelector("strong")?.textContent).toBe("disk");
    expect(container.querySelector("a")).toBeNull();
    expect(screen.getByText(/90%/)).toBeTruthy();
  });

  it.each([
    [9, "Critical · P9", "rgba(185, 10, 0, 0.18)", "var(--zq-danger)"],
    [6, "High · P6", "rgba(180, 83, 9, 0.18)", "var(--zq-warning)"],
    [4, "Normal · P4", "rgba(180, 83, 9, 0.18)", "var(--zq-accent)"],
    [1, "Low · P1", "rgba(0, 129, 167, 0.18)", "var(--zq-primary)"],
    [0, "P0", "rgba(100, 116, 139, 0.18)", "var(--zq-text-muted)"],
  ])("priority %i shows %s in its tone", (priority, label, background, color) => {
    draw({ payload: payload({ priority }) });
    const badge = screen.getByText(label);
    expect(badge.style.background || badge.style.backgroundColor).toBe(background);
    expect(badge.style.color).toBe(color);
  });

  it("shows the media once loaded, and nothing after three failed tries", async () => {
    vi.useFakeTimers();
    invoke.mockImplementation(async (_cmd, args) =>
      (args as { url: string }).url === "http://h/ok.png" ? "data:image/png;base64,AA==" : "",
    );
    const ok = draw({ payload: payload({ id: 1, mediaUrl: "http://h/ok.png" }) });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(ok.container.querySelector("img[alt='Notification media']")?.getAttribute("src")).toBe(
      "data:image/png;base64,AA==",
    );
    ok.unmount();

    const never = draw({ payload: payload({ id: 2, mediaUrl: "http://h/never.png" }) });
    expect(never.container.querySelector(".animate-pulse")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(never.container.querySelector(".animate-pulse")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(never.container.querySelector(".animate-pulse")).toBeNull();
    expect(never.container.querySelector("img[alt='Notification media']")).toBeNull();
    // The body text remains, alone in its row.
    expect(screen.getByText("All volumes copied.")).toBeTruthy();
  });
});

describe("actions", () => {
  it.each([
    ["Enter on the body", () => fireEvent.keyDown(bodyRegion()!, { key: "Enter" }), "open"],
    ["Space on the body", () => fireEvent.keyDown(bodyRegion()!, { key: " " }), "open"],
    ["a click on the body", () => fireEvent.click(bodyRegion()!), "open"],
    ["the Open button", () => fireEvent.click(screen.getByRole("button", { name: "Open →" })), "open"],
    [
      "the dismiss button",
      () => fireEvent.click(screen.getByRole("button", { name: "Dismiss notification" })),
      "dismiss",
    ],
    ["another key on the body", () => fireEvent.keyDown(bodyRegion()!, { key: "a" }), "none"],
  ] as const)("%s", (_, act, expected) => {
    const { onOpen, onDismiss } = draw();
    act();
    expect([onOpen.mock.calls.length, onDismiss.mock.calls.length]).toEqual(
      expected === "open" ? [1, 0] : expected === "dismiss" ? [0, 1] : [0, 0],
    );
  });

  it("suppresses the default action of Space and Enter on the body, and is reachable by keyboard", () => {
    draw();
    const region = bodyRegion()!;
    expect(region.tabIndex).toBe(0);
    expect(fireEvent.keyDown(region, { key: " " })).toBe(false);
    expect(fireEvent.keyDown(region, { key: "Enter" })).toBe(false);
  });

  it("reports the pointer entering and leaving", () => {
    const { container, onHoverChange } = draw();
    const card = container.firstElementChild!;
    fireEvent.pointerEnter(card);
    fireEvent.pointerLeave(card);
    expect(onHoverChange.mock.calls).toEqual([[true], [false]]);
  });
});

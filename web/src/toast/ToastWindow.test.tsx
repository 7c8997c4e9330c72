// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The page's shell: events come from the test, commands are recorded.
const shell = vi.hoisted(() => ({
  listeners: new Map<string, Set<(e: { event: string; id: number; payload: unknown }) => unknown>>(),
  invoke: null as unknown as import("vitest").Mock<(cmd: unknown, args?: unknown) => Promise<unknown>>,
  desktopTheme: "light",
  themeHandlers: new Set<() => void>(),
}));
vi.mock("../shell", async () => {
  const { vi } = await import("vitest");
  const { PhysicalPosition, PhysicalSize, LogicalPosition, LogicalSize } = await import("../shell/window");
  shell.invoke = vi.fn(async (_cmd: unknown, _args?: unknown): Promise<unknown> => null);
  return {
    PhysicalPosition,
    PhysicalSize,
    LogicalPosition,
    LogicalSize,
    invoke: (cmd: unknown, args?: unknown) => shell.invoke(cmd, args),
    emit: async () => undefined,
    listen: async (event: string, handler: (e: { event: string; id: number; payload: unknown }) => unknown) => {
      const set = shell.listeners.get(event) ?? new Set();
      shell.listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    getCurrentWindow: () => ({
      theme: async () => shell.desktopTheme,
      onThemeChanged: async (handler: () => void) => {
        shell.themeHandlers.add(handler);
        return () => shell.themeHandlers.delete(handler);
      },
    }),
  };
});

import type { Settings } from "../persistence";
import { FakeBridge } from "./testing/fakeBridge";
import { ToastWindow } from "./ToastWindow";
import type { ToastPayload } from "./model";

const card = (id: number, over: Partial<ToastPayload> = {}): ToastPayload => ({
  id,
  appId: 1,
  appName: "Backups",
  appImage: null,
  mediaUrl: null,
  title: `Message ${id}`,
  body: `Body ${id}`,
  priority: 5, // shown for 6 s
  date: "2026-12-26T08:00:00Z",
  isMarkdown: false,
  ...over,
});

/** Sends an event as the native side or the main page would. */
async function send(event: string, payload: unknown) {
  await act(async () => {
    for (const handler of shell.listeners.get(event) ?? []) handler({ event, id: 1, payload });
  });
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const shownIds = () => [...document.querySelectorAll<HTMLElement>(".toast-slot")].map((e) => Number(e.dataset.toastId));
const slot = (id: number) => document.querySelector<HTMLElement>(`[data-toast-id="${id}"]`)!;
const cardOf = (id: number) => slot(id).querySelector(".toast-card-enter")!.firstElementChild!;

let bridge: FakeBridge;
let showsWithoutCards: number;

async function mount(settings: Partial<Settings> | Error = {}) {
  const readSettings = () =>
    settings instanceof Error
      ? Promise.reject(settings)
      : Promise.resolve({ gotifyUrl: "", clientToken: "", notificationsPaused: false, ...settings } as Settings);
  render(
    <StrictMode>
      <ToastWindow bridge={bridge} readSettings={readSettings} />
    </StrictMode>,
  );
  await advance(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  shell.listeners.clear();
  shell.themeHandlers.clear();
  shell.desktopTheme = "light";
  shell.invoke?.mockReset();
  shell.invoke?.mockImplementation(async () => null);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  bridge = new FakeBridge();
  showsWithoutCards = 0;
  const show = bridge.show.bind(bridge);
  // A show while the page draws no card would leave an empty window on top of everything.
  bridge.show = () => {
    if (shownIds().length === 0) showsWithoutCards++;
    return show();
  };
  document.documentElement.removeAttribute("style");
  // This DOM draws on no canvas: the cards keep their own box-shadow.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("layout runs", () => {
  it("hides at mount and again once the settings are read", async () => {
    await mount({ toastPlacement: "top-left" });
    expect(bridge.calls.every((c) => c[0] === "dismiss")).toBe(true);
    expect(bridge.count("dismiss")).toBeGreaterThanOrEqual(2);
  });

  it("draws the cards of one delivery together, in that turn, mounting only those that stay", async () => {
    await mount();
    const mounted: number[] = [];
    const observer = new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes) {
          if (!(n instanceof HTMLElement)) continue;
          for (const e of [n, ...n.querySelectorAll<HTMLElement>("[data-toast-id]")])
            if (e.dataset.toastId) mounted.push(Number(e.dataset.toastId));
        }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    await act(async () => {
      const handlers = [...(shell.listeners.get("toast:show") ?? [])];
      for (let i = 1; i <= 10; i++)
        for (const handler of handlers) handler({ event: "toast:show", id: 1, payload: card(i) });
    });
    // No timer has run: the cards are there in the turn that brought them.
    expect(shownIds()).toEqual([10, 9, 8]);
    observer.disconnect();
    // Cards displaced within the delivery never appear, not even to slide out.
    expect(mounted.sort((a, b) => a - b)).toEqual([8, 9, 10]);
  });

  it("a burst of 20 cards in 200 ms ends in one window of three cards at the corner, shown", async () => {
    bridge.latencyMs = 4;
    await mount();
    for (let i = 1; i <= 20; i++) {
      await send("toast:show", card(i));
      await advance(10);
    }
    await advance(100);
    expect(shownIds()).toEqual([20, 19, 18]);
    expect(bridge.window).toEqual({ visible: true, width: 380, height: 572, x: 1520, y: 448 });
    expect(bridge.calls.at(-1)).toEqual(["show"]);
    expect(showsWithoutCards).toBe(0);
  });

  it("a card dismissed while its run waits leaves the window hidden, with no show after", async () => {
    await mount();
    bridge.hold("setPosition");
    await send("toast:show", card(7));
    await vi.waitFor(() => expect(bridge.count("setPosition")).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss notification" }));
    await advance(200);
    expect(shownIds()).toEqual([]);
    await act(async () => bridge.release());
    await advance(0);
    expect(bridge.calls.at(-1)).toEqual(["dismiss"]);
    expect(bridge.window.visible).toBe(false);
    expect(bridge.count("show")).toBe(0);
  });

  it("takes the offset and monitor at the next run, a placement at once", async () => {
    await mount();
    await send("toast:show", card(1));
    await advance(0);
    expect(bridge.window).toMatchObject({ x: 1520, y: 824 });
    await send("toast:bottom-offset-changed", 100);
    await advance(0);
    expect(bridge.window).toMatchObject({ x: 1520, y: 824 });
    await send("toast:placement-changed", "top-left");
    await advance(0);
    expect(bridge.window).toMatchObject({ x: 20, y: 20 });
    expect(document.querySelector("[role=status]")!.className).toContain("justify-start");
    await send("toast:placement-changed", "nowhere");
    await advance(0);
    expect(bridge.window).toMatchObject({ x: 1520, y: 724 });
  });

  it("with no card, a placement, style or dismiss-time event hides again", async () => {
    await mount();
    const before = bridge.count("dismiss");
    await send("toast:placement-changed", "top-right");
    await send("toast:style-changed", { cardHeight: 120 });
    await send("toast:dismiss-time-changed", { mode: "custom", seconds: 10 });
    await advance(0);
    expect(bridge.count("dismiss")).toBe(before + 3);
    expect(bridge.count("show")).toBe(0);
  });

  it("a style change resizes the window and sets the variables on the root", async () => {
    await mount({ toastStyle: { cardHeight: 120 } });
    expect(document.documentElement.style.getPropertyValue("--toast-card-height")).toBe("120px");
    await send("toast:show", card(1));
    await send("toast:show", card(2));
    await advance(0);
    expect(bridge.window.height).toBe(264);
    await send("toast:style-changed", { cardHeight: "abc" });
    await advance(0);
    expect(bridge.window.height).toBe(384);
    expect(document.documentElement.style.getPropertyValue("--toast-card-height")).toBe("180px");
  });
});

describe("stack", () => {
  it("lowering the maximum drops the oldest cards at once and shrinks the window", async () => {
    await mount({ toastMaxStack: 5 });
    for (let i = 1; i <= 5; i++) await send("toast:show", card(i));
    await advance(0);
    expect(bridge.window.height).toBe(8 + 5 * 180 + 4 * 8 + 8);
    await send("toast:max-stack-changed", 2);
    expect(shownIds()).toEqual([5, 4]);
    await advance(0);
    expect(bridge.window.height).toBe(384);
  });

  it("queue mode holds cards while full and promotes the oldest when one leaves, the window staying up", async () => {
    await mount({ toastMaxStack: 1, toastOverflowMode: "queue" });
    await send("toast:show", card(1));
    await send("toast:show", card(2));
    await send("toast:show", card(3));
    await advance(0);
    expect(shownIds()).toEqual([1]);
    const before = bridge.calls.length;
    fireEvent.click(screen.getByRole("button", { name: "Dismiss notification" }));
    await advance(180);
    expect(shownIds()).toEqual([2]);
    await advance(0);
    expect(bridge.calls.slice(before)).not.toContainEqual(["dismiss"]);
    expect(bridge.window).toMatchObject({ visible: true, height: 196 });
  });

  it("a card with a shown id replaces it on top; its countdown goes on", async () => {
    await mount();
    await send("toast:show", card(1));
    await advance(2000);
    await send("toast:show", card(2));
    await send("toast:show", card(1, { title: "Updated" }));
    expect(shownIds()).toEqual([1, 2]);
    expect(screen.getByText("Updated")).toBeTruthy();
    await advance(4000 + 180);
    expect(shownIds()).toEqual([2]);
  });

  // The native side hides the toast window when it opens the main window on a message.
  const openHidesWindow = () =>
    shell.invoke.mockImplementation(async (cmd: unknown) => {
      if (cmd === "open_main_with_message") bridge.window.visible = false;
      return null;
    });

  it.each([
    ["displace, the count falling", { toastMaxStack: 3 }, [1, 2], [1]],
    [
      "queue, a waiting card taking the place",
      { toastMaxStack: 1, toastOverflowMode: "queue" as const },
      [1, 2, 3],
      [2],
    ],
  ])("after Open the cards left are shown again (%s), without a hide first", async (_, settings, sent, left) => {
    openHidesWindow();
    await mount(settings);
    for (const id of sent) await send("toast:show", card(id));
    await advance(0);
    const before = bridge.calls.length;
    fireEvent.click(screen.getAllByRole("button", { name: "Open →" })[0]);
    expect(bridge.window.visible).toBe(false);
    await advance(180);
    await advance(0);
    expect(shownIds()).toEqual(left);
    expect(bridge.window.visible).toBe(true);
    expect(bridge.calls.slice(before)).not.toContainEqual(["dismiss"]);
  });

  it.each([
    ["dismissed", () => fireEvent.click(screen.getByRole("button", { name: "Dismiss notification" }))],
    [
      "opened, the window hidden",
      () => {
        openHidesWindow();
        fireEvent.click(screen.getByRole("button", { name: "Open →" }));
      },
    ],
  ])("a card sent again while it slides out (%s) shows again and still times out", async (_, leave) => {
    await mount();
    await send("toast:show", card(1));
    await advance(0);
    await act(async () => leave());
    await advance(50);
    await send("toast:show", card(1, { title: "Again" }));
    await advance(180);
    expect(shownIds()).toEqual([1]);
    expect(slot(1).className).not.toContain("exit");
    expect(screen.getByText("Again")).toBeTruthy();
    expect(bridge.window.visible).toBe(true);
    await advance(6000 + 180);
    expect(shownIds()).toEqual([]);
  });

  it("open asks for the main window and removes the card, even when the command fails", async () => {
    shell.invoke.mockImplementation(async (cmd: unknown) => {
      if (cmd === "open_main_with_message") throw "no window";
      return null;
    });
    await mount();
    await send("toast:show", card(12));
    fireEvent.click(screen.getByRole("button", { name: "Open →" }));
    expect(shell.invoke).toHaveBeenCalledWith("open_main_with_message", { messageId: 12 });
    expect(slot(12).className).toContain("toast-slot-exit");
    await advance(180);
    expect(shownIds()).toEqual([]);
    expect(bridge.calls.at(-1)).toEqual(["dismiss"]);
  });
});

describe("countdowns", () => {
  it("times a card out by its priority, then hides the window", async () => {
    await mount();
    await send("toast:show", card(1, { priority: 8 }));
    await advance(11_900);
    expect(shownIds()).toEqual([1]);
    await advance(100);
    expect(slot(1).className).toContain("toast-slot-exit");
    await advance(180);
    expect(shownIds()).toEqual([]);
    expect(bridge.window.visible).toBe(false);
  });

  it("hovering stops the countdown; leaving resumes it with the time that remained", async () => {
    await mount();
    await send("toast:show", card(1));
    await advance(2000);
    fireEvent.pointerEnter(cardOf(1));
    await advance(30_000);
    expect(shownIds()).toEqual([1]);
    fireEvent.pointerLeave(cardOf(1));
    await advance(3900);
    expect(slot(1).className).not.toContain("exit");
    await advance(100 + 180);
    expect(shownIds()).toEqual([]);
  });

  it.each([
    ["the window losing the focus", () => window.dispatchEvent(new Event("blur"))],
    ["the pointer leaving the document", () => document.documentElement.dispatchEvent(new MouseEvent("mouseleave"))],
    [
      "the window being hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      },
    ],
  ])("a hover also ends with %s", async (_, end) => {
    await mount();
    await send("toast:show", card(1));
    fireEvent.pointerEnter(cardOf(1));
    await advance(10_000);
    await act(async () => end());
    await advance(6000 + 180);
    Reflect.deleteProperty(document, "visibilityState");
    expect(shownIds()).toEqual([]);
  });

  it("a dismiss-time change restarts a hovered card with the full new time", async () => {
    await mount();
    await send("toast:show", card(1));
    fireEvent.pointerEnter(cardOf(1));
    await advance(5000);
    await send("toast:dismiss-time-changed", { mode: "custom", seconds: 10 });
    await advance(9900);
    expect(shownIds()).toEqual([1]);
    await advance(100 + 180);
    expect(shownIds()).toEqual([]);
  });
});

describe("start-up", () => {
  it("a failed settings read keeps the defaults", async () => {
    await mount(new Error("store unreadable"));
    await send("toast:show", card(1));
    await advance(0);
    expect(bridge.window).toMatchObject({ x: 1520, y: 824, visible: true });
  });

  it("the theme follows the main page's event", async () => {
    await mount({ themePreference: "light" });
    await send("toast:theme-changed", "dark");
    expect(document.documentElement.dataset.theme).toBe("dark");
    await send("toast:theme-changed", "sepia");
    expect(document.documentElement.dataset.theme).toBe("light");
  });

  it("read as system, it follows the desktop until the main page says which theme it shows", async () => {
    const desktopChanges = async (theme: string) => {
      shell.desktopTheme = theme;
      await act(async () => {
        for (const handler of shell.themeHandlers) handler();
      });
      await advance(0);
    };
    await mount({ themePreference: "system" });
    expect(document.documentElement.dataset.theme).toBe("light");
    await desktopChanges("dark");
    expect(document.documentElement.dataset.theme).toBe("dark");
    // The user picks "light"; the desktop stays dark and changes again later.
    await send("toast:theme-changed", "light");
    await desktopChanges("light");
    await desktopChanges("dark");
    expect(document.documentElement.dataset.theme).toBe("light");
  });

  it("draws nothing with an empty stack, and a labelled live region with cards", async () => {
    const { container } = render(<ToastWindow bridge={bridge} readSettings={() => new Promise(() => {})} />);
    expect(container.innerHTML).toBe("");
    await send("toast:show", card(1));
    const region = screen.getByRole("status", { name: "Incoming Gotify notifications" });
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.className).toContain("justify-end");
  });
});

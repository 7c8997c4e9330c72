// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PauseState } from "../notify/pause";
import { ExternalLink } from "../ui/ExternalLink";
import { AppShell, type AppShellProps } from "./AppShell";

afterEach(cleanup);

function renderShell(props: Partial<AppShellProps> = {}, children: React.ReactNode = <input aria-label="Search" />) {
  const callbacks = {
    onTogglePause: vi.fn(),
    onSnooze: vi.fn(),
    onSnoozeUntilNineAm: vi.fn(),
    onClearSnooze: vi.fn(),
    onOpenSettings: vi.fn(),
    onMarkAllRead: vi.fn(),
    onQuit: vi.fn(),
  };
  const all: AppShellProps = {
    connectionState: "connected",
    streamLive: true,
    pause: { kind: "none" },
    unreadCount: 0,
    refreshing: false,
    ...callbacks,
    ...props,
  };
  const view = render(<AppShell {...all}>{children}</AppShell>);
  return { ...view, ...callbacks, props: all };
}

const menu = () => document.querySelector("details")!;
const menuItems = () => within(menu()).getAllByRole("menuitem", { hidden: true });
const itemTexts = () => menuItems().map((item) => item.textContent);
const item = (name: string) => within(menu()).getByRole("menuitem", { name, hidden: true });
const dialog = () => screen.queryByRole("dialog");

describe("AppShell keys", () => {
  it.each([
    ["? on the page", () => fireEvent.keyDown(document.body, { key: "?", shiftKey: true }), true],
    ["? with Ctrl", () => fireEvent.keyDown(document.body, { key: "?", ctrlKey: true }), false],
    ["? with Alt", () => fireEvent.keyDown(document.body, { key: "?", altKey: true }), false],
    ["? with Meta", () => fireEvent.keyDown(document.body, { key: "?", metaKey: true }), false],
    ["? in the search field", () => fireEvent.keyDown(screen.getByLabelText("Search"), { key: "?" }), false],
    ["? in a text area", () => fireEvent.keyDown(screen.getByLabelText("Note"), { key: "?" }), false],
    ["? in a select box", () => fireEvent.keyDown(screen.getByLabelText("Pick"), { key: "?" }), false],
    ["? in an editable element", () => fireEvent.keyDown(screen.getByTestId("editable"), { key: "?" }), false],
    ["? inside an editable element", () => fireEvent.keyDown(screen.getByTestId("inner"), { key: "?" }), false],
    ["? on a check box", () => fireEvent.keyDown(screen.getByLabelText("Flag"), { key: "?" }), true],
    ["/ on the page", () => fireEvent.keyDown(document.body, { key: "/" }), false],
  ])("%s opens the shortcut help: %s", (_, press, opens) => {
    renderShell(
      {},
      <>
        <input aria-label="Search" />
        <textarea aria-label="Note" />
        <select aria-label="Pick" />
        <input type="checkbox" aria-label="Flag" />
        <div data-testid="editable" contentEditable suppressContentEditableWarning>
          <b data-testid="inner">text</b>
        </div>
      </>,
    );
    press();
    expect(dialog() !== null).toBe(opens);
  });

  it("prevents the default of the presses it acts on, and only of those", () => {
    renderShell();
    expect(fireEvent.keyDown(document.body, { key: "Escape" })).toBe(true);
    expect(fireEvent.keyDown(document.body, { key: "?" })).toBe(false);
    expect(fireEvent.keyDown(document.body, { key: "Escape" })).toBe(false);
    expect(dialog()).toBeNull();
    expect(fireEvent.keyDown(document.body, { key: "Escape" })).toBe(true);
  });

  it("moves the focus to Close, closes by Escape and by Close, and gives the focus back", async () => {
    const user = userEvent.setup();
    renderShell();
    const search = screen.getByLabelText("Search");
    search.focus();
    // Typing into the field leaves the dialog shut; leaving the field and pressing ? opens it.
    await user.keyboard("?");
    expect(dialog()).toBeNull();
    search.blur();
    await user.keyboard("?");
    const help = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    expect(help.getAttribute("data-shortcut-help")).toBe("true");
    expect(help.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close shortcut help" }));

    await user.keyboard("{Escape}");
    expect(dialog()).toBeNull();

    search.focus();
    fireEvent.keyDown(document.body, { key: "?" });
    await user.click(screen.getByRole("button", { name: "Close shortcut help" }));
    expect(dialog()).toBeNull();
    expect(document.activeElement).toBe(search);
  });

  it("keeps the rest of the page out of reach while the help is open", async () => {
    const user = userEvent.setup();
    renderShell({}, <div role="button" tabIndex={0} aria-label="A row" />);
    const outside = () =>
      [...document.querySelectorAll<HTMLElement>("button, input, summary, [tabindex]")].filter(
        (el) => !el.closest("[data-shortcut-help]"),
      );
    expect(outside().length).toBeGreaterThan(3);
    fireEvent.keyDown(document.body, { key: "?" });
    expect(outside().filter((el) => !el.closest("[inert]"))).toEqual([]);
    expect(screen.getByRole("button", { name: "Close shortcut help" }).closest("[inert]")).toBeNull();
    await user.keyboard("{Escape}");
    expect(document.querySelector("[inert]")).toBeNull();
  });

  it("lists every shortcut group with its rows", () => {
    renderShell();
    fireEvent.keyDown(document.body, { key: "?" });
    const help = screen.getByRole("dialog");
    expect(
      within(help)
        .getAllByRole("heading", { level: 3 })
        .map((h) => h.textContent),
    ).toEqual(["Search and Help", "Feed Navigation", "Selection", "Actions"]);
    expect(within(help).getByText("Shift + j/k/↑/↓").nextSibling?.textContent).toBe("Extend selection from the anchor");
    expect(within(help).getByText("Delete").nextSibling?.textContent).toBe(
      "Delete selected messages from the Gotify server",
    );
    expect(within(help).getByText("Shortcuts are ignored while typing in inputs or editable fields.")).toBeTruthy();
  });

  it("stops listening once unmounted", () => {
    const { unmount } = renderShell();
    unmount();
    expect(fireEvent.keyDown(document.body, { key: "?" })).toBe(true);
  });
});

const snooze: PauseState = { kind: "snooze", until: Date.now() + 15 * 60_000 };

describe("AppShell menu", () => {
  it.each<[string, Partial<AppShellProps>, string[]]>([
    [
      "no pause, no refresh",
      { pause: { kind: "none" } },
      [
        "Pause indefinitely",
        "Snooze 15 minutes",
        "Snooze 1 hour",
        "Snooze 4 hours",
        "Snooze until 9:00 am",
        "Keyboard shortcuts",
        "Quit Nimbrel",
      ],
    ],
    [
      "manual pause (hides a stored snooze)",
      { pause: { kind: "manual" }, onRefresh: () => undefined },
      [
        "Resume notifications",
        "Snooze 15 minutes",
        "Snooze 1 hour",
        "Snooze 4 hours",
        "Snooze until 9:00 am",
        "Refresh",
        "Keyboard shortcuts",
        "Quit Nimbrel",
      ],
    ],
    [
      "snooze while refreshing",
      { pause: snooze, onRefresh: () => undefined, refreshing: true },
      [
        "Pause indefinitely",
        "Snooze 15 minutes",
        "Snooze 1 hour",
        "Snooze 4 hours",
        "Snooze until 9:00 am",
        "Clear snooze",
        "Refreshing…",
        "Keyboard shortcuts",
        "Quit Nimbrel",
      ],
    ],
    [
      "quiet hours",
      { pause: { kind: "quiet", until: new Date(Date.now() + 3_600_000) } },
      [
        "Pause indefinitely",
        "Snooze 15 minutes",
        "Snooze 1 hour",
        "Snooze 4 hours",
        "Snooze until 9:00 am",
        "Keyboard shortcuts",
        "Quit Nimbrel",
      ],
    ],
  ])("items with %s", (_, props, expected) => {
    renderShell(props);
    expect(itemTexts()).toEqual(expected);
    expect(menu().querySelectorAll("hr")).toHaveLength(2);
  });

  it("names its button for assistive technology, whose symbols are hidden from it", () => {
    renderShell();
    expect(screen.getByLabelText("More actions")).toBe(menu().querySelector("summary"));
  });

  it.each<[string, Partial<AppShellProps>, boolean]>([
    ["connected", { connectionState: "connected" }, false],
    ["connected and refreshing", { connectionState: "connected", refreshing: true }, true],
    ["connecting", { connectionState: "connecting" }, true],
    ["in error", { connectionState: "error" }, true],
    ["not configured", { connectionState: "not-configured" }, true],
  ])("Refresh while %s is disabled: %s", (_, props, disabled) => {
    const onRefresh = vi.fn();
    renderShell({ ...props, onRefresh });
    const refresh = menuItems().find((i) => i.textContent?.startsWith("Refresh"))!;
    expect((refresh as HTMLButtonElement).disabled).toBe(disabled);
    fireEvent.click(refresh);
    expect(onRefresh).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it("shuts the menu, then runs the item's action with its argument", async () => {
    const user = userEvent.setup();
    // Each action notes whether the menu was still open when it ran.
    const calls: [string, unknown, boolean][] = [];
    const note = (name: string) => (arg?: unknown) => {
      calls.push([name, typeof arg === "number" ? arg : undefined, menu().open]);
    };
    renderShell({
      pause: snooze,
      onTogglePause: note("pause"),
      onSnooze: note("snooze"),
      onSnoozeUntilNineAm: note("nine"),
      onClearSnooze: note("clear"),
      onRefresh: note("refresh"),
      onQuit: note("quit"),
    });
    for (const name of [
      "Pause indefinitely",
      "Snooze 15 minutes",
      "Snooze 1 hour",
      "Snooze 4 hours",
      "Snooze until 9:00 am",
      "Clear snooze",
      "Refresh",
      "Quit Nimbrel",
    ]) {
      await user.click(menu().querySelector("summary")!);
      expect(menu().open).toBe(true);
      await user.click(item(name));
      expect(menu().open).toBe(false);
      // The item went out of sight with the menu: the focus goes back to the menu, not to the page.
      expect(document.activeElement).toBe(menu().querySelector("summary"));
    }
    expect(calls).toEqual([
      ["pause", undefined, false],
      ["snooze", 900000, false],
      ["snooze", 3600000, false],
      ["snooze", 14400000, false],
      ["nine", undefined, false],
      ["clear", undefined, false],
      ["refresh", undefined, false],
      ["quit", undefined, false],
    ]);
  });

  it("opens the shortcut help from its item", async () => {
    const user = userEvent.setup();
    renderShell();
    await user.click(menu().querySelector("summary")!);
    await user.click(item("Keyboard shortcuts"));
    expect(dialog()).not.toBeNull();
    expect(menu().open).toBe(false);
    // Closed, the focus goes back to the menu, since the item is out of sight.
    await user.click(screen.getByRole("button", { name: "Close shortcut help" }));
    expect(document.activeElement).toBe(menu().querySelector("summary"));
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" }), "summary"],
    ["the focus moving out", () => screen.getByLabelText("Search").focus(), "search"],
  ])("closes on %s", async (_, close, focused) => {
    const user = userEvent.setup();
    renderShell();
    const summary = menu().querySelector("summary")!;
    await user.click(summary);
    item("Snooze 1 hour").focus();
    expect(menu().open).toBe(true);
    act(close);
    expect(menu().open).toBe(false);
    expect(document.activeElement).toBe(focused === "summary" ? summary : screen.getByLabelText("Search"));
  });

  it("leaves Escape alone while shut", () => {
    renderShell();
    expect(fireEvent.keyDown(menu().querySelector("summary")!, { key: "Escape" })).toBe(true);
  });

  it("closes on a click outside, not on one inside", async () => {
    const user = userEvent.setup();
    renderShell({ pause: { kind: "none" } });
    await user.click(menu().querySelector("summary")!);
    await user.click(menu().querySelector("[role=menu]")!);
    expect(menu().open).toBe(true);
    await user.click(screen.getByLabelText("Search"));
    expect(menu().open).toBe(false);
  });
});

describe("AppShell header", () => {
  it.each<[string, Partial<AppShellProps>, string[]]>([
    [
      "connected and live with unread",
      { connectionState: "connected", streamLive: true, unreadCount: 3 },
      ["Connected", "live", "3 unread"],
    ],
    ["connected without stream", { connectionState: "connected", streamLive: false }, ["Connected"]],
    [
      "connecting (live only counts when connected)",
      { connectionState: "connecting", streamLive: true },
      ["Connecting…"],
    ],
    ["in error, paused", { connectionState: "error", pause: { kind: "manual" } }, ["Disconnected", "paused"]],
    [
      "not configured, snoozed",
      { connectionState: "not-configured", pause: { kind: "snooze", until: Date.now() + 61 * 60_000 - 1 } },
      ["Not configured", "snoozed 1h 1m"],
    ],
  ])("badges when %s", (_, props, badges) => {
    renderShell(props);
    const header = document.querySelector("header")!;
    expect([...header.querySelectorAll("span.rounded-full:not([aria-hidden])")].map((b) => b.textContent)).toEqual(
      badges,
    );
  });

  it("shows the connection detail as the indicator's tooltip", () => {
    renderShell({ connectionState: "error", connectionDetail: "Could not reach the Gotify server." });
    expect(screen.getByText("Disconnected").parentElement?.getAttribute("title")).toBe(
      "Could not reach the Gotify server.",
    );
  });

  it("enables Mark all read only while something is unread", async () => {
    const user = userEvent.setup();
    const first = renderShell({ unreadCount: 0 });
    const button = () => screen.getByRole("button", { name: "Mark all read" }) as HTMLButtonElement;
    expect(button().disabled).toBe(true);
    expect(button().title).toBe("Mark all messages as read");
    first.rerender(<AppShell {...first.props} unreadCount={2} />);
    await user.click(button());
    expect(first.onMarkAllRead).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(first.onOpenSettings).toHaveBeenCalledTimes(1);
  });

  it("shows a hovered link's address in the strip until the pointer or focus leaves", async () => {
    const user = userEvent.setup();
    renderShell({}, <ExternalLink href="javascript:alert(1)//see-the-raw-text">link</ExternalLink>);
    const strip = () => document.querySelector(".pointer-events-none.fixed");
    expect(strip()).toBeNull();
    await user.hover(screen.getByText("link"));
    expect(strip()?.textContent).toBe("javascript:alert(1)//see-the-raw-text");
    await user.unhover(screen.getByText("link"));
    expect(strip()).toBeNull();
    act(() => screen.getByText("link").focus());
    expect(strip()?.textContent).toBe("javascript:alert(1)//see-the-raw-text");
    act(() => screen.getByText("link").blur());
    expect(strip()).toBeNull();
  });

  it("hides the strip when the link under the pointer goes away", async () => {
    const user = userEvent.setup();
    const view = renderShell({}, <ExternalLink href="https://example.org/old">link</ExternalLink>);
    const strip = () => document.querySelector(".pointer-events-none.fixed");
    await user.hover(screen.getByText("link"));
    expect(strip()?.textContent).toBe("https://example.org/old");
    view.rerender(<AppShell {...view.props}>{null}</AppShell>);
    expect(strip()).toBeNull();
  });
});

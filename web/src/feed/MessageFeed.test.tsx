// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import { emptyFeedFilter, type FeedFilter } from "../messages";
import type { LocalState } from "../persistence/localState";
import { MessageFeed, type MessageFeedProps, type SelectRequest } from "./MessageFeed";

vi.stubEnv("TZ", "Europe/Berlin");

const apps: GotifyApplication[] = [
  { id: 1, name: "Backups", description: "", internal: false, image: "" },
  { id: 2, name: "Web", description: "Web server", internal: false, image: "" },
];
const msg = (id: number, over: Partial<GotifyMessage> = {}): GotifyMessage => ({
  id,
  appid: 1,
  title: `Title ${id}`,
  message: `body ${id}`,
  priority: 5,
  date: new Date().toISOString(),
  ...over,
});
const five = [5, 4, 3, 2, 1].map((id) => msg(id));

type Callbacks = Pick<
  MessageFeedProps,
  | "onTogglePin"
  | "onToggleDismiss"
  | "onDelete"
  | "onDeleteMany"
  | "onMarkReadMany"
  | "onSetPinnedMany"
  | "onSetDismissedMany"
  | "onMuteApp"
  | "onUnmuteApp"
>;

function setup(
  initial: { messages?: GotifyMessage[]; local?: Partial<LocalState>; request?: SelectRequest | null } = {},
) {
  const calls: Callbacks = {
    onTogglePin: vi.fn(),
    onToggleDismiss: vi.fn(),
    onDelete: vi.fn(),
    onDeleteMany: vi.fn(),
    onMarkReadMany: vi.fn(),
    onSetPinnedMany: vi.fn(),
    onSetDismissedMany: vi.fn(),
    onMuteApp: vi.fn(),
    onUnmuteApp: vi.fn(),
  };
  const control: {
    setMessages?: (m: GotifyMessage[]) => void;
    setRequest?: (r: SelectRequest | null) => void;
    setLocal?: (l: LocalState) => void;
    setMutes?: (m: Record<string, number>) => void;
  } = {};
  function Host() {
    const [messages, setMessages] = useState(initial.messages ?? five);
    const [filter, setFilter] = useState<FeedFilter>(emptyFeedFilter);
    const [request, setRequest] = useState(initial.request ?? null);
    const [mutes, setMutes] = useState<Record<string, number>>({});
    const [local, setLocal] = useState<LocalState>({
      pinnedIds: new Set(),
      dismissedIds: new Set(),
      readIds: new Set(),
      ...initial.local,
    });
    Object.assign(control, { setMessages, setRequest, setLocal, setMutes });
    return (
      <MessageFeed
        messages={messages}
        applications={apps}
        gotifyUrl="https://gotify.example/"
        localState={local}
        filter={filter}
        selectRequest={request}
        onFilterChange={setFilter}
        appMutes={mutes}
        {...calls}
      />
    );
  }
  render(<Host />);
  return { calls, control };
}

const rows = () => screen.queryAllByRole("button", { pressed: undefined }).filter((el) => el.closest("[data-row-id]"));
const rowOf = (id: number) => document.querySelector(`[data-row-id="${id}"] [role="button"]`) as HTMLElement;
const selected = () =>
  rows()
    .filter((r) => r.getAttribute("aria-pressed") === "true")
    .map((r) => Number(r.closest("[data-row-id]")!.getAttribute("data-row-id")));
const detailTitle = () => screen.queryByRole("heading", { level: 2 })?.textContent ?? null;
const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("keys", () => {
  it.each([
    ["mount opens the first", [], [5], "Title 5"],
    ["j twice", ["j", "j"], [3], "Title 3"],
    ["Down past the end stays on the last", ["End", "ArrowDown"], [1], "Title 1"],
    ["k on the first stays", ["k"], [5], "Title 5"],
    ["J (shifted) does nothing", [["J", { shiftKey: true }]], [5], "Title 5"],
    [
      "Shift+Down twice then Shift+Home",
      ["j", ["ArrowDown", { shiftKey: true }], ["ArrowDown", { shiftKey: true }], ["Home", { shiftKey: true }]],
      [5, 4],
      "Title 5",
    ],
    ["Ctrl+A selects all visible", [["a", { ctrlKey: true }]], [5, 4, 3, 2, 1], "Title 5"],
    [
      "Escape collapses a multi-select to the active one",
      [["A", { ctrlKey: true }], "End", ["Home", { shiftKey: true }], "Escape"],
      [5],
      "Title 5",
    ],
  ] as const)("%s", (_, keys, expectedSelected, expectedDetail) => {
    setup();
    for (const k of keys) {
      if (typeof k === "string") key(k);
      else key(k[0], k[1]);
    }
    expect(selected().sort()).toEqual([...expectedSelected].sort());
    expect(detailTitle()).toBe(expectedDetail);
  });

  it("R, P and D act on the selection; P pins all unless all are pinned", () => {
    const { calls, control } = setup();
    key("a", { ctrlKey: true });
    key("r");
    expect(calls.onMarkReadMany).toHaveBeenCalledWith([5, 4, 3, 2, 1]);
    act(() =>
      control.setLocal!({ pinnedIds: new Set([4]), dismissedIds: new Set([1, 2, 3, 4, 5]), readIds: new Set() }),
    );
    key("/");
    fireEvent.click(screen.getByRole("button", { name: "Show 5 dismissed" }));
    key("p");
    key("d");
    expect(calls.onSetPinnedMany).toHaveBeenLastCalledWith(expect.any(Array), true);
    expect(calls.onSetDismissedMany).toHaveBeenLastCalledWith(expect.any(Array), false);
    key("P", { shiftKey: true });
    expect(calls.onSetPinnedMany).toHaveBeenCalledTimes(1);
  });

  it("Delete deletes the selection once, with any modifier", () => {
    const { calls } = setup();
    key("j", {});
    fireEvent.click(rowOf(2), { ctrlKey: true });
    key("Delete", { shiftKey: true });
    expect(calls.onDeleteMany).toHaveBeenCalledTimes(1);
    expect(calls.onDeleteMany).toHaveBeenCalledWith([4, 2]);
  });

  const overlay = (html: string) => (): void => document.body.insertAdjacentHTML("beforeend", html);
  it.each([
    ["the shortcut help is open", overlay('<div data-shortcut-help="true"></div>'), {}],
    ["a menu is open", overlay('<details open><summary>m</summary><div role="menu"></div></details>'), {}],
    ["a modal dialog is open", overlay('<div role="dialog" aria-modal="true"></div>'), {}],
    ["an input method is composing", () => undefined, { isComposing: true }],
    ["an input method swallowed the key", () => undefined, { keyCode: 229 }],
  ] as [string, () => void, KeyboardEventInit][])("are ignored while %s", (_, prepare, init) => {
    const { calls } = setup();
    prepare();
    key("/", init);
    expect(screen.queryByLabelText("Search messages")).toBeNull();
    key("j", init);
    key("a", { ctrlKey: true, ...init });
    key("Delete", init);
    expect(selected()).toEqual([5]);
    expect(calls.onDeleteMany).not.toHaveBeenCalled();
  });

  it("are ignored when already handled, and when typed into the search field", () => {
    setup();
    const event = new KeyboardEvent("keydown", { key: "j", cancelable: true, bubbles: true });
    event.preventDefault();
    act(() => void window.dispatchEvent(event));
    expect(selected()).toEqual([5]);

    key("/");
    const search = screen.getByLabelText("Search messages");
    expect(document.activeElement).toBe(search);
    fireEvent.keyDown(search, { key: "j" });
    fireEvent.keyDown(search, { key: "/" });
    expect(selected()).toEqual([5]);
  });
});

describe("selection", () => {
  it("an explicit clear is not undone until the visible set changes", () => {
    const { control } = setup();
    key("Escape");
    expect(selected()).toEqual([]);
    expect(screen.getByText("Select a message")).toBeTruthy();
    // Marks change, the visible set does not.
    act(() => control.setLocal!({ pinnedIds: new Set([3]), dismissedIds: new Set(), readIds: new Set([5]) }));
    expect(screen.getByText("Select a message")).toBeTruthy();
    act(() => control.setMessages!([msg(6), ...five]));
    expect(detailTitle()).toBe("Title 3"); // the pinned one comes first
  });

  it("Clear selection and Back to list clear for good and show the list", () => {
    setup();
    key("a", { ctrlKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Clear selection" }));
    expect(screen.getByText("Select a message")).toBeTruthy();
    fireEvent.click(rowOf(3));
    expect(screen.getByTestId("feed-list").className).toMatch(/hidden md:block/);
    fireEvent.click(screen.getByRole("button", { name: "← Back to list" }));
    expect(screen.getByText("Select a message")).toBeTruthy();
    expect(screen.getByTestId("feed-list").className).not.toMatch(/hidden/);
  });

  it("an active message hidden by the filter leaves the list in view on a narrow window", () => {
    setup();
    fireEvent.click(rowOf(3));
    expect(screen.getByTestId("feed-list").className).toMatch(/hidden md:block/);
    key("/");
    fireEvent.change(screen.getByLabelText("Search messages"), { target: { value: "Title 4" } });
    expect(screen.getByText("Selected message hidden by filter")).toBeTruthy();
    expect(screen.getByTestId("feed-list").className).not.toMatch(/hidden/);
    expect(rows()).toHaveLength(1);
  });

  it("a narrow window shows the detail only for a message the user opened", () => {
    const { control } = setup();
    const listShown = () => !/hidden/.test(screen.getByTestId("feed-list").className);
    // The first message is opened on its own: the list stays in view.
    expect(detailTitle()).toBe("Title 5");
    expect(listShown()).toBe(true);
    fireEvent.click(rowOf(3));
    expect(listShown()).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "← Back to list" }));
    act(() => control.setMessages!([msg(6), ...five]));
    expect(detailTitle()).toBe("Title 6");
    expect(listShown()).toBe(true);
    key("/");
    fireEvent.change(screen.getByLabelText("Search messages"), { target: { value: "Title" } });
    fireEvent.change(screen.getByLabelText("Search messages"), { target: { value: "Title 4" } });
    expect(listShown()).toBe(true);
    fireEvent.change(screen.getByLabelText("Search messages"), { target: { value: "" } });
    act(() => control.setRequest!({ id: 2, seq: 201 }));
    expect(detailTitle()).toBe("Title 2");
    expect(listShown()).toBe(false);
    // The opened message goes away: the one that takes its place was not chosen by the user.
    act(() => control.setMessages!([msg(6), ...five].filter((m) => m.id !== 2)));
    expect(listShown()).toBe(true);
    key("j");
    expect(listShown()).toBe(false);
  });

  it("honours each request once; later changes do not snap back, a repeated request does", () => {
    const { control } = setup({ request: { id: 2, seq: 101 } });
    expect(detailTitle()).toBe("Title 2");
    key("Home");
    act(() => control.setMessages!([msg(6), ...five]));
    act(() => control.setLocal!({ pinnedIds: new Set([1]), dismissedIds: new Set(), readIds: new Set() }));
    expect(detailTitle()).toBe("Title 5");
    act(() => control.setRequest!({ id: 2, seq: 102 }));
    expect(detailTitle()).toBe("Title 2");
    // A request for a message not listed yet is honoured when it arrives.
    act(() => control.setRequest!({ id: 9, seq: 103 }));
    expect(detailTitle()).toBe("Title 2");
    act(() => control.setMessages!([msg(9), msg(6), ...five]));
    expect(detailTitle()).toBe("Title 9");
  });

  it("moves to the first visible message without selecting it when the active one is deleted", () => {
    const { control } = setup();
    fireEvent.click(rowOf(3));
    act(() => control.setMessages!(five.filter((m) => m.id !== 3)));
    expect(detailTitle()).toBe("Title 5");
    expect(selected()).toEqual([]);
  });

  it.each([
    ["with Dismiss in the detail pane", () => fireEvent.click(screen.getByRole("button", { name: "Dismiss" }))],
    ["with D", () => key("d")],
  ])("moves on to the first visible message when the active one is dismissed %s", (_, dismiss) => {
    const { calls, control } = setup();
    const dismissed = (ids: number[]) =>
      act(() => control.setLocal!({ pinnedIds: new Set(), dismissedIds: new Set(ids), readIds: new Set() }));
    vi.mocked(calls.onToggleDismiss).mockImplementation((id) => dismissed([id]));
    vi.mocked(calls.onSetDismissedMany).mockImplementation((ids) => dismissed(ids));
    fireEvent.click(rowOf(3));
    dismiss();
    // No filter to clear would bring it back.
    expect(screen.queryByText("Selected message hidden by filter")).toBeNull();
    expect(detailTitle()).toBe("Title 5");
    expect(rowOf(3)).toBeNull();
    // As after a delete, the message shown is not selected, and the hidden one no longer is: the
    // keys must not act on a message out of sight while another is shown.
    expect(selected()).toEqual([]);
    key("Delete");
    expect(calls.onDeleteMany).not.toHaveBeenCalled();
  });

  it("shows the bulk bar for two or more and labels it from the marks", () => {
    const { calls } = setup({
      local: { pinnedIds: new Set([5, 4]), dismissedIds: new Set(), readIds: new Set([5, 4]) },
    });
    fireEvent.click(rowOf(4), { shiftKey: true });
    const bar = screen.getByTestId("bulk-action-bar");
    expect(within(bar).getByTestId("bulk-count").textContent).toBe("2 selected");
    expect((within(bar).getByRole("button", { name: "Mark read" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(bar).getByRole("button", { name: "Unpin" }));
    fireEvent.click(within(bar).getByRole("button", { name: "Dismiss" }));
    fireEvent.click(within(bar).getByRole("button", { name: "Delete 2 from server" }));
    expect(calls.onSetPinnedMany).toHaveBeenCalledWith([5, 4], false);
    expect(calls.onSetDismissedMany).toHaveBeenCalledWith([5, 4], true);
    expect(calls.onDeleteMany).toHaveBeenCalledWith([5, 4]);
  });
});

describe("filters", () => {
  it("filters by typed text and app, shows the count and clears", () => {
    setup({
      messages: [msg(1, { title: "disk full" }), msg(2, { appid: 2, title: "deploy" }), msg(3, { title: "other" })],
    });
    key("/");
    fireEvent.change(screen.getByLabelText("Search messages"), { target: { value: " DISK " } });
    expect(rows().map((r) => r.closest("[data-row-id]")!.getAttribute("data-row-id"))).toEqual(["1"]);
    expect(screen.getByTestId("filter-summary").textContent).toBe("1 active");
    fireEvent.click(screen.getByRole("button", { name: "Web" }));
    expect(screen.getByText("No messages match your filters")).toBeTruthy();
    expect(screen.getByTestId("filter-summary").textContent).toBe("2 active");
    fireEvent.click(screen.getAllByRole("button", { name: "Clear filters" })[0]);
    expect(rows()).toHaveLength(3);
  });
});

describe("list", () => {
  it("offers the rows of a section as the items of one list, however the page cuts them into runs", () => {
    const ids = Array.from({ length: 40 }, (_, i) => 40 - i);
    setup({ messages: ids.map((id) => msg(id)) });
    const section = screen.getByRole("region", { name: "Today" });
    const lists = within(section).getAllByRole("list");
    expect(lists).toHaveLength(1);
    const items = within(lists[0]).getAllByRole("listitem");
    expect(items.map((item) => Number(item.getAttribute("data-row-id")))).toEqual(ids);
  });
});

describe("a new newest message", () => {
  // jsdom neither lays out nor scrolls: the list's position is set by hand, as a scroll would.
  function scrolledTo(top: number) {
    const list = screen.getByTestId("feed-list");
    list.scrollTop = top;
    fireEvent.scroll(list);
    const scrollTo = vi.fn();
    list.scrollTo = scrollTo;
    return scrollTo;
  }

  it.each([
    { name: "brings a list scrolled down back to the top", top: 300, filtered: false, scrolls: true },
    { name: "leaves a list already at the top alone", top: 0, filtered: false, scrolls: false },
    { name: "leaves a filtered list where it is", top: 300, filtered: true, scrolls: false },
  ])("$name", ({ top, filtered, scrolls }) => {
    const { control } = setup();
    if (filtered) {
      fireEvent.keyDown(document.body, { key: "/" });
      fireEvent.change(screen.getByRole("searchbox"), { target: { value: "Title" } });
    }
    const scrollTo = scrolledTo(top);
    act(() => control.setMessages!([msg(6), ...five]));
    expect(scrollTo.mock.calls).toEqual(scrolls ? [[{ top: 0, behavior: "smooth" }]] : []);
  });
});

describe("date groups", () => {
  it("regroup just after midnight, and on focus after a day went by unseen", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date("2024-05-10T23:59:58"));
    setup({ messages: [msg(1, { date: "2024-05-10T23:59:50" })] });
    const headings = () => screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent);
    expect(headings()).toEqual(["Today · 1"]);
    act(() => void vi.advanceTimersByTime(7_000));
    expect(headings()).toEqual(["Yesterday · 1"]);
    // The machine slept through the next midnight: no timer ran.
    vi.setSystemTime(new Date("2024-05-12T08:00:00"));
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(headings()).toEqual(["Last 7 days · 1"]);
  });
});

describe("times after midnight", () => {
  it("every row, pinned or not, shows the date once its day is over", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date("2024-05-10T23:59:58"));
    setup({
      messages: [msg(2, { date: "2024-05-10T23:50:00" }), msg(1, { date: "2024-05-10T23:40:00" })],
      local: { pinnedIds: new Set([1]) },
    });
    const timeOf = (id: number) => rowOf(id).querySelector("span.shrink-0.text-\\[11px\\]")!.textContent;
    const before = [timeOf(1), timeOf(2)];
    act(() => void vi.advanceTimersByTime(7_000));
    const after = [timeOf(1), timeOf(2)];
    for (const [i, text] of after.entries()) {
      expect(text).not.toBe(before[i]);
      expect(text).toMatch(/May/);
    }
  });
});

describe("detail pane", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date("2024-05-10T08:00:00"));
  });

  it("mutes until 9 AM measured at the click, and offers re-mute and unmute while muted", () => {
    const { calls, control } = setup();
    fireEvent.click(screen.getByText(/Mute app/));
    const menu = screen.getByRole("menu");
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .map((b) => b.textContent),
    ).toEqual(["15 minutes", "1 hour", "4 hours", "Until 9 AM", "Forever"]);
    vi.setSystemTime(new Date("2024-05-10T08:59:00"));
    fireEvent.click(within(menu).getByText("Until 9 AM"));
    expect(calls.onMuteApp).toHaveBeenCalledWith(1, 60_000);
    expect(screen.queryByRole("menu")).toBeNull();
    // The chosen option went with the menu: the focus goes back to the menu, not to the page.
    expect(document.activeElement).toBe(screen.getByText(/Mute app/));

    act(() => control.setMutes!({ "1": Number.MAX_SAFE_INTEGER }));
    expect(screen.getByText("Muted forever")).toBeTruthy();
    fireEvent.click(screen.getByText(/Muted$/));
    const items = within(screen.getByRole("menu"))
      .getAllByRole("menuitem")
      .map((b) => b.textContent);
    expect(items).toEqual([
      "Re-mute: 15 minutes",
      "Re-mute: 1 hour",
      "Re-mute: 4 hours",
      "Re-mute: Until 9 AM",
      "Re-mute: Forever",
      "Unmute now",
    ]);
    fireEvent.click(screen.getByText("Unmute now"));
    expect(calls.onUnmuteApp).toHaveBeenCalledWith(1);
    expect(document.activeElement).toBe(screen.getByText(/Muted$/));

    act(() => control.setMutes!({ "1": Date.now() - 1 }));
    expect(screen.getByText(/Mute app/)).toBeTruthy();
  });

  it.each([
    ["Escape", (summary: HTMLElement) => fireEvent.keyDown(summary, { key: "Escape" })],
    ["a click outside", () => fireEvent.click(screen.getByRole("heading", { level: 2 }))],
    ["the focus moving on", () => screen.getByRole("button", { name: "Copy body" }).focus()],
  ])("the mute menu holds the feed keys until %s closes it", (name, close) => {
    setup();
    const summary = screen.getByText(/Mute app/);
    fireEvent.click(summary);
    summary.focus();
    key("j");
    expect(screen.getByRole("menu")).toBeTruthy();
    act(() => close(summary));
    expect(screen.queryByRole("menu")).toBeNull();
    if (name === "Escape") expect(document.activeElement).toBe(summary);
    // The menu's Escape is not the feed's: the selection stays.
    expect(selected()).toEqual([5]);
    key("j");
    expect(selected()).toEqual([4]);
  });

  it("a mute that runs out while the pane is shown leaves it at once, with nothing else redrawing", () => {
    const { control } = setup();
    act(() => control.setMutes!({ "1": Date.now() + 15 * 60_000 }));
    expect(screen.getByText(/^Muted until/)).toBeTruthy();
    act(() => void vi.advanceTimersByTime(15 * 60_000 - 1));
    expect(screen.getByText(/^Muted until/)).toBeTruthy();
    act(() => void vi.advanceTimersByTime(2));
    expect(screen.queryByText(/^Muted until/)).toBeNull();
    expect(screen.getByText(/Mute app/)).toBeTruthy();
  });

  it.each([
    ["copied twice keeps Copied for 1.5 s after the second", "ok"],
    ["a refused write", "reject"],
    ["no clipboard", "none"],
  ] as const)("copy: %s", async (_, kind) => {
    const writeText = vi.fn(() => (kind === "reject" ? Promise.reject(new Error("denied")) : Promise.resolve()));
    Object.defineProperty(navigator, "clipboard", {
      value: kind === "none" ? undefined : { writeText },
      configurable: true,
    });
    setup();
    const copy = screen.getByRole("button", { name: "Copy body" });
    await act(async () => void fireEvent.click(copy));
    if (kind !== "ok") {
      expect(screen.getByText("Copy failed")).toBeTruthy();
      return;
    }
    expect(writeText).toHaveBeenCalledWith("body 5");
    await act(async () => void vi.advanceTimersByTime(1000));
    await act(async () => void fireEvent.click(copy));
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(screen.getByText("Copied")).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(500));
    expect(screen.queryByText("Copied")).toBeNull();
  });
});

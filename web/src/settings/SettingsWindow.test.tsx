// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../persistence";
import { SettingsView, type SettingsViewProps } from "./SettingsWindow";
import { settingsViewProps } from "./testProps";

afterEach(cleanup);

function open(initial: Partial<Settings> = {}, extra: Partial<SettingsViewProps> = {}) {
  const props = settingsViewProps(initial, extra);
  const view = render(<SettingsView {...props} />);
  return { props, view, user: userEvent.setup() };
}

// The frame's own tabs: a tab's content may hold tab lists of its own.
const frameTabs = () => within(screen.getByRole("tablist", { name: "Settings sections" }));
const tabNames = () =>
  frameTabs()
    .getAllByRole("tab")
    .map((t) => t.textContent);
const selectedTab = () => frameTabs().getByRole("tab", { selected: true }).textContent;
const panelTab = () => {
  const panel = screen.queryByRole("tabpanel");
  return panel && document.getElementById(panel.getAttribute("aria-labelledby")!)?.textContent;
};
// Each result is a section named by its tab.
const resultHeadings = () =>
  screen
    .queryAllByRole("region")
    .filter((r) => r.parentElement?.id.endsWith("-panel"))
    .map((r) => r.getAttribute("aria-label"));
const search = () => screen.getByLabelText("Search settings");

describe("settings frame", () => {
  it("shows the six tabs in order in a labelled tab list", () => {
    open();
    expect(screen.getByRole("tablist", { name: "Settings sections" })).toBeTruthy();
    expect(tabNames()).toEqual(["Connection", "Alerts", "Popup", "Appearance", "Data", "About"]);
    expect(search().getAttribute("placeholder")).toBe("Find quiet hours, toast, updates…");
    expect(search().getAttribute("type")).toBe("search");
  });

  it.each([
    [undefined, "Connection"],
    ["data", "Data"],
    ["about", "About"],
    ["extras", "Connection"],
  ])("opens on the stored tab %s", (stored, shown) => {
    open({ lastSettingsTab: stored as Settings["lastSettingsTab"] });
    expect(selectedTab()).toBe(shown);
    expect(panelTab()).toBe(shown);
  });

  it("a chosen tab is shown and stored at once", async () => {
    const { props, user } = open();
    await user.click(frameTabs().getByRole("tab", { name: "Popup" }));
    expect(selectedTab()).toBe("Popup");
    expect(props.onLastSettingsTabChange).toHaveBeenCalledWith("popup");
  });

  it("moves between tabs with the arrow keys, Home and End", async () => {
    const { props, user } = open();
    frameTabs().getByRole("tab", { name: "Connection" }).focus();
    const steps: Array<[string, string]> = [
      ["{ArrowRight}", "Alerts"],
      ["{ArrowDown}", "Popup"],
      ["{ArrowLeft}", "Alerts"],
      ["{End}", "About"],
      ["{ArrowRight}", "Connection"],
      ["{ArrowUp}", "About"],
      ["{Home}", "Connection"],
    ];
    for (const [key, name] of steps) {
      await user.keyboard(key);
      expect(selectedTab()).toBe(name);
      expect(document.activeElement?.textContent).toBe(name);
    }
    // Only the chosen tab is in the tab order.
    expect(
      frameTabs()
        .getAllByRole("tab")
        .filter((t) => t.tabIndex === 0)
        .map((t) => t.textContent),
    ).toEqual(["Connection"]);
    expect(props.onLastSettingsTabChange).toHaveBeenLastCalledWith("connection");
  });
});

describe("settings search", () => {
  it.each([
    ["Quiet", ["Alerts"]],
    ["notifications", ["Alerts"]],
    ["shadow", ["Popup"]],
    ["SERVER url", ["Connection"]],
    ["a", ["Connection", "Alerts", "Popup", "Appearance", "Data", "About"]],
  ])("%s finds %j, each under its heading", async (text, headings) => {
    const { user } = open();
    await user.type(search(), text);
    expect(resultHeadings()).toEqual(headings);
    expect(screen.queryByRole("tabpanel")).toBeNull();
  });

  it.each(["quiet hours pause", "shadow-sm", "  Quiet Zone  "])("%s matches nothing", async (text) => {
    const { user } = open();
    await user.type(search(), text);
    expect(screen.getByText(`No settings match “${text.trim()}”.`)).toBeTruthy();
    expect(resultHeadings()).toEqual([]);
  });

  it("a text of spaces only shows the active tab", async () => {
    const { user } = open({ lastSettingsTab: "alerts" });
    await user.type(search(), "   ");
    expect(panelTab()).toBe("Alerts");
    expect(screen.queryByText(/No settings match/)).toBeNull();
  });

  it("choosing a tab during a search keeps the results until the search is emptied", async () => {
    const { props, user } = open();
    await user.type(search(), "toast");
    await user.click(frameTabs().getByRole("tab", { name: "Data" }));
    expect(props.onLastSettingsTabChange).toHaveBeenCalledWith("data");
    expect(resultHeadings()).toEqual(["Alerts", "Popup"]);
    await user.clear(search());
    expect(panelTab()).toBe("Data");
  });

  it("keeps the connection edits and test result across tab switches and searches", async () => {
    const fetch = vi.fn(async () => {
      throw new Error("offline");
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { user } = open({}, { fetch });
    await user.type(screen.getByLabelText("Server URL"), "http://push.lan");
    await user.type(screen.getByLabelText("Client token"), "Cabcdefgh");
    await user.click(screen.getByRole("button", { name: "Test connection" }));
    await screen.findByText("Could not reach the Gotify server.");
    await user.click(frameTabs().getByRole("tab", { name: "Popup" }));
    await user.type(search(), "gotify");
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("http://push.lan");
    await user.clear(search());
    await user.click(frameTabs().getByRole("tab", { name: "Connection" }));
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("http://push.lan");
    expect(screen.getByText("Could not reach the Gotify server.")).toBeTruthy();
    vi.restoreAllMocks();
  });
});

describe("closing the settings", () => {
  it("the close button closes them, configured or not", async () => {
    const { props, user } = open({}, { canCancel: false });
    await user.click(screen.getByRole("button", { name: "Close settings" }));
    expect(props.onCancel).toHaveBeenCalledOnce();
  });

  it("Escape closes them, also from the search field, and its default is prevented", () => {
    const { props } = open();
    search().focus();
    const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => void search().dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(props.onCancel).toHaveBeenCalledOnce();
  });

  it("Escape stores a number typed but not yet stored before it closes them", async () => {
    const { props, user } = open({ lastSettingsTab: "popup" });
    await user.click(screen.getByRole("tab", { name: "Behavior" }));
    const field = screen.getByRole("spinbutton", { name: "Max stacked toasts" });
    await user.clear(field);
    await user.type(field, "5");
    expect(props.onToastMaxStackChange).not.toHaveBeenCalled();
    await user.keyboard("{Escape}");
    expect(props.onToastMaxStackChange).toHaveBeenCalledWith(5);
    expect(props.onCancel).toHaveBeenCalledOnce();
  });

  it("Escape while an input method composes, or one an open menu took, does nothing", () => {
    const { props } = open();
    fireEvent.keyDown(search(), { key: "Escape", isComposing: true });
    fireEvent.keyDown(search(), { key: "Escape", keyCode: 229 });
    const menuTakes = (event: KeyboardEvent) => event.preventDefault();
    document.addEventListener("keydown", menuTakes);
    fireEvent.keyDown(search(), { key: "Escape" });
    document.removeEventListener("keydown", menuTakes);
    expect(props.onCancel).not.toHaveBeenCalled();
  });

  it("Escape is left to an open shortcut dialog; the next one closes the settings", () => {
    const { props } = open();
    const help = document.createElement("div");
    help.setAttribute("data-shortcut-help", "true");
    document.body.append(help);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onCancel).not.toHaveBeenCalled();
    help.remove();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onCancel).toHaveBeenCalledOnce();
  });

  it("stops listening once closed", () => {
    const { props, view } = open();
    view.unmount();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onCancel).not.toHaveBeenCalled();
  });
});

describe("no-match panel", () => {
  it("shows the text as typed, trimmed but not lower-cased", async () => {
    const { user } = open();
    await user.type(search(), " Quiet Zone ");
    const panel = screen.getByText("No settings match “Quiet Zone”.");
    expect(within(panel.parentElement!).queryByRole("heading")).toBeNull();
  });
});

// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A plain function: a spy's own bookkeeping of a rejected promise reads as unhandled.
const shell = vi.hoisted(() => ({
  calls: [] as string[],
  reply: (): Promise<unknown> => Promise.resolve([]),
}));
vi.mock("../../shell", () => ({
  invoke: (cmd: string) => {
    shell.calls.push(cmd);
    return shell.reply();
  },
}));

import { useState } from "react";
import { clampDismissSeconds, clampMaxStack, toastStyleFields } from "../../toast/model";
import { PopupTab, readClearance, type PopupTabProps } from "./PopupTab";

const monitors = [
  { id: "HDMI-1", label: "HDMI-1 (1920×1080, primary)", primary: true, width: 1920, height: 1080 },
  { id: "DP-2", label: "DP-2 (2560×1440)", primary: false, width: 2560, height: 1440 },
];

beforeEach(() => {
  shell.calls = [];
  shell.reply = () => Promise.resolve(monitors);
});
afterEach(cleanup);

function renderTab(props: Partial<PopupTabProps> = {}) {
  const ok = () => vi.fn(() => Promise.resolve());
  const all: PopupTabProps = {
    useNativeNotifications: false,
    toastPlacement: "bottom-right",
    onToastPlacementChange: ok(),
    toastMonitor: "auto",
    onToastMonitorChange: ok(),
    toastBottomOffset: 0,
    onToastBottomOffsetChange: ok(),
    style: {},
    onChange: ok(),
    onReset: ok(),
    maxStack: 3,
    onMaxStackChange: ok(),
    overflowMode: "displace",
    onOverflowModeChange: ok(),
    dismissMode: "priority",
    dismissSeconds: 6,
    onDismissChange: ok(),
    ...props,
  };
  const view = render(<PopupTab {...all} />);
  return {
    ...view,
    props: all,
    rerenderWith: (more: Partial<PopupTabProps>) => view.rerender(<PopupTab {...all} {...more} />),
  };
}

const cardHeadings = () => screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"));
const section = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const card = (name: string) => screen.getByRole("region", { name });
const numberIn = (region: HTMLElement, label: string) =>
  within(region).getByRole("spinbutton", { name: label }) as HTMLInputElement;

describe("PopupTab sections", () => {
  it("starts on placement and switches sections; the native banner stands above the strip", () => {
    renderTab({ useNativeNotifications: true });
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => [t.textContent, t.getAttribute("aria-selected")])).toEqual([
      ["Placement", "true"],
      ["Behavior", "false"],
      ["Appearance", "false"],
    ]);
    const banner = screen.getByText(/^You're using OS native notifications \(set in the Alerts tab\)\./);
    expect(banner.compareDocumentPosition(screen.getByRole("tablist")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(cardHeadings()).toEqual(["Toast placement", "Notification monitor", "Extra bottom clearance"]);
    section("Behavior");
    expect(cardHeadings()).toEqual(["Behavior"]);
    section("Appearance");
    expect(cardHeadings()).toEqual(["Preview", "Card", "Typography", "Icon & badge"]);
  });
});

describe("PopupTab placement", () => {
  it("offers the six placements and sends a choice", () => {
    const { props } = renderTab({ toastPlacement: "top-center" });
    const select = within(card("Toast placement")).getByRole("combobox", { name: "Position" }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual([
      "Top left",
      "Top center",
      "Top right",
      "Bottom left",
      "Bottom center",
      "Bottom right",
    ]);
    expect(select.value).toBe("top-center");
    fireEvent.change(select, { target: { value: "bottom-left" } });
    expect(props.onToastPlacementChange).toHaveBeenCalledWith("bottom-left");
  });

  const monitorSelect = () =>
    within(card("Notification monitor")).getByRole("combobox", { name: "Monitor" }) as HTMLSelectElement;

  it("asks for the monitors when the card is created and lists them after Auto", async () => {
    const { props } = renderTab({ toastMonitor: "DP-2" });
    expect(shell.calls).toEqual(["list_monitors"]);
    await screen.findByRole("option", { name: "DP-2 (2560×1440)" });
    expect([...monitorSelect().options].map((o) => [o.value, o.text])).toEqual([
      ["auto", "Auto (active window monitor)"],
      ["HDMI-1", "HDMI-1 (1920×1080, primary)"],
      ["DP-2", "DP-2 (2560×1440)"],
    ]);
    expect(monitorSelect().value).toBe("DP-2");
    fireEvent.change(monitorSelect(), { target: { value: "HDMI-1" } });
    expect(props.onToastMonitorChange).toHaveBeenCalledWith("HDMI-1");
  });

  it("shows a monitor that is no longer connected as Auto and leaves the stored id alone", async () => {
    const { props } = renderTab({ toastMonitor: "VGA-0" });
    await screen.findByRole("option", { name: "DP-2 (2560×1440)" });
    expect(monitorSelect().value).toBe("auto");
    expect(props.onToastMonitorChange).not.toHaveBeenCalled();
  });

  it("keeps only Auto and warns when the monitors cannot be listed", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.reply = () => Promise.reject(new Error("no monitors"));
    renderTab();
    await act(async () => {});
    expect([...monitorSelect().options].map((o) => o.value)).toEqual(["auto"]);
    expect(warn.mock.calls.map((c) => c.map(String).join(" "))).toContain(
      "[settings] list_monitors failed: Error: no monitors",
    );
    warn.mockRestore();
  });

  it("asks again after switching sections", async () => {
    renderTab();
    section("Behavior");
    section("Placement");
    await act(async () => {});
    expect(shell.calls).toEqual(["list_monitors", "list_monitors"]);
  });

  it.each([
    ["600", 500],
    ["-250", -200],
    ["", 0],
    ["abc", 0],
    ["12.9", 12],
    ["40", 40],
  ])("clearance %j is stored as %d", (typed, stored) => {
    const { props } = renderTab({ toastBottomOffset: 7 });
    const input = numberIn(card("Extra bottom clearance"), "Extra bottom clearance");
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.blur(input);
    expect(input.value).toBe(String(stored));
    expect(props.onToastBottomOffsetChange).toHaveBeenCalledWith(stored);
  });

  it("sends no clearance when the clamped value is the stored one, and commits on Enter", () => {
    const { props } = renderTab({ toastBottomOffset: 500 });
    const input = numberIn(card("Extra bottom clearance"), "Extra bottom clearance");
    fireEvent.change(input, { target: { value: "900" } });
    fireEvent.blur(input);
    expect(input.value).toBe("500");
    expect(props.onToastBottomOffsetChange).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: "20" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(props.onToastBottomOffsetChange).toHaveBeenCalledWith(20);
  });

  it.each([
    ["up three, down one", ["1", "2", "3", "2"], [[1], [2], [3], [2]]],
    ["up and back to the stored value", ["1", "0"], [[1], [0]]],
  ])("clearance stepped %s faster than it is stored: each step goes, none is thrown back", async (_, steps, sent) => {
    const landing: (() => void)[] = [];
    const { props, rerenderWith } = renderTab({
      onToastBottomOffsetChange: vi.fn(() => new Promise<void>((resolve) => landing.push(resolve))),
    });
    const input = numberIn(card("Extra bottom clearance"), "Extra bottom clearance");
    for (const step of steps) {
      fireEvent.keyDown(input, { key: "ArrowUp" });
      fireEvent.change(input, { target: { value: step } });
      expect(input.disabled).toBe(false);
    }
    expect(vi.mocked(props.onToastBottomOffsetChange).mock.calls).toEqual(sent);
    const last = steps.at(-1)!;
    // The first store lands while the others still run: the field keeps the newest step.
    rerenderWith({ toastBottomOffset: 1 });
    await act(async () => landing[0]());
    expect(input.value).toBe(last);
    rerenderWith({ toastBottomOffset: Number(last) });
    await act(async () => landing.forEach((land) => land()));
    expect(input.value).toBe(last);
  });

  it("readClearance reads the leading whole number", () => {
    expect(["7px", " 3", "1e3", "+8"].map(readClearance)).toEqual([7, 3, 1, 8]);
  });
});

describe("PopupTab behavior", () => {
  it.each([
    ["0", [[1]]],
    ["9", [[8]]],
    ["", []],
    ["3", []],
  ])("Max stacked toasts %j sends %j", (typed, calls) => {
    const { props } = renderTab();
    section("Behavior");
    const input = numberIn(card("Behavior"), "Max stacked toasts");
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.blur(input);
    expect(vi.mocked(props.onMaxStackChange).mock.calls).toEqual(calls);
    if (typed === "") expect(input.value).toBe("3");
  });

  // The owner rounds what it is sent, as the controller does, and passes the stored value back.
  function StoredBehavior({ sent }: { sent: unknown[][] }) {
    const [maxStack, setMaxStack] = useState(3);
    const [seconds, setSeconds] = useState(6);
    const settle = () => new Promise((resolve) => setTimeout(resolve, 5));
    return (
      <PopupTab
        useNativeNotifications={false}
        toastPlacement="bottom-right"
        onToastPlacementChange={() => Promise.resolve()}
        toastMonitor="auto"
        onToastMonitorChange={() => Promise.resolve()}
        toastBottomOffset={0}
        onToastBottomOffsetChange={() => Promise.resolve()}
        style={{}}
        onChange={() => Promise.resolve()}
        onReset={() => Promise.resolve()}
        maxStack={maxStack}
        onMaxStackChange={async (n) => {
          sent.push([n]);
          await settle();
          setMaxStack(clampMaxStack(n));
        }}
        overflowMode="displace"
        onOverflowModeChange={() => Promise.resolve()}
        dismissMode="priority"
        dismissSeconds={seconds}
        onDismissChange={async (change) => {
          sent.push([change]);
          await settle();
          if (change.seconds !== undefined) setSeconds(clampDismissSeconds(change.seconds));
        }}
      />
    );
  }

  it.each([
    ["Max stacked toasts", "3.4", [[3.4]], "3"],
    ["Max stacked toasts", "2.6", [[2.6]], "3"],
    ["Max stacked toasts", "4.6", [[4.6]], "5"],
    ["Max stacked toasts", "", [], "3"],
    ["Dismiss after", "6.4", [[{ seconds: 6 }]], "6"],
    ["Dismiss after", "", [], "6"],
  ])("%s typed %j sends %j and then shows the stored %s", async (row, typed, calls, shown) => {
    const sent: unknown[][] = [];
    render(<StoredBehavior sent={sent} />);
    section("Behavior");
    const input = numberIn(card("Behavior"), row);
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.blur(input);
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect([sent, input.value]).toEqual([calls, shown]);
  });

  it("text typed while a store runs is not overwritten when it settles", async () => {
    render(<StoredBehavior sent={[]} />);
    section("Behavior");
    const input = numberIn(card("Behavior"), "Max stacked toasts");
    fireEvent.change(input, { target: { value: "3.4" } });
    fireEvent.blur(input);
    fireEvent.change(input, { target: { value: "7" } });
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(input.value).toBe("7");
  });

  // The other half of the dismiss timing is the stored one when the change is stored.
  it("sends the overflow mode, and the dismiss mode without the seconds", () => {
    const { props } = renderTab({ dismissSeconds: 15 });
    section("Behavior");
    fireEvent.click(screen.getByRole("radio", { name: "Queue (new toast waits until a slot opens)" }));
    expect(props.onOverflowModeChange).toHaveBeenCalledWith("queue");
    fireEvent.click(screen.getByRole("radio", { name: "Same duration for every popup" }));
    expect(vi.mocked(props.onDismissChange).mock.calls).toEqual([[{ mode: "custom" }]]);
    expect((screen.getByRole("radio", { name: "Priority based (4s, 6s, 8s, 12s)" }) as HTMLInputElement).checked).toBe(
      true,
    );
  });

  it("Dismiss after sends the seconds without the mode, clamped and rounded", () => {
    const { props } = renderTab({ dismissMode: "priority" });
    section("Behavior");
    const input = numberIn(card("Behavior"), "Dismiss after");
    for (const [typed, sent] of [
      ["90", 60],
      ["2.4", 2],
      ["10.5", 11],
    ] as const) {
      fireEvent.change(input, { target: { value: typed } });
      fireEvent.blur(input);
      expect(props.onDismissChange).toHaveBeenLastCalledWith({ seconds: sent });
    }
  });

  it("the slider of Max stacked toasts stores by keyboard at once and by drag on release", async () => {
    const { props } = renderTab();
    section("Behavior");
    const slider = within(card("Behavior")).getByRole("slider", { name: "Max stacked toasts" });
    fireEvent.change(slider, { target: { value: "4" } });
    expect(props.onMaxStackChange).toHaveBeenLastCalledWith(4);
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: "6" } });
    fireEvent.change(slider, { target: { value: "7" } });
    await act(async () => fireEvent.pointerUp(window));
    expect(vi.mocked(props.onMaxStackChange).mock.calls).toEqual([[4], [7]]);
  });
});

describe("PopupTab appearance", () => {
  const preview = () => screen.getByTestId("toast-preview");

  it("has a row per style field in table order, with the field's label and default", () => {
    renderTab();
    section("Appearance");
    const groups = ["Card", "Typography", "Icon & badge"];
    const labels = groups.flatMap((g) =>
      within(card(g))
        .getAllByText((_, el) => el?.tagName === "LABEL")
        .map((l) => l.textContent),
    );
    expect(labels).toEqual(toastStyleFields.map((f) => f.label));
    expect(labels).toContain("Shadow blur");
    expect(within(card("Card")).getByRole("button", { name: "Default: 24px" })).toBeTruthy();
    expect(within(card("Card")).getByRole("button", { name: "Default: 0.32" })).toBeTruthy();
    expect(within(card("Typography")).getByRole("button", { name: "Default: on" })).toBeTruthy();
  });

  // The stored keys are kept where the change is stored, over the record as it is then.
  it("each style change sends its own key alone, clamped", () => {
    const { props } = renderTab({ style: { cardGap: 3 } });
    section("Appearance");
    const radius = numberIn(card("Card"), "Border radius");
    fireEvent.change(radius, { target: { value: "99" } });
    fireEvent.blur(radius);
    fireEvent.click(within(card("Typography")).getByRole("checkbox", { name: "App-name uppercase" }));
    expect(vi.mocked(props.onChange).mock.calls).toEqual([[{ cardRadius: 24 }], [{ appNameUppercase: false }]]);
  });

  it("a style slider drag changes the field continuously and stores once on release", async () => {
    const { props } = renderTab();
    section("Appearance");
    const slider = within(card("Card")).getByRole("slider", { name: "Shadow alpha" });
    const field = numberIn(card("Card"), "Shadow alpha");
    fireEvent.pointerDown(slider);
    for (const v of ["0.4", "0.5", "0.56"]) {
      fireEvent.change(slider, { target: { value: v } });
      expect(field.value).toBe(v);
    }
    expect(props.onChange).not.toHaveBeenCalled();
    await act(async () => fireEvent.pointerUp(window));
    expect(vi.mocked(props.onChange).mock.calls).toEqual([[{ cardShadowAlpha: 0.56 }]]);
  });

  it("shows an out-of-range stored value inside its range", () => {
    renderTab({ style: { cardHeight: 100000 } });
    section("Appearance");
    expect(numberIn(card("Card"), "Per-card height envelope").value).toBe("280");
  });

  it("the preview takes the style at once, and the defaults after a reset", () => {
    const { props, rerenderWith } = renderTab({ style: { cardRadius: 12, appNameUppercase: false } });
    section("Appearance");
    expect(preview().style.getPropertyValue("--toast-card-radius")).toBe("12px");
    expect(preview().style.getPropertyValue("--toast-appname-transform")).toBe("none");
    expect(within(preview()).getByText("Reelhouse | Recently Added Movie")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reset to defaults" }));
    expect(props.onReset).toHaveBeenCalledOnce();
    rerenderWith({ style: {} });
    expect(preview().style.getPropertyValue("--toast-card-radius")).toBe("0px");
    expect(preview().style.getPropertyValue("--toast-appname-transform")).toBe("uppercase");
    expect(numberIn(card("Card"), "Border radius").value).toBe("0");
    expect(within(preview()).queryByRole("progressbar")).toBeNull();
  });
});

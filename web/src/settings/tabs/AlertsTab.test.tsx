// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NotificationPermission } from "../../notify/dispatch";
import { muteForeverExpiry } from "../../notify/pause";

const permission = vi.hoisted(() => ({
  check: vi.fn<() => Promise<NotificationPermission>>(),
  request: vi.fn<() => Promise<NotificationPermission>>(),
}));
vi.mock("../../notify/dispatch", () => ({
  checkNotificationPermission: permission.check,
  requestNotificationPermission: permission.request,
}));
const play = vi.hoisted(() => vi.fn<(stored: unknown, priority: number) => Promise<void>>());
vi.mock("../../notify/sounds", async (original) => ({
  ...(await original<typeof import("../../notify/sounds")>()),
  playNotificationSound: play,
}));

import { AlertsTab, type AlertsTabProps } from "./AlertsTab";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
beforeEach(() => {
  permission.check.mockReset().mockResolvedValue("default");
  permission.request.mockReset().mockResolvedValue("granted");
  play.mockReset().mockResolvedValue();
});

function renderTab(props: Partial<AlertsTabProps> = {}) {
  const all: AlertsTabProps = {
    useNativeNotifications: false,
    onUseNativeNotificationsChange: vi.fn(() => Promise.resolve()),
    notificationSound: undefined,
    onNotificationSoundChange: vi.fn(() => Promise.resolve()),
    quietHours: undefined,
    onQuietHoursChange: vi.fn(() => Promise.resolve()),
    appMutes: undefined,
    applications: [],
    onUnmuteApp: vi.fn(() => Promise.resolve()),
    ...props,
  };
  const view = render(<AlertsTab {...all} />);
  return {
    ...view,
    props: all,
    rerenderWith: (more: Partial<AlertsTabProps>) => view.rerender(<AlertsTab {...all} {...more} />),
  };
}

const headings = () => screen.getAllByRole("heading").map((h) => h.textContent);
const card = (name: string) => screen.getByRole("region", { name });
const app = (id: number, name: string) => ({ id, name, description: "", internal: false, image: "" });

describe("AlertsTab cards", () => {
  it("shows the permission card and the native line only while native notifications are on", async () => {
    const { rerenderWith } = renderTab();
    expect(headings()).toEqual(["Notification style", "Notification sound", "Quiet hours"]);
    expect(screen.queryByText(/OS native path uses/)).toBeNull();
    rerenderWith({ useNativeNotifications: true });
    expect(headings()).toEqual(["Notification style", "Notification sound", "Quiet hours", "Native notifications"]);
    expect(screen.getByText(/OS native path uses Linux notify-osd/)).toBeTruthy();
    await act(async () => {});
    rerenderWith({ useNativeNotifications: false });
    expect(headings()).not.toContain("Native notifications");
    expect(screen.queryByText(/OS native path uses/)).toBeNull();
  });

  it("the style box sends its state and is held while the store runs", async () => {
    let finish = () => {};
    const onUseNativeNotificationsChange = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    renderTab({ onUseNativeNotificationsChange });
    const box = screen.getByRole("checkbox", { name: "Use OS native notifications instead of Nimbrel's custom popup" });
    fireEvent.click(box);
    expect(onUseNativeNotificationsChange.mock.calls).toEqual([[true]]);
    expect((box as HTMLInputElement).disabled).toBe(true);
    await act(async () => finish());
    expect((box as HTMLInputElement).disabled).toBe(false);
  });
});

describe("AlertsTab sound", () => {
  const volume = () => within(card("Notification sound")).getByRole("slider") as HTMLInputElement;

  it("shows the defaults with nothing stored, and the options in their order", () => {
    renderTab();
    const sound = card("Notification sound");
    expect(
      (within(sound).getByRole("checkbox", { name: "Enable notification sound" }) as HTMLInputElement).checked,
    ).toBe(false);
    expect(within(sound).getByText("Volume: 45%")).toBeTruthy();
    const options = (name: string) =>
      [...(within(sound).getByRole("combobox", { name }) as HTMLSelectElement).options].map((o) => [o.value, o.text]);
    expect(options("Sound")).toEqual([
      ["soft", "Soft"],
      ["chime", "Chime"],
      ["alert", "Alert"],
    ]);
    expect(options("Play for")).toEqual([
      ["all", "All priorities"],
      ["high-and-critical", "High and critical"],
      ["critical-only", "Critical only"],
    ]);
  });

  it.each([
    [
      "Enable notification sound",
      (s: HTMLElement) => fireEvent.click(within(s).getByRole("checkbox")),
      { enabled: true },
    ],
    [
      "Sound",
      (s: HTMLElement) =>
        fireEvent.change(within(s).getByRole("combobox", { name: "Sound" }), { target: { value: "alert" } }),
      { preset: "alert" },
    ],
    [
      "Play for",
      (s: HTMLElement) =>
        fireEvent.change(within(s).getByRole("combobox", { name: "Play for" }), { target: { value: "critical-only" } }),
      { mode: "critical-only" },
    ],
    [
      "Reset sound defaults",
      (s: HTMLElement) => fireEvent.click(within(s).getByRole("button", { name: "Reset sound defaults" })),
      { enabled: false, volume: 45, mode: "all", preset: "chime" },
    ],
  ])("%s sends only what it changes", (_, act, change) => {
    // The rest is taken from the record as stored when the change is: a tray toggle may be on its way.
    const stored = { enabled: false, volume: 70, mode: "high-and-critical", preset: "soft" } as const;
    const { props } = renderTab({ notificationSound: stored });
    act(card("Notification sound"));
    expect(vi.mocked(props.onNotificationSoundChange).mock.calls).toEqual([[change]]);
  });

  it("the volume stores once per drag, on release, and stays usable while that store runs", async () => {
    let finish = () => {};
    const onNotificationSoundChange = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    renderTab({ onNotificationSoundChange });
    const sound = card("Notification sound");
    fireEvent.pointerDown(volume());
    for (const v of ["50", "60", "72"]) {
      fireEvent.change(volume(), { target: { value: v } });
      expect(volume().disabled).toBe(false);
    }
    expect(within(sound).getByText("Volume: 72%")).toBeTruthy();
    expect(onNotificationSoundChange).not.toHaveBeenCalled();
    fireEvent.pointerUp(window);
    expect(onNotificationSoundChange.mock.calls).toEqual([[{ volume: 72 }]]);
    // The store runs: the other controls wait, the slider takes the next key press.
    expect((within(sound).getByRole("checkbox") as HTMLInputElement).disabled).toBe(true);
    expect(volume().disabled).toBe(false);
    fireEvent.change(volume(), { target: { value: "73" } });
    expect(onNotificationSoundChange).toHaveBeenLastCalledWith({ volume: 73 });
    await act(async () => finish());
  });

  it("each keyboard step of the volume is stored", () => {
    const { props } = renderTab({ notificationSound: { enabled: true, volume: 45, mode: "all", preset: "chime" } });
    fireEvent.change(volume(), { target: { value: "46" } });
    fireEvent.change(volume(), { target: { value: "47" } });
    expect(vi.mocked(props.onNotificationSoundChange).mock.calls.map((c) => c[0].volume)).toEqual([46, 47]);
  });

  it("Test sound plays the shown sound forced on at priority 10, and waits for it", async () => {
    let started = () => {};
    play.mockImplementation(() => new Promise<void>((resolve) => (started = resolve)));
    const { props } = renderTab({
      notificationSound: { enabled: false, volume: 0, mode: "critical-only", preset: "soft" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Test sound" }));
    expect(play.mock.calls).toEqual([[{ enabled: true, volume: 0, mode: "critical-only", preset: "soft" }, 10]]);
    const busy = screen.getByRole("button", { name: "Playing…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () => started());
    expect(screen.getByRole("button", { name: "Test sound" })).toBeTruthy();
    expect(props.onNotificationSoundChange).not.toHaveBeenCalled();
  });
});

describe("AlertsTab quiet hours", () => {
  const box = () => within(card("Quiet hours")).getByRole("checkbox", { name: "Enabled" }) as HTMLInputElement;
  const start = () => within(card("Quiet hours")).getByLabelText("Start") as HTMLInputElement;

  it("starts unticked from 22:00 to 08:00 when none are stored, and stores nothing until a change", () => {
    const { props } = renderTab();
    expect([
      box().checked,
      start().value,
      (within(card("Quiet hours")).getByLabelText("End") as HTMLInputElement).value,
    ]).toEqual([false, "22:00", "08:00"]);
    expect(props.onQuietHoursChange).not.toHaveBeenCalled();
    fireEvent.click(box());
    expect(props.onQuietHoursChange).toHaveBeenCalledWith({ enabled: true, start: "22:00", end: "08:00" });
  });

  it("a time field stores the whole record when it loses focus, even an emptied one", () => {
    const { props } = renderTab({ quietHours: { enabled: true, start: "21:00", end: "07:00" } });
    fireEvent.change(start(), { target: { value: "" } });
    expect(props.onQuietHoursChange).not.toHaveBeenCalled();
    fireEvent.blur(start());
    expect(props.onQuietHoursChange).toHaveBeenCalledWith({ enabled: true, start: "", end: "07:00" });
  });

  it("End stays usable while Start is being stored, and its edit goes with Start's", () => {
    const { props } = renderTab({
      quietHours: { enabled: true, start: "21:00", end: "07:00" },
      onQuietHoursChange: vi.fn(() => new Promise<void>(() => {})),
    });
    const end = within(card("Quiet hours")).getByLabelText("End") as HTMLInputElement;
    fireEvent.change(start(), { target: { value: "21:30" } });
    fireEvent.blur(start());
    expect([start().disabled, end.disabled]).toEqual([false, false]);
    fireEvent.change(end, { target: { value: "06:45" } });
    fireEvent.blur(end);
    expect(vi.mocked(props.onQuietHoursChange).mock.calls).toEqual([
      [{ enabled: true, start: "21:30", end: "07:00" }],
      [{ enabled: true, start: "21:30", end: "06:45" }],
    ]);
  });

  it("keeps its own values when the stored quiet hours change under it", () => {
    const { rerenderWith } = renderTab({ quietHours: { enabled: true, start: "21:00", end: "07:00" } });
    rerenderWith({ quietHours: { enabled: false, start: "01:00", end: "02:00" } });
    expect([box().checked, start().value]).toEqual([true, "21:00"]);
  });

  it.each([
    ["inside the window", "23:30", { enabled: true, start: "22:00", end: "08:00" }, true],
    ["outside the window", "12:00", { enabled: true, start: "22:00", end: "08:00" }, false],
    ["while switched off", "23:30", { enabled: false, start: "22:00", end: "08:00" }, false],
    ["with equal start and end", "23:30", { enabled: true, start: "22:00", end: "22:00" }, false],
  ])("status line %s", (_, at, quietHours, shown) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(`2026-03-10T${at}:00`));
    renderTab({ quietHours });
    const line = within(card("Quiet hours")).queryByText(/^Currently active until /);
    expect(line !== null).toBe(shown);
    if (line) {
      const end = new Date("2026-03-11T08:00:00").toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
      expect(line.textContent).toBe(`Currently active until ${end}.`);
    }
  });
});

describe("AlertsTab muted apps", () => {
  it("lists the running mutes soonest first, forever last, and lifts one by id", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const now = new Date("2026-03-10T12:00:00").getTime();
    vi.setSystemTime(now);
    const { props } = renderTab({
      appMutes: { "3": muteForeverExpiry, "7": now + 7_200_000, "9": now + 3_600_000, "4": now - 1000 },
      applications: [app(3, "Backups"), app(7, "Sonarr")],
    });
    const rows = within(card("Muted apps")).getAllByRole("listitem");
    const format = (t: number) =>
      new Date(t).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
    expect(rows.map((r) => r.textContent?.replace("Unmute", ""))).toEqual([
      `app #9Muted until ${format(now + 3_600_000)}`,
      `SonarrMuted until ${format(now + 7_200_000)}`,
      "BackupsMuted forever",
    ]);
    fireEvent.click(within(rows[1]).getByRole("button", { name: "Unmute" }));
    expect(props.onUnmuteApp).toHaveBeenCalledWith(7);
  });

  it.each([
    ["no mutes", undefined],
    ["only expired mutes", { "5": 1000 }],
  ])("has no muted apps card with %s", (_, appMutes) => {
    renderTab({ appMutes });
    expect(headings()).not.toContain("Muted apps");
  });

  it("moves the focus to the row taking the place of one unmuted", () => {
    const later = Date.now() + 60_000;
    const { rerenderWith } = renderTab({ appMutes: { "1": later, "2": later + 1, "3": later + 2 } });
    const unmute = () => within(card("Muted apps")).getAllByRole("button", { name: "Unmute" });
    unmute()[1].focus();
    fireEvent.click(unmute()[1]);
    rerenderWith({ appMutes: { "1": later, "3": later + 2 } });
    expect(document.activeElement).toBe(unmute()[1]);
    // The last one: the focus goes to the row before it.
    fireEvent.click(unmute()[1]);
    rerenderWith({ appMutes: { "1": later } });
    expect(document.activeElement).toBe(unmute()[0]);
  });

  it("drops the row when the updated mutes come back", () => {
    const later = Date.now() + 60_000;
    const { rerenderWith } = renderTab({ appMutes: { "1": later, "2": later } });
    rerenderWith({ appMutes: { "2": later } });
    expect(within(card("Muted apps")).getAllByRole("listitem")).toHaveLength(1);
    rerenderWith({ appMutes: {} });
    expect(headings()).not.toContain("Muted apps");
  });
});

describe("AlertsTab permission", () => {
  it.each([
    ["granted", "Granted — toasts will appear when the window is hidden or minimized.", "text-zq-success"],
    [
      "denied",
      "Denied. Re-enable notifications for Nimbrel in your OS settings, then reopen this panel. In-app notification cards will keep working.",
      "text-zq-danger",
    ],
  ] as const)("shows %s as asked when the card appears", async (state, text, colour) => {
    permission.check.mockResolvedValue(state);
    renderTab({ useNativeNotifications: true });
    expect(within(card("Native notifications")).getByText("Checking notification permission…")).toBeTruthy();
    const line = await within(card("Native notifications")).findByText(text);
    expect(line.className).toContain(colour);
    expect(screen.queryByRole("button", { name: "Request permission" })).toBeNull();
  });

  it("asks for permission from the default state and shows the answer", async () => {
    let answer: (p: NotificationPermission) => void = () => {};
    permission.request.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    renderTab({ useNativeNotifications: true });
    fireEvent.click(await screen.findByRole("button", { name: "Request permission" }));
    expect((screen.getByRole("button", { name: "Requesting…" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer("denied"));
    expect(screen.getByText(/^Denied\. Re-enable notifications/)).toBeTruthy();
  });
});

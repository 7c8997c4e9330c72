// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useMemo, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings, SettingsChange, SettingsStore } from "../persistence";
import { createSettingsStore } from "../persistence/settings";
import { exportSettingsBackup } from "../settings/backup";
import { SettingsView } from "../settings/SettingsWindow";
import { backupTexts } from "../settings/tabs/DataTab";
import { maskToken } from "../settings/tabs/ConnectionTab";
import { settingsViewProps } from "../settings/testProps";
import { createSettingsChanges, settingsViewValues } from "./settingsChanges";
import { useSettingsMount } from "./settingsMount";

const TOKEN = "CzyxwvutsrqpONM";
const HOME = "https://push.example.lan";

beforeEach(() => vi.spyOn(window, "confirm").mockReturnValue(true));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// The settings record in memory, written as the store writes it.
function memoryStore(start: Settings) {
  let record = start;
  const writes: Settings[] = [];
  return {
    writes,
    async updateSettings(change: SettingsChange | ((current: Settings) => SettingsChange)) {
      record = { ...record, ...(typeof change === "function" ? change(record) : change) };
      writes.push(record);
      return record;
    },
  };
}

// The settings window mounted as the main window's controller mounts it, over the real changes.
function Controller({ store, start }: { store: Pick<SettingsStore, "updateSettings">; start: Settings }) {
  const [settings, setSettings] = useState(start);
  const [mount, showImported] = useSettingsMount(true);
  const changes = useMemo(
    () =>
      createSettingsChanges({
        store,
        invoke: async () => undefined,
        emit: async () => undefined,
        onStored: setSettings,
        getSettings: () => start,
        setPauseClock: () => undefined,
        closeSettings: () => undefined,
        connect: async () => undefined,
        closeStream: () => undefined,
        askForToken: showImported,
      }),
    [store, start, showImported],
  );
  return (
    <SettingsView
      {...settingsViewProps()}
      key={mount.key}
      initial={mount.initial ?? settings}
      startTab={mount.startTab}
      notice={mount.notice}
      {...settingsViewValues(settings)}
      {...changes}
    />
  );
}

const frameTab = (name: string) =>
  within(screen.getByRole("tablist", { name: "Settings sections" })).getByRole("tab", { name });
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const notice = () => screen.queryAllByRole("status").find((line) => line.closest("form") !== null)?.textContent ?? null;

describe("a backup import seen from the connection tab", () => {
  const backup = exportSettingsBackup({
    gotifyUrl: HOME,
    clientToken: "",
    notificationsPaused: false,
    themePreference: "dark",
  });

  it.each([
    ["no token before", { gotifyUrl: "", clientToken: "" }, "Connection", HOME, "", backupTexts.imported],
    ["the same server", { gotifyUrl: `${HOME}/`, clientToken: TOKEN }, "Data", `${HOME}/`, maskToken(TOKEN), null],
    [
      "another server",
      { gotifyUrl: "https://other.example", clientToken: TOKEN },
      "Connection",
      HOME,
      "",
      backupTexts.importedCleared,
    ],
  ])("with %s", async (_, before, shownTab, url, token, said) => {
    const start: Settings = { notificationsPaused: false, ...before };
    render(<Controller store={memoryStore(start)} start={start} />);
    fireEvent.click(frameTab("Data"));
    const file = new File([backup], "backup.json", { type: "application/json" });
    await act(async () => fireEvent.change(screen.getByTestId("backup-file"), { target: { files: [file] } }));

    expect(frameTab(shownTab).getAttribute("aria-selected")).toBe("true");
    if (shownTab !== "Connection") fireEvent.click(frameTab("Connection"));
    expect([field("Server URL").value, field("Client token").value, notice()]).toEqual([url, token, said]);
  });

  it("a new user's token saved after the import goes with the imported URL", async () => {
    const start: Settings = { gotifyUrl: "", clientToken: "", notificationsPaused: false };
    const store = memoryStore(start);
    render(<Controller store={store} start={start} />);
    fireEvent.click(frameTab("Data"));
    const file = new File([backup], "backup.json", { type: "application/json" });
    await act(async () => fireEvent.change(screen.getByTestId("backup-file"), { target: { files: [file] } }));
    fireEvent.change(field("Client token"), { target: { value: TOKEN } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(store.writes.at(-1)).toMatchObject({ gotifyUrl: HOME, clientToken: TOKEN, themePreference: "dark" });
  });
});

// The real settings store over a file and a secret store in memory; while held, no save finishes.
function fileStore(config: Record<string, unknown>) {
  const file = new Map<string, unknown>([["config", config]]);
  let token: string | null = TOKEN;
  let held: Promise<void> = Promise.resolve();
  const store = createSettingsStore({
    openStore: async () => ({
      get: async (key) => structuredClone(file.get(key)),
      set: async (key, value) => void file.set(key, structuredClone(value)),
      save: () => held,
    }),
    secrets: {
      get: async () => token,
      set: async (value) => void (token = value),
      delete: async () => void (token = null),
    },
  });
  return {
    store,
    config: () => file.get("config"),
    hold: () => {
      let release = () => {};
      held = new Promise((resolve) => (release = resolve));
      return release;
    },
  };
}

describe("quick edits through the settings window", () => {
  // The popup tab asks for the monitors, which no shell answers here.
  beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => undefined));
  const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 10)));

  type Case = [string, string, string | null, () => void, Record<string, unknown>];
  const cases: Case[] = [
    [
      "a style number, then a style switch",
      "Popup",
      "Appearance",
      () => {
        const radius = screen.getByRole("spinbutton", { name: "Border radius" });
        fireEvent.change(radius, { target: { value: "20" } });
        fireEvent.blur(radius);
        fireEvent.click(screen.getByRole("checkbox", { name: "App-name uppercase" }));
      },
      { toastStyle: { cardGap: 7, cardRadius: 20, appNameUppercase: false } },
    ],
    [
      "the dismiss seconds, then the dismiss mode",
      "Popup",
      "Behavior",
      () => {
        const seconds = screen.getByRole("spinbutton", { name: "Dismiss after" });
        fireEvent.change(seconds, { target: { value: "30" } });
        fireEvent.blur(seconds);
        fireEvent.click(screen.getByRole("radio", { name: "Same duration for every popup" }));
      },
      { toastDismissMode: "custom", toastDismissSeconds: 30 },
    ],
    [
      "the sound switched on, then a volume step",
      "Alerts",
      null,
      () => {
        fireEvent.click(screen.getByRole("checkbox", { name: "Enable notification sound" }));
        fireEvent.change(screen.getByRole("slider", { name: /^Volume/ }), { target: { value: "70" } });
      },
      { notificationSound: { enabled: true, volume: 70, mode: "all", preset: "chime" } },
    ],
  ];
  // The second edit comes while the first is still being written, before the window shows it.
  it.each(cases)("%s: both are stored", async (_, tab, section, edit, expected) => {
    const file = fileStore({ gotifyUrl: HOME, notificationsPaused: false, toastStyle: { cardGap: 7 } });
    render(<Controller store={file.store} start={await file.store.loadSettings()} />);
    fireEvent.click(frameTab(tab));
    if (section)
      fireEvent.click(
        within(screen.getByRole("tablist", { name: "Popup settings sections" })).getByRole("tab", { name: section }),
      );
    await settle();
    const release = file.hold();
    edit();
    release();
    await settle();
    expect(file.config()).toMatchObject(expected);
  });
});

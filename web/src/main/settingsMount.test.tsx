// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useMemo, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings, SettingsChange } from "../persistence";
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
function Controller({ store, start }: { store: ReturnType<typeof memoryStore>; start: Settings }) {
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

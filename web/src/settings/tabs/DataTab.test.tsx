// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GotifyMessage } from "../../gotify/model";
import type { LocalState } from "../../persistence";
import { backupErrorTexts, maxBackupBytes, parseSettingsBackup } from "../backup";
import { AppearanceTab } from "./AppearanceTab";
import { backupFileName, backupTexts, DataTab, type DataTabProps } from "./DataTab";

const app = (id: number, name: string) => ({ id, name, description: "", internal: false, image: "" });
const message = (id: number, appid: number, date: string): GotifyMessage => ({ id, appid, message: `m${id}`, date });
const marks = (dismissed: number[] = []): LocalState => ({
  pinnedIds: new Set(),
  dismissedIds: new Set(dismissed),
  readIds: new Set(),
});

const day = 86_400_000;
const ago = (days: number) => new Date(Date.now() - days * day).toISOString();

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function renderTab(props: Partial<DataTabProps> = {}) {
  const all: DataTabProps = {
    pinnedCount: 0,
    dismissedCount: 0,
    readCount: 0,
    messages: [],
    applications: [],
    localState: marks(),
    onDeleteMany: vi.fn(),
    onResetLocalState: vi.fn(() => Promise.resolve()),
    onExportSettingsBackup: vi.fn(() => '{"format":"Nimbrel-settings-backup"}\n'),
    onImportSettingsBackup: vi.fn(() => Promise.resolve()),
    ...props,
  };
  const view = render(<DataTab {...all} />);
  return {
    ...view,
    props: all,
    rerenderWith: (more: Partial<DataTabProps>) => view.rerender(<DataTab {...all} {...more} />),
  };
}

const card = (name: string) => screen.getByRole("region", { name });
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("AppearanceTab", () => {
  it("marks the stored theme and sends each click, the chosen one again included", () => {
    const onChange = vi.fn(() => Promise.resolve());
    render(<AppearanceTab themePreference="dark" onChange={onChange} />);
    const choices = screen.getAllByRole("button");
    expect(choices.map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([
      ["LightVavodu palette — teal-tinted light surfaces.", "false"],
      ["DarkVaro palette — slate-teal dark surfaces.", "true"],
      ["SystemFollow your OS appearance setting (live updates).", "false"],
    ]);
    fireEvent.click(choices[1]);
    fireEvent.click(choices[2]);
    expect(onChange.mock.calls).toEqual([["dark"], ["system"]]);
  });
});

describe("DataTab backup", () => {
  let created: Blob[];
  let revoked: string[];
  let downloads: { href: string; name: string }[];
  beforeEach(() => {
    created = [];
    revoked = [];
    downloads = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      created.push(blob);
      return `blob:nimbrel/${created.length}`;
    });
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      downloads.push({ href: this.href, name: this.download });
    });
  });

  it("says what an import does with the token", () => {
    renderTab();
    expect(within(card("Settings backup")).getByText(backupTexts.description)).toBeTruthy();
    expect(backupTexts.description).not.toMatch(/imports keep the current token/);
    expect(backupTexts.confirmImport).toMatch(/only if the backup names the same server/);
  });

  it("exports the backup text as a dated JSON download and releases the URL afterwards", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "Date"] });
    vi.setSystemTime(new Date("2026-04-02T09:30:00Z"));
    renderTab();
    await act(async () => fireEvent.click(button("Export settings backup")));
    expect(downloads).toEqual([{ href: "blob:nimbrel/1", name: "nimbrel-settings-backup-2026-04-02.json" }]);
    expect(created[0].type).toBe("application/json");
    expect(await created[0].text()).toBe('{"format":"Nimbrel-settings-backup"}\n');
    expect(screen.getByText("Settings backup exported. The Gotify client token was not included.").className).toContain(
      "text-zq-success",
    );
    // Not before the web view has had time to take the download.
    expect(revoked).toEqual([]);
    vi.runAllTimers();
    expect(revoked).toEqual(["blob:nimbrel/1"]);
  });

  it.each([
    ["just after local midnight ahead of UTC", "2026-04-03T00:10:00+02:00", "nimbrel-settings-backup-2026-04-02.json"],
    ["at the end of a UTC year", "2025-12-31T23:59:59Z", "nimbrel-settings-backup-2025-12-31.json"],
  ])("names the file by the UTC date %s", (_, at, name) => {
    expect(backupFileName(new Date(at))).toBe(name);
  });

  const choose = async (text: string) => {
    const input = screen.getByTestId("backup-file") as HTMLInputElement;
    const file = new File([text], "backup.json", { type: "application/json" });
    await act(async () => fireEvent.change(input, { target: { files: [file] } }));
    return input;
  };

  it("imports a chosen file after confirmation, twice in a row, and empties the chooser each time", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    const { props } = renderTab();
    expect((screen.getByTestId("backup-file") as HTMLInputElement).accept).toBe("application/json,.json");
    for (let round = 1; round <= 2; round++) {
      const input = await choose('{"a":1}');
      expect(input.value).toBe("");
    }
    expect(confirm.mock.calls).toEqual([[backupTexts.confirmImport], [backupTexts.confirmImport]]);
    expect(vi.mocked(props.onImportSettingsBackup).mock.calls).toEqual([['{"a":1}'], ['{"a":1}']]);
    expect(screen.getByRole("status").textContent).toBe(backupTexts.imported);
  });

  it.each([
    ["the same server", { tokenKept: true }, backupTexts.importedKept],
    ["another server", { tokenKept: false }, backupTexts.importedCleared],
  ])("an import of %s says what became of the token", async (_, answer, text) => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    renderTab({ onImportSettingsBackup: () => Promise.resolve(answer) });
    await choose("{}");
    expect(screen.getByRole("status").textContent).toBe(text);
  });

  it("declining the confirmation imports nothing and keeps the messages", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(false);
    const { props } = renderTab();
    await act(async () => fireEvent.click(button("Export settings backup")));
    await choose("{}");
    expect(props.onImportSettingsBackup).not.toHaveBeenCalled();
    expect(screen.getByRole("status").textContent).toBe(backupTexts.exported);
  });

  it.each([
    ["a text that is no JSON", "not json", "Backup file is not valid JSON."],
    ["a JSON array", "[]", "Backup file is not a settings backup."],
  ])("shows the reader's refusal of %s in the danger colour", async (_, text, shown) => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    renderTab({ onImportSettingsBackup: async (t) => void parseSettingsBackup(t) });
    await choose(text);
    const alert = screen.getByRole("alert");
    expect([alert.textContent, alert.className.includes("text-zq-danger")]).toEqual([shown, true]);
    expect(button("Import settings backup").disabled).toBe(false);
  });

  it("refuses a file over the backup limit without reading it, as the reader words it", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const onImportSettingsBackup = vi.fn(() => Promise.resolve());
    renderTab({ onImportSettingsBackup });
    const bytes = 4_000_000_000;
    const file = new File(["{}"], "huge.json", { type: "application/json" });
    Object.defineProperty(file, "size", { value: bytes });
    const read = vi.spyOn(file, "text");
    const input = screen.getByTestId("backup-file") as HTMLInputElement;
    await act(async () => fireEvent.change(input, { target: { files: [file] } }));
    expect(read).not.toHaveBeenCalled();
    expect(onImportSettingsBackup).not.toHaveBeenCalled();
    expect(() => parseSettingsBackup("x".repeat(maxBackupBytes + 1))).toThrow(
      backupErrorTexts.tooLarge(maxBackupBytes + 1),
    );
    expect([screen.getByRole("alert").textContent, input.value]).toEqual([backupErrorTexts.tooLarge(bytes), ""]);
    // A file at the limit goes on to the reader.
    await choose("x".repeat(maxBackupBytes));
    expect(onImportSettingsBackup).toHaveBeenCalledOnce();
  });

  it("a failure that is not an error object reads as a failed import; the button is held meanwhile", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    let refuse: (reason: unknown) => void = () => {};
    renderTab({ onImportSettingsBackup: () => new Promise((_, reject) => (refuse = reject)) });
    await choose("{}");
    expect(button("Importing…").disabled).toBe(true);
    await act(async () => refuse("nope"));
    expect(screen.getByRole("alert").textContent).toBe("Failed to import backup.");
  });
});

describe("DataTab local data", () => {
  it("is held with no marks, and a declined confirmation changes nothing", () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const { props, rerenderWith } = renderTab();
    expect(button("Reset local state").disabled).toBe(true);
    rerenderWith({ readCount: 4 });
    fireEvent.click(button("Reset local state"));
    expect(confirm).toHaveBeenCalledWith(
      "Clear all local state? This will remove 0 pinned, 0 dismissed, and 4 read markers. Your server URL and token are not affected.",
    );
    expect(props.onResetLocalState).not.toHaveBeenCalled();
  });

  it("names the counts it cleared while the description counts what is left", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    let done = () => {};
    const { rerenderWith } = renderTab({
      pinnedCount: 2,
      dismissedCount: 1,
      readCount: 40,
      onResetLocalState: () => new Promise<void>((resolve) => (done = resolve)),
    });
    fireEvent.click(button("Reset local state"));
    expect(button("Resetting…").disabled).toBe(true);
    rerenderWith({ pinnedCount: 0, dismissedCount: 0, readCount: 0 });
    await act(async () => done());
    expect(within(card("Local data")).getByText(/^Pinned, dismissed/).textContent).toBe(
      "Pinned, dismissed, and unread state is stored on this device only. Currently: 0 pinned, 0 dismissed, 0 read.",
    );
    expect(screen.getByText("Cleared 2 pinned, 1 dismissed, and 40 read markers.")).toBeTruthy();
  });

  it("a failed reset shows nothing and releases the button", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    renderTab({ readCount: 3, onResetLocalState: () => Promise.reject(new Error("disk")) });
    await act(async () => fireEvent.click(button("Reset local state")));
    expect(screen.queryByText(/^Cleared/)).toBeNull();
    expect(button("Reset local state").disabled).toBe(false);
  });
});

describe("DataTab server clean-ups", () => {
  const apps = [app(1, "Sonarr"), app(2, "backups"), app(3, "Radarr"), app(4, "Unused")];
  const daysBack: Record<number, number> = { 10: 1, 9: 40, 7: 100, 6: 8 };
  const loaded = [
    message(10, 1, ago(1)),
    message(9, 3, ago(40)),
    message(8, 1, "not a date"),
    message(7, 2, ago(100)),
    message(6, 99, ago(8)),
    message(5, 1, "2026-01-01T00:00:00.123456789Z"),
  ];
  // The same ages, against the clock the test has set.
  const ageOf = (m: GotifyMessage) => ago(daysBack[m.id]);

  it("deletes the loaded dismissed messages only, newest first", () => {
    const { props, rerenderWith } = renderTab({
      messages: loaded,
      applications: apps,
      localState: marks([1234, 5678]),
    });
    expect(button("Delete dismissed (0)").disabled).toBe(true);
    rerenderWith({ localState: marks([7, 1234, 10]) });
    fireEvent.click(button("Delete dismissed (2)"));
    expect(props.onDeleteMany).toHaveBeenCalledWith([10, 7]);
  });

  it("offers the applications of the loaded messages by name and deletes the chosen one's", () => {
    const { props } = renderTab({ messages: loaded, applications: apps });
    const select = within(card("By app")).getByRole("combobox", { name: "App" }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.text])).toEqual([
      ["", "Select app"],
      ["2", "backups"],
      ["3", "Radarr"],
      ["1", "Sonarr"],
    ]);
    expect(button("Delete app messages (0)").disabled).toBe(true);
    fireEvent.change(select, { target: { value: "1" } });
    fireEvent.click(button("Delete app messages (3)"));
    expect(props.onDeleteMany).toHaveBeenCalledWith([10, 8, 5]);
  });

  it.each([
    [7, [9, 7, 6, 5]],
    [30, [9, 7, 5]],
    [90, [7, 5]],
  ])("older than %d days counts only parsable dates past the cut", (days, ids) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    // Message 5 carries nine fraction digits, as Go writes them, 91 days back.
    vi.setSystemTime(new Date("2026-04-02T12:00:00Z"));
    const { props } = renderTab({
      messages: loaded.map((m) => (m.id === 5 ? m : { ...m, date: m.date === "not a date" ? m.date : ageOf(m) })),
      applications: apps,
    });
    const select = within(card("By age")).getByRole("combobox", { name: "Age" }) as HTMLSelectElement;
    expect(select.value).toBe("30");
    fireEvent.change(select, { target: { value: String(days) } });
    fireEvent.click(button(`Delete older messages (${ids.length})`));
    expect(props.onDeleteMany).toHaveBeenCalledWith(ids);
  });

  it("the counts fall as deleted messages leave the list", () => {
    const { rerenderWith } = renderTab({ messages: loaded, applications: apps, localState: marks([10, 7]) });
    expect(button("Delete dismissed (2)")).toBeTruthy();
    rerenderWith({ messages: loaded.filter((m) => m.id !== 7) });
    expect(button("Delete dismissed (1)")).toBeTruthy();
  });
});

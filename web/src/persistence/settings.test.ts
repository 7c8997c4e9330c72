import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { deferred } from "../shell/fakeNative";
import { FakeShellStores } from "./fakeShellStores";
import { createSettingsStore, isConfigured, readOnlySettingsText, type Settings } from "./settings";

const TOKEN = "gtfyc.ifkgJ4p7RB7TFXjVTcKgBQ9MBJFkDA34VbDtK7sPq70";
const FILE = "settings.json";

let fake: FakeShellStores;
let warn: MockInstance<typeof console.warn>;
let error: MockInstance<typeof console.error>;

function setUp(config?: unknown) {
  fake = new FakeShellStores(config === undefined ? {} : { [FILE]: { config } });
  return createSettingsStore();
}

beforeEach(() => {
  warn = vi.spyOn(console, "warn");
  error = vi.spyOn(console, "error");
});
afterEach(() => {
  // Whatever the test did, the token reached neither the file nor the console.
  for (const text of fake.saved.get(FILE) ?? []) expect(text).not.toContain(TOKEN);
  const storeWrites = fake.native.calls.filter((c) => c.cmd.startsWith("plugin:store|"));
  expect(JSON.stringify(storeWrites)).not.toContain(TOKEN);
  expect(JSON.stringify([...warn.mock.calls, ...error.mock.calls].map((args) => args.map(String)))).not.toContain(
    TOKEN,
  );
  warn.mockRestore();
  error.mockRestore();
  fake.uninstall();
});

describe("loading", () => {
  it("gives the three defaults on first start and writes nothing", async () => {
    const store = setUp();
    const settings = await store.loadSettings();
    expect(settings).toStrictEqual({ gotifyUrl: "", clientToken: "", notificationsPaused: false });
    expect(isConfigured(settings)).toBe(false);
    expect(fake.saved.size).toBe(0);
    // The defaults handed to the native side hold no token either.
    expect(fake.native.argsOf("plugin:store|load")).toEqual([
      { path: FILE, options: { autoSave: true, defaults: { config: { gotifyUrl: "", notificationsPaused: false } } } },
    ]);
  });

  it.each<[string, unknown, Partial<Settings>]>([
    ["a config that is not a record", "broken", {}],
    ["a config that is a list", [1, 2], {}],
    ["defaulted keys of the wrong type", { gotifyUrl: 5, notificationsPaused: "yes" }, {}],
    ["a config without notificationsPaused", { gotifyUrl: "https://g.example" }, { gotifyUrl: "https://g.example" }],
  ])("completes %s with the defaults", async (_, config, expected) => {
    const store = setUp(config);
    expect(await store.loadSettings()).toStrictEqual({
      gotifyUrl: "",
      clientToken: "",
      notificationsPaused: false,
      ...expected,
    });
  });

  it("reads the token from the secret store", async () => {
    const store = setUp({ gotifyUrl: "https://g.example" });
    fake.secrets.set("clientToken", TOKEN);
    const settings = await store.loadSettings();
    expect(settings.clientToken).toBe(TOKEN);
    expect(isConfigured(settings)).toBe(true);
    expect(fake.native.argsOf("plugin:secrets|get")).toEqual([{ key: "clientToken" }]);
  });

  it("asks the secret store while the file is still opening, and again after a failed read", async () => {
    const store = setUp({ gotifyUrl: "https://g.example" });
    fake.secrets.set("clientToken", TOKEN);
    const opening = deferred<void>();
    fake.before.set("plugin:store|load", () => opening.promise);
    let failures = 1;
    fake.before.set("plugin:secrets|get", () => {
      if (failures-- > 0) throw "secret service gone";
    });
    const first = store.loadSettings();
    await vi.waitFor(() => expect(fake.native.argsOf("plugin:secrets|get")).toHaveLength(1));
    expect(fake.native.argsOf("plugin:store|load")).toHaveLength(1);
    opening.resolve();
    // The early read failed while the file opened: the load reads once more.
    expect((await first).clientToken).toBe(TOKEN);
    // Known from then on: no read per load.
    await store.loadSettings();
    expect(fake.native.argsOf("plugin:secrets|get")).toHaveLength(2);
  });

  it("tries a failed opening again at the next call", async () => {
    const store = setUp();
    let failures = 1;
    fake.before.set("plugin:store|load", () => {
      if (failures-- > 0) throw "store unavailable";
    });
    await expect(store.loadSettings()).rejects.toBe("store unavailable");
    await expect(store.loadSettings()).resolves.toMatchObject({ gotifyUrl: "" });
    await store.updateSettings({ toastMaxStack: 4 });
    expect(fake.native.argsOf("plugin:store|load")).toHaveLength(2);
  });
});

describe("the token and the URL's credentials stay out of settings.json", () => {
  it("keeps a new token in the secret store, as typed, and hands it back", async () => {
    const store = setUp();
    const saved = await store.updateSettings({ gotifyUrl: "https://g.example", clientToken: ` ${TOKEN} ` });
    expect(saved).toMatchObject({ gotifyUrl: "https://g.example", clientToken: ` ${TOKEN} ` });
    expect(fake.secrets.get("clientToken")).toBe(` ${TOKEN} `);
    expect(fake.lastSaved(FILE)).toEqual({ config: { gotifyUrl: "https://g.example", notificationsPaused: false } });
    // A later page start sees it.
    const later = createSettingsStore();
    expect((await later.loadSettings()).clientToken).toBe(` ${TOKEN} `);
  });

  it("removes the secret when the token is cleared, and leaves it alone when unchanged", async () => {
    const store = setUp();
    fake.secrets.set("clientToken", TOKEN);
    await store.updateSettings({ toastMaxStack: 2 });
    expect(fake.commands().filter((c) => c.startsWith("plugin:secrets|"))).toEqual(["plugin:secrets|get"]);
    await store.updateSettings({ clientToken: "" });
    expect(fake.secrets.has("clientToken")).toBe(false);
  });

  it("moves a token still in the file to the secret store before rewriting the file", async () => {
    const store = setUp({ gotifyUrl: "https://g.example", clientToken: TOKEN, toastMaxStack: 5 });
    const settings = await store.loadSettings();
    expect(settings).toStrictEqual({
      gotifyUrl: "https://g.example",
      clientToken: TOKEN,
      notificationsPaused: false,
      toastMaxStack: 5,
    });
    expect(fake.secrets.get("clientToken")).toBe(TOKEN);
    const commands = fake.commands();
    expect(commands.indexOf("plugin:secrets|set")).toBeLessThan(commands.indexOf("plugin:store|set"));
    // Only the token leaves the file.
    expect(fake.lastSaved(FILE)).toEqual({ config: { gotifyUrl: "https://g.example", toastMaxStack: 5 } });
  });

  it("leaves the file as it was when the secret store refuses the token", async () => {
    const store = setUp({ gotifyUrl: "https://g.example", clientToken: TOKEN });
    fake.before.set("plugin:secrets|set", () => {
      throw "secret service unavailable";
    });
    await expect(store.loadSettings()).rejects.toBe("secret service unavailable");
    await expect(store.updateSettings({ toastMaxStack: 2 })).rejects.toBe("secret service unavailable");
    expect(fake.commands()).not.toContain("plugin:store|set");
    // The token is still where it was, to be moved at the next start.
    expect((fake.memory.get(FILE)!.config as Settings).clientToken).toBe(TOKEN);
  });

  it("drops an empty token left in the file without touching the secret store", async () => {
    const store = setUp({ gotifyUrl: "https://g.example", clientToken: "" });
    await store.loadSettings();
    expect(fake.commands()).not.toContain("plugin:secrets|set");
    expect(fake.lastSaved(FILE)!.config).not.toHaveProperty("clientToken");
  });

  it.each([
    ["https://user:pa55@g.example/base", "https://g.example/base"],
    ["https://user@g.example", "https://g.example/"],
    ["https://g.example/base", "https://g.example/base"],
    ["not a url", "not a url"],
    [`https://g.example/stream?token=${TOKEN}`, "https://g.example/stream"],
    [`https://g.example/base?x=1&token=${TOKEN}&y=2`, "https://g.example/base?x=1&y=2"],
    [`wss://u:p@g.example/stream?token=${TOKEN}#f`, "wss://g.example/stream#f"],
    [" https://g.example/?tokens=1 ", " https://g.example/?tokens=1 "],
  ])("stores %j as %j", async (url, stored) => {
    const store = setUp();
    expect((await store.updateSettings({ gotifyUrl: url })).gotifyUrl).toBe(stored);
    expect(fake.lastSaved(FILE)!.config.gotifyUrl).toBe(stored);
  });

  it.each([
    ["http://admin:admin@10.0.0.2:8080/", "http://10.0.0.2:8080/"],
    [`http://10.0.0.2:8080/?token=${TOKEN}`, "http://10.0.0.2:8080/"],
  ])("cleans a stored URL %j on load", async (url, clean) => {
    const store = setUp({ gotifyUrl: url });
    expect((await store.loadSettings()).gotifyUrl).toBe(clean);
    expect(fake.lastSaved(FILE)!.config.gotifyUrl).toBe(clean);
  });

  const OLD_TOKEN = "Ck1Z3y4rM.YtBKq";
  it.each([
    ["the file cannot be saved", "plugin:store|save", "disk full"],
    ["the file's value cannot be set", "plugin:store|set", "store gone"],
  ])("a new server and token land together or not at all: %s", async (_, failing, failure) => {
    const store = setUp({ gotifyUrl: "https://old.example" });
    fake.secrets.set("clientToken", OLD_TOKEN);
    await store.loadSettings();
    let failures = 1;
    fake.before.set(failing, () => {
      if (failures-- > 0) throw failure;
    });
    await expect(store.updateSettings({ gotifyUrl: "https://new.example", clientToken: TOKEN })).rejects.toBe(failure);
    expect(fake.secrets.get("clientToken")).toBe(OLD_TOKEN);
    // Nothing of the failed change is left in memory for a later save to write.
    expect(fake.memory.get(FILE)!.config).toMatchObject({ gotifyUrl: "https://old.example" });
    const later = await createSettingsStore().loadSettings();
    expect([later.gotifyUrl, later.clientToken]).toEqual(["https://old.example", OLD_TOKEN]);
  });

  it("a token the secret store refuses leaves the file as it was", async () => {
    const store = setUp({ gotifyUrl: "https://old.example" });
    fake.before.set("plugin:secrets|set", () => {
      throw "secret service unavailable";
    });
    await expect(store.updateSettings({ gotifyUrl: "https://new.example", clientToken: TOKEN })).rejects.toBe(
      "secret service unavailable",
    );
    expect(fake.commands()).not.toContain("plugin:store|set");
    expect(fake.memory.get(FILE)!.config).toMatchObject({ gotifyUrl: "https://old.example" });
  });
});

describe("changes", () => {
  it("keep unknown keys, and a key given without a value is removed", async () => {
    const store = setUp({ gotifyUrl: "", futureKey: { a: 1 }, notificationsSnoozedUntil: 1700000000000 });
    const saved = await store.updateSettings({ notificationsSnoozedUntil: undefined, themePreference: "dark" });
    expect(saved).toHaveProperty("notificationsSnoozedUntil", undefined);
    expect(fake.lastSaved(FILE)).toEqual({
      config: { gotifyUrl: "", notificationsPaused: false, futureKey: { a: 1 }, themePreference: "dark" },
    });
  });

  it("replaceSettings keeps only what it is given", async () => {
    const store = setUp({ gotifyUrl: "https://g.example", toastStyle: { cardWidth: 300 }, toastMaxStack: 5 });
    fake.secrets.set("clientToken", TOKEN);
    const replaced = await store.replaceSettings({ gotifyUrl: "https://other.example", themePreference: "light" });
    expect(replaced).toStrictEqual({
      gotifyUrl: "https://other.example",
      clientToken: "",
      notificationsPaused: false,
      themePreference: "light",
    });
    expect(fake.lastSaved(FILE)).toEqual({
      config: { gotifyUrl: "https://other.example", notificationsPaused: false, themePreference: "light" },
    });
    // A record without a token leaves no token behind.
    expect(fake.secrets.has("clientToken")).toBe(false);
  });

  it("run one at a time in call order, so quick changes of the same record both survive", async () => {
    const store = setUp();
    // Each store call takes a while, as when the native side is busy, so that unqueued changes
    // would interleave.
    for (const cmd of ["plugin:store|get", "plugin:store|set", "plugin:store|save"]) {
      fake.before.set(cmd, () => new Promise((resolve) => setTimeout(resolve, 1)));
    }
    const [snooze, offset, bump1, bump2] = await Promise.all([
      store.updateSettings({ notificationsSnoozedUntil: 1700000000000 }),
      store.updateSettings({ toastBottomOffset: 40 }),
      store.updateSettings((s) => ({ toastMaxStack: (s.toastMaxStack ?? 0) + 1 })),
      store.updateSettings((s) => ({ toastMaxStack: (s.toastMaxStack ?? 0) + 1 })),
    ]);
    expect(snooze).not.toHaveProperty("toastBottomOffset");
    expect(offset).toMatchObject({ notificationsSnoozedUntil: 1700000000000, toastBottomOffset: 40 });
    expect([bump1.toastMaxStack, bump2.toastMaxStack]).toEqual([1, 2]);
    expect(fake.lastSaved(FILE)!.config).toMatchObject({
      notificationsSnoozedUntil: 1700000000000,
      toastBottomOffset: 40,
      toastMaxStack: 2,
    });
  });

  it("a failed change rejects alone; the next one starts from what is stored", async () => {
    const store = setUp();
    const held = deferred<void>();
    let saves = 0;
    fake.before.set("plugin:store|save", async () => {
      if (saves++ === 0) {
        await held.promise;
        throw "disk full";
      }
    });
    const first = store.updateSettings({ toastMaxStack: 4 });
    const second = store.updateSettings((s) => ({ toastDismissSeconds: s.toastMaxStack }));
    held.resolve();
    await expect(first).rejects.toBe("disk full");
    // Nothing of the failed change stays behind, on disk or in the native side's memory.
    const after = await second;
    expect(after).not.toHaveProperty("toastMaxStack");
    expect(fake.lastSaved(FILE)!.config).not.toHaveProperty("toastMaxStack");
  });
});

describe("the toast page", () => {
  it("reads the settings without the token and changes nothing", async () => {
    fake = new FakeShellStores({
      [FILE]: { config: { gotifyUrl: "https://u:p@g.example", clientToken: TOKEN, themePreference: "dark" } },
    });
    const store = createSettingsStore({ secrets: null });
    expect(await store.loadSettings()).toStrictEqual({
      gotifyUrl: "https://g.example/",
      clientToken: "",
      notificationsPaused: false,
      themePreference: "dark",
    });
    await expect(store.updateSettings({ toastMaxStack: 2 })).rejects.toThrow(readOnlySettingsText);
    await expect(store.replaceSettings({})).rejects.toThrow(readOnlySettingsText);
    expect(fake.commands().filter((c) => c.startsWith("plugin:secrets|") || c === "plugin:store|set")).toEqual([]);
  });
});

describe("isConfigured", () => {
  it.each([
    ["https://g.example", TOKEN, true],
    ["   ", TOKEN, false],
    ["https://g.example", "", false],
    ["https://g.example", " ", true],
  ])("(%j, %j) is %s", (gotifyUrl, clientToken, configured) => {
    fake = new FakeShellStores();
    expect(isConfigured({ gotifyUrl, clientToken })).toBe(configured);
  });
});

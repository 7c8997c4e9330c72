import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeNative } from "./fakeNative";
import { load, type Store } from "./store";

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative();
  native.on("plugin:store|load", () => 12);
});
afterEach(() => native.uninstall());

describe("store", () => {
  it("loads by name with defaults and auto-save", async () => {
    const defaults = { config: { gotifyUrl: "", clientToken: "", notificationsPaused: false } };
    const store = await load("settings.json", { defaults, autoSave: true });
    expect(store.rid).toBe(12);
    expect(native.calls).toEqual([
      { cmd: "plugin:store|load", args: { path: "settings.json", options: { defaults, autoSave: true } } },
    ]);
  });

  // The native side answers [value, exists]: only exists tells an absent key from a stored null.
  it.each([
    ["an absent key", [null, false], undefined],
    ["a stored null", [null, true], null],
    ["a stored false", [false, true], false],
    ["a stored record", [{ pinned: [9, 10] }, true], { pinned: [9, 10] }],
  ])("get of %s", async (_, reply, value) => {
    native.on("plugin:store|get", () => reply);
    const store = await load("local_state.json");
    expect(await store.get("state")).toStrictEqual(value);
    expect(native.argsOf("plugin:store|get")).toEqual([{ rid: 12, key: "state" }]);
  });

  const calls: [string, (store: Store) => Promise<unknown>, string, object][] = [
    [
      "set",
      (s) => s.set("config", { toastMaxStack: 4 }),
      "plugin:store|set",
      { rid: 12, key: "config", value: { toastMaxStack: 4 } },
    ],
    ["save", (s) => s.save(), "plugin:store|save", { rid: 12 }],
    ["delete", (s) => s.delete("config"), "plugin:store|delete", { rid: 12, key: "config" }],
    ["has", (s) => s.has("config"), "plugin:store|has", { rid: 12, key: "config" }],
    ["keys", (s) => s.keys(), "plugin:store|keys", { rid: 12 }],
    ["entries", (s) => s.entries(), "plugin:store|entries", { rid: 12 }],
    ["close", (s) => s.close(), "plugin:resources|close", { rid: 12 }],
  ];
  it.each(calls)("%s sends its handle", async (_, call, cmd, args) => {
    const store = await load("settings.json");
    await call(store);
    expect(native.calls.at(-1)).toEqual({ cmd, args });
  });
});

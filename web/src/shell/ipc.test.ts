import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "./core";
import { FakeNative } from "./fakeNative";
import { errorText, NO_NATIVE_SHELL } from "./ipc";
import { isPermissionGranted, requestPermission, sendNotification } from "./notification";
import { openUrl } from "./opener";

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative();
});
afterEach(() => native.uninstall());

describe("invoke", () => {
  it("posts the command and its arguments and resolves with the reply", async () => {
    native.on("get_monitor_work_area", () => ({ x: 0, y: 0, width: 1920, height: 1040 }));
    const area = await invoke("get_monitor_work_area", { anchorX: 960, anchorY: -540 });
    expect(area).toEqual({ x: 0, y: 0, width: 1920, height: 1040 });
    expect(native.calls).toEqual([{ cmd: "get_monitor_work_area", args: { anchorX: 960, anchorY: -540 } }]);
  });

  // The native promise may reject with an Error or with the bare text: callers always get the text.
  it.each([
    ["an Error", new Error("Command plugin:window|set_focus not allowed by ACL")],
    ["a string", "Command plugin:window|set_focus not allowed by ACL"],
  ])("rejects with the native text when the native side rejects with %s", async (_, thrown) => {
    native.on("plugin:window|set_focus", () => {
      throw thrown;
    });
    await expect(invoke("plugin:window|set_focus")).rejects.toBe("Command plugin:window|set_focus not allowed by ACL");
  });

  it("rejects with a text, not a TypeError, outside the program", async () => {
    native.uninstall();
    await expect(invoke("quit_app")).rejects.toBe(NO_NATIVE_SHELL);
  });
});

describe("errorText", () => {
  it.each([
    ["http 401 Unauthorized", "http 401 Unauthorized"],
    [new Error("invalid resource id"), "invalid resource id"],
    [{ message: "from another realm" }, "from another realm"],
    [42, "42"],
  ])("%j -> %j", (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});

describe("simple facility wrappers send the documented shapes", () => {
  it.each([
    ["isPermissionGranted", () => isPermissionGranted(), "plugin:notification|is_permission_granted", {}],
    ["requestPermission", () => requestPermission(), "plugin:notification|request_permission", {}],
    [
      "sendNotification",
      () => sendNotification({ title: "Backup", body: "<b>done</b>" }),
      "plugin:notification|notify",
      { options: { title: "Backup", body: "<b>done</b>" } },
    ],
    [
      "openUrl",
      () => openUrl(new URL("https://gotify.example/docs")),
      "plugin:opener|open_url",
      { url: "https://gotify.example/docs", with: null },
    ],
  ] as const)("%s", async (_, call, cmd, args) => {
    await call();
    expect(native.calls).toEqual([{ cmd, args }]);
  });
});

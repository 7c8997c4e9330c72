import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeNative, settle } from "./fakeNative";
import { check, type DownloadEvent } from "./updater";

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative();
});
afterEach(() => native.uninstall());

const record = {
  rid: 4,
  currentVersion: "0.3.13",
  version: "0.3.14",
  date: null,
  body: "Notes",
  rawJson: { version: "0.3.14" },
};

describe("updater binding", () => {
  it("checks with no options and answers null when there is nothing newer", async () => {
    native.on("plugin:updater|check", () => null);
    expect(await check()).toBeNull();
    expect(native.calls).toEqual([{ cmd: "plugin:updater|check", args: {} }]);
  });

  it("installs the found update by its handle and passes on the progress", async () => {
    native.on("plugin:updater|check", () => record);
    const update = await check();
    expect(update).toMatchObject({ rid: 4, version: "0.3.14", body: "Notes", date: undefined });
    let finish!: () => void;
    native.on("plugin:updater|download_and_install", () => new Promise<null>((res) => (finish = () => res(null))));
    const events: DownloadEvent[] = [];
    const done = update!.downloadAndInstall((e) => events.push(e));
    await settle();
    const args = native.argsOf("plugin:updater|download_and_install")[0];
    expect(args.rid).toBe(4);
    native.deliver(args.onEvent, { event: "Started", data: { contentLength: 9 } }, { event: "Finished" });
    finish();
    await done;
    expect(events.map((e) => e.event)).toEqual(["Started", "Finished"]);
  });

  it("rejects with the native text", async () => {
    native.on("plugin:updater|check", () => {
      throw new Error("The configured updater endpoint must use a secure protocol like `https`.");
    });
    await expect(check()).rejects.toBe("The configured updater endpoint must use a secure protocol like `https`.");
  });
});

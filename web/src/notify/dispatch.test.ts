import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import { FakeNative } from "../shell/fakeNative";
import {
  checkNotificationPermission,
  dispatchNotification,
  forgetNotificationGrant,
  notificationBody,
  permissionGrantReuseMs,
  NotifyDeliveryError,
  requestNotificationPermission,
} from "./dispatch";

const sounds = vi.hoisted(() => ({ played: [] as unknown[][] }));
vi.mock("./sounds", () => ({
  playNotificationSound: (...args: unknown[]) => {
    sounds.played.push(args);
    return Promise.resolve();
  },
}));

let native: FakeNative;

beforeEach(() => {
  native = new FakeNative();
  native.on("plugin:notification|is_permission_granted", () => true);
  forgetNotificationGrant();
  sounds.played = [];
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  native.uninstall();
  vi.restoreAllMocks();
});

const markdown = { "client::display": { contentType: "text/markdown" } };
const app: GotifyApplication = {
  id: 4,
  name: "  Backups ",
  description: "",
  internal: false,
  image: "https://g.example/app.png",
};
const sound = { enabled: true, volume: 50, mode: "all", preset: "soft" } as const;

function message(fields: Partial<GotifyMessage> = {}): GotifyMessage {
  return {
    id: 77,
    appid: 4,
    title: " Disk full ",
    message: "/var at 99%",
    priority: 8,
    date: "2024-05-01T10:00:00.123456789Z",
    ...fields,
  };
}

const fail = (text: string) => () => {
  throw text;
};

describe("dispatch paths", () => {
  it("shows a toast with the payload built from the message and its application", async () => {
    const m = message({
      extras: { ...markdown, "client::notification": { bigImageUrl: "/big.png" } },
      message: "**Done** ![x](https://i.example/a.png)",
    });
    await expect(
      dispatchNotification(m, app, { gotifyUrl: "https://g.example/", notificationSound: sound }),
    ).resolves.toBe("toast-shown");
    expect(native.argsOf("show_toast")).toEqual([
      {
        payload: {
          id: 77,
          appId: 4,
          appName: "Backups",
          appImage: "https://g.example/app.png",
          mediaUrl: "https://g.example/big.png",
          title: "Disk full",
          body: "Done x",
          priority: 8,
          date: "2024-05-01T10:00:00.123456789Z",
          isMarkdown: true,
        },
      },
    ]);
    expect(native.argsOf("send_priority_notification")).toEqual([]);
    expect(sounds.played).toEqual([[sound, 8]]);
  });

  it.each([
    [10_000_000_000, 2_147_483_647],
    [-10_000_000_000, -2_147_483_648],
  ])("sends a priority of %d as %d, the widest the native side takes", async (priority, sent) => {
    await dispatchNotification(message({ priority }), app, {});
    native.on("show_toast", fail("toast down"));
    await dispatchNotification(message({ priority }), app, {});
    expect(native.argsOf("show_toast").map(({ payload }) => payload.priority)).toEqual([sent, sent]);
    expect(native.argsOf("send_priority_notification").map((a) => a.priority)).toEqual([sent]);
  });

  it("names an unknown application by its id and leaves its image out", async () => {
    await dispatchNotification(message({ title: undefined as unknown as string }), undefined, {});
    const [{ payload }] = native.argsOf("show_toast");
    expect([payload.appName, payload.appImage, payload.mediaUrl, payload.title]).toEqual(["app #4", null, null, ""]);
    await dispatchNotification(message(), { name: "  ", image: "" }, {});
    expect(native.argsOf("show_toast")[1].payload.appName).toBe("app #4");
  });

  it("falls back to the native notification when the toast fails", async () => {
    native.on("show_toast", fail("invalid args `payload` for command `show_toast`: missing field `priority`"));
    const m = message({ priority: undefined as unknown as number, title: "" });
    await expect(dispatchNotification(m, app, {})).resolves.toBe("native-shown");
    expect(native.argsOf("send_priority_notification")).toEqual([
      { title: "Backups", body: "/var at 99%", priority: 0 },
    ]);
    expect(sounds.played[0][1]).toBe(0);
    expect(console.warn).toHaveBeenCalledWith(
      "[toast]",
      "show_toast invoke failed:",
      expect.stringContaining("missing field"),
    );
  });

  it("falls back to the shell's own notification when the priority notification fails", async () => {
    native.on("show_toast", fail("toast down")).on("send_priority_notification", fail("no service"));
    await expect(dispatchNotification(message({ title: " " }), null, {})).resolves.toBe("native-shown");
    expect(native.argsOf("plugin:notification|notify")).toEqual([
      { options: { title: "Nimbrel", body: "/var at 99%" } },
    ]);
  });

  it("rejects with both causes when the toast and every native path fail", async () => {
    native
      .on("show_toast", fail("toast down"))
      .on("send_priority_notification", fail("no service"))
      .on("plugin:notification|notify", fail("still none"));
    const error = await dispatchNotification(message(), app, {}).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(NotifyDeliveryError);
    expect(error).toMatchObject({
      name: "NotifyDeliveryError",
      message: "toast down | still none",
      causes: ["toast down", "still none"],
    });
  });

  it("in native mode passes the native failure on unchanged", async () => {
    native.on("send_priority_notification", fail("no service")).on("plugin:notification|notify", fail("still none"));
    await expect(dispatchNotification(message(), app, { useNativeNotifications: true })).rejects.toBe("still none");
    expect(native.argsOf("show_toast")).toEqual([]);
  });

  it("reports a notification nobody saw for lack of permission", async () => {
    native.on("plugin:notification|is_permission_granted", () => false).on("show_toast", fail("toast down"));
    await expect(dispatchNotification(message(), app, {})).resolves.toBe("no-permission");
    await expect(dispatchNotification(message(), app, { useNativeNotifications: true })).resolves.toBe("no-permission");
    expect(native.argsOf("send_priority_notification")).toEqual([]);
  });

  it("skips a muted application without a sound or a command", async () => {
    const outcome = await dispatchNotification(message(), app, {
      appMutes: { "4": Number.MAX_SAFE_INTEGER },
      notificationSound: sound,
    });
    expect(outcome).toBe("muted");
    expect(native.calls).toEqual([]);
    expect(sounds.played).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith("[notify]", "app muted, skipping", 4);
  });

  it("makes lone surrogates valid text before they reach the native side", async () => {
    native.on("show_toast", fail("toast down"));
    await dispatchNotification(message({ title: "a\ud800b", message: "x\udc00y 😀" }), app, {});
    expect(native.argsOf("show_toast")[0].payload).toMatchObject({ title: "a\ufffdb", body: "x\ufffdy 😀" });
    expect(native.argsOf("send_priority_notification")[0]).toMatchObject({ title: "a\ufffdb", body: "x\ufffdy 😀" });
  });
});

describe("notification body", () => {
  const md = (body: string) => notificationBody({ extras: markdown, message: body });
  it.each([
    ["- one\n- two", "• one\n• two"],
    ["* one\n* two", "one\n two"],
    ["a_b_c", "abc"],
    ["![alt](https://x/a.png) [text](https://x)", "alt text (https://x)"],
    ["before\n```\ncode\n```\nafter", "before\n\nafter"],
    ["#\nTitle", "Title"],
    ["> quoted\n## Head\n\n\n\nend", "quoted\nHead\n\nend"],
    ["`a` and ``", "a and"],
    ["[](x) [a]() ![]()", "[](x) [a]()"],
  ])("markdown %j becomes %j", (body, expected) => {
    expect(md(body)).toBe(expected);
  });

  it("passes a plain body on unchanged, underscores and spaces included", () => {
    expect(notificationBody({ message: "  a_b_c\n\n\n\n" })).toBe("  a_b_c\n\n\n\n");
    expect(notificationBody({})).toBe("");
  });

  it.each([
    ["exactly 280 units", "a".repeat(280), "a".repeat(280)],
    ["281 units", "a".repeat(281), "a".repeat(279) + "…"],
    ["trailing space at the cut", "a".repeat(275) + "     " + "b".repeat(10), "a".repeat(275) + "…"],
    ["a pair across the cut", "a".repeat(278) + "😀" + "b", "a".repeat(278) + "…"],
    ["a pair just before the cut", "a".repeat(277) + "😀" + "bb", "a".repeat(277) + "😀" + "…"],
  ])("cuts %s", (_name, body, expected) => {
    expect(notificationBody({ message: body })).toBe(expected);
  });
});

describe("permission", () => {
  it.each([
    ["granted", () => true, "granted"],
    ["not granted", () => false, "default"],
    ["a failing query", fail("no"), "denied"],
  ])("check with %s: %s", async (_name, answer, expected) => {
    native.on("plugin:notification|is_permission_granted", answer);
    await expect(checkNotificationPermission()).resolves.toBe(expected);
  });

  it.each([
    ["granted", "granted"],
    ["denied", "denied"],
    ["prompt", "default"],
  ])("request answered %s: %s", async (answer, expected) => {
    native
      .on("plugin:notification|is_permission_granted", () => false)
      .on("plugin:notification|request_permission", () => answer);
    await expect(requestNotificationPermission()).resolves.toBe(expected);
  });

  it("never rejects, not even without the native shell", async () => {
    native
      .on("plugin:notification|request_permission", fail("x"))
      .on("plugin:notification|is_permission_granted", () => false);
    await expect(requestNotificationPermission()).resolves.toBe("denied");
    native.uninstall();
    await expect(checkNotificationPermission()).resolves.toBe("denied");
    await expect(requestNotificationPermission()).resolves.toBe("denied");
  });

  it("trusts a grant for a while and never remembers a refusal", async () => {
    vi.useFakeTimers();
    try {
      const nativeMode = { useNativeNotifications: true };
      let granted = false;
      native.on("plugin:notification|is_permission_granted", () => granted);
      const asked = () => native.argsOf("plugin:notification|is_permission_granted").length;
      await expect(dispatchNotification(message(), app, nativeMode)).resolves.toBe("no-permission");
      await expect(dispatchNotification(message(), app, nativeMode)).resolves.toBe("no-permission");
      expect(asked()).toBe(2);
      granted = true;
      await expect(dispatchNotification(message(), app, nativeMode)).resolves.toBe("native-shown");
      granted = false;
      vi.advanceTimersByTime(permissionGrantReuseMs - 1);
      await expect(dispatchNotification(message(), app, nativeMode)).resolves.toBe("native-shown");
      expect(asked()).toBe(3);
      vi.advanceTimersByTime(1);
      await expect(dispatchNotification(message(), app, nativeMode)).resolves.toBe("no-permission");
      expect(asked()).toBe(4);
    } finally {
      vi.useRealTimers();
    }
  });

  it("does not ask again once granted", async () => {
    await expect(requestNotificationPermission()).resolves.toBe("granted");
    expect(native.argsOf("plugin:notification|request_permission")).toEqual([]);
  });
});

// @vitest-environment jsdom
import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, type Deferred } from "./shell/fakeNative";

// The desktop as the page's shell binding shows it: the window's theme answer, its theme-change
// subscriptions and the events sent to the other windows.
const desktop = vi.hoisted(() => ({
  answer: (): Promise<unknown> => Promise.resolve(null),
  subscriptions: [] as { handler: (theme: string) => unknown; removed: boolean; ready: Deferred<void> | null }[],
  holdSubscriptions: false,
  failSubscribe: false,
  emitted: [] as [string, unknown][],
  themeCalls: 0,
}));

vi.mock("./shell", () => ({
  getCurrentWindow: () => ({
    theme: () => {
      desktop.themeCalls++;
      return desktop.answer();
    },
    onThemeChanged: async (handler: (theme: string) => unknown) => {
      if (desktop.failSubscribe) throw "Command plugin:event|listen not allowed by ACL";
      const entry = { handler, removed: false, ready: desktop.holdSubscriptions ? deferred<void>() : null };
      desktop.subscriptions.push(entry);
      await entry.ready?.promise;
      return () => {
        entry.removed = true;
      };
    },
  }),
  emit: async (event: string, payload: unknown) => {
    desktop.emitted.push([event, payload]);
  },
}));

const { resolveTheme, runMainTheme, useMainTheme } = await import("./theme");

let prefersDark = false;
beforeEach(() => {
  desktop.answer = () => Promise.resolve(null);
  desktop.subscriptions = [];
  desktop.holdSubscriptions = false;
  desktop.failSubscribe = false;
  desktop.emitted = [];
  desktop.themeCalls = 0;
  prefersDark = false;
  window.matchMedia = ((query: string) => ({
    matches: query === "(prefers-color-scheme: dark)" && prefersDark,
  })) as typeof window.matchMedia;
  delete document.documentElement.dataset.theme;
});
afterEach(cleanup);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const shown = () => document.documentElement.dataset.theme;
const live = () => desktop.subscriptions.filter((s) => !s.removed);
const osSwitchesTo = async (theme: "light" | "dark") => {
  desktop.answer = () => Promise.resolve(theme);
  for (const s of [...desktop.subscriptions]) s.handler(theme);
  await settle();
};

describe("resolveTheme", () => {
  it.each<[unknown, () => Promise<unknown>, boolean, string, boolean]>([
    // preference, window's answer, media query dark, result, window asked
    ["light", () => Promise.resolve("dark"), true, "light", false],
    ["dark", () => Promise.resolve("light"), false, "dark", false],
    ["system", () => Promise.resolve("dark"), false, "dark", true],
    ["system", () => Promise.resolve("light"), true, "light", true],
    [undefined, () => Promise.resolve("dark"), false, "dark", true],
    [null, () => Promise.resolve(null), true, "dark", true],
    ["sepia", () => Promise.resolve(null), false, "light", true],
    ["system", () => Promise.reject("window not found"), true, "dark", true],
    ["system", () => Promise.reject("window not found"), false, "light", true],
    ["system", () => Promise.resolve("Dark"), true, "dark", true],
    ["system", () => Promise.resolve("Dark"), false, "light", true],
  ])("%j with the window answering %s and dark media %s -> %s", async (preference, answer, dark, expected, asked) => {
    desktop.answer = answer;
    prefersDark = dark;
    expect(await resolveTheme(preference)).toBe(expected);
    expect(desktop.themeCalls > 0).toBe(asked);
  });

  it("falls back to light where the web view has no media queries", async () => {
    Reflect.deleteProperty(window, "matchMedia");
    expect(await resolveTheme("system")).toBe("light");
  });
});

describe("main window theme", () => {
  it("applies and announces the preference, and follows the desktop only for system", async () => {
    desktop.answer = () => Promise.resolve("dark");
    const { rerender, unmount } = renderHook(({ pref }) => useMainTheme(pref), {
      initialProps: { pref: undefined as string | undefined },
      reactStrictMode: true,
    });
    await settle();
    expect(shown()).toBe("dark");
    expect(live()).toHaveLength(1);

    await osSwitchesTo("light");
    expect(shown()).toBe("light");
    expect(desktop.emitted.at(-1)).toEqual(["toast:theme-changed", "light"]);

    rerender({ pref: "dark" });
    await settle();
    expect(shown()).toBe("dark");
    expect(live()).toHaveLength(0);
    const sent = desktop.emitted.length;
    await osSwitchesTo("light");
    expect(shown()).toBe("dark");
    expect(desktop.emitted).toHaveLength(sent);

    rerender({ pref: "system" });
    await settle();
    expect(shown()).toBe("light");
    unmount();
    expect(live()).toHaveLength(0);
  });

  it("ends on the last choice when an earlier answer comes late", async () => {
    const slow = deferred<unknown>();
    desktop.answer = () => slow.promise;
    const { rerender } = renderHook(({ pref }) => useMainTheme(pref), { initialProps: { pref: "system" } });
    rerender({ pref: "light" });
    await settle();
    expect(shown()).toBe("light");
    slow.resolve("dark");
    await settle();
    expect(shown()).toBe("light");
    expect(desktop.emitted).toEqual([["toast:theme-changed", "light"]]);
  });

  it("keeps the newest of two desktop changes whose answers cross", async () => {
    const stop = runMainTheme("system");
    await settle();
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const answers = [first, second];
    desktop.answer = () => answers.shift()!.promise;
    desktop.subscriptions[0].handler("dark");
    desktop.subscriptions[0].handler("light");
    second.resolve("light");
    await settle();
    first.resolve("dark");
    await settle();
    expect(shown()).toBe("light");
    expect(desktop.emitted.at(-1)).toEqual(["toast:theme-changed", "light"]);
    stop();
  });

  it("handles each desktop change once under strict mode, also before the subscriptions resolve", async () => {
    desktop.holdSubscriptions = true;
    const { unmount } = renderHook(() => useMainTheme("system"), { reactStrictMode: true });
    await settle();
    // Strict mode mounted twice: two subscriptions asked for, the first one already cancelled.
    expect(desktop.subscriptions).toHaveLength(2);
    const before = desktop.emitted.length;
    desktop.answer = () => Promise.resolve("dark");
    for (const s of desktop.subscriptions) s.handler("dark");
    await settle();
    expect(desktop.emitted.slice(before)).toEqual([["toast:theme-changed", "dark"]]);

    for (const s of desktop.subscriptions) s.ready!.resolve();
    await settle();
    expect(desktop.subscriptions.map((s) => s.removed)).toEqual([true, false]);
    unmount();
    expect(live()).toHaveLength(0);
  });

  it("removes a subscription that resolves only after the effect ended", async () => {
    desktop.holdSubscriptions = true;
    const stop = runMainTheme("system");
    stop();
    desktop.subscriptions[0].ready!.resolve();
    await settle();
    expect(live()).toHaveLength(0);
  });

  it("still applies the theme when the subscription fails", async () => {
    desktop.failSubscribe = true;
    desktop.answer = () => Promise.resolve("dark");
    const stop = runMainTheme("system");
    // An unhandled rejection would fail the run.
    await settle();
    expect(shown()).toBe("dark");
    stop();
  });
});

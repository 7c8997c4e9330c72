// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../persistence";

const h = vi.hoisted(() => ({ release: () => {}, deps: null as unknown }));

vi.mock("../shell", async (orig) => ({
  ...(await orig<object>()),
  invoke: async () => null,
  emit: async () => undefined,
  listen: async () => () => undefined,
  getCurrentWindow: () => ({
    theme: async () => "light",
    onThemeChanged: async () => () => undefined,
    isFocused: async () => false,
    onFocusChanged: async () => () => undefined,
  }),
}));
vi.mock("./browserDeps", async () => {
  const { fakeDeps } = await import("./testing/fakeDeps");
  return {
    browserDeps: () => {
      const fake = fakeDeps({
        settings: { gotifyUrl: "https://push.example", clientToken: "tok", lastSettingsTab: "alerts" },
      });
      fake.addServer("https://push.example", {});
      const load = fake.deps.loadSettings;
      // A secret store slow to answer (a keyring waiting to be unlocked).
      const gate = new Promise<void>((r) => (h.release = r));
      fake.deps.loadSettings = async (): Promise<Settings> => {
        await gate;
        return load();
      };
      return fake.deps;
    },
  };
});

const { MainController } = await import("./MainController");
afterEach(cleanup);

describe("settings opened while the stores load", () => {
  it("wait for them, then show the stored connection on the stored tab", async () => {
    window.matchMedia = (() => ({ matches: false })) as never;
    render(<MainController />);
    await act(async () => undefined);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.queryByLabelText("Server URL")).toBeNull();
    await act(async () => {
      h.release();
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(screen.getByRole("tab", { name: "Alerts" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("tab", { name: "Connection" }));
    expect((screen.getByLabelText("Server URL") as HTMLInputElement).value).toBe("https://push.example");
  });
});

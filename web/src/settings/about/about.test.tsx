// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const check = vi.fn();
vi.mock("../../shell/updater", () => ({ check: () => check() }));

import { AboutTab, buildCommit, buildTime, buildVersion } from ".";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const update = (body: string | undefined, install = vi.fn(() => new Promise<void>(() => undefined))) => ({
  version: "0.3.14",
  body,
  downloadAndInstall: install,
  close: vi.fn(() => Promise.resolve()),
});

const button = (name: string | RegExp) => screen.getByRole("button", { name });

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  check.mockReset();
  warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  warn.mockRestore();
});

describe("the build card", () => {
  it("states the version, the commit and the build time in the user's format", () => {
    render(<AboutTab />);
    expect(screen.getByRole("heading", { name: "About this build" })).toBeTruthy();
    const line = screen.getByText(/^Version/);
    expect(line.textContent).toBe(
      `Version ${buildVersion} · commit ${buildCommit} · built ${new Date(buildTime).toLocaleString()}`,
    );
    expect(buildVersion).toBe("0.3.13");
    expect(buildCommit).toMatch(/^[0-9a-f]{7,}(-dirty)?$/);
    expect(buildTime).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect([...line.querySelectorAll("span.font-mono")].map((s) => s.textContent)).toEqual([
      buildVersion,
      buildCommit,
      new Date(buildTime).toLocaleString(),
    ]);
  });
});

describe("the update card", () => {
  it("starts idle and disables its button while a check runs", async () => {
    render(<AboutTab />);
    expect(screen.getByText("Check for a newer signed release.")).toBeTruthy();
    const pending = deferred<null>();
    check.mockReturnValue(pending.promise);
    fireEvent.click(button("Check for updates"));
    expect(screen.getByText("Checking…")).toBeTruthy();
    expect((button("Working…") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => pending.resolve(null));
    expect((button("Check for updates") as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    {
      what: "no newer release",
      answer: () => Promise.resolve(null),
      text: /^You're on the latest version\. Last checked .+\.$/,
      warned: undefined,
    },
    {
      what: "a failure text",
      answer: () => Promise.reject("request failed: down"),
      text: "Update check failed: request failed: down",
      warned: "request failed: down",
    },
    {
      what: "an error object",
      answer: () => Promise.reject(new Error("bad json")),
      text: "Update check failed: bad json",
      warned: "bad json",
    },
  ])("shows $what", async ({ answer, text, warned }) => {
    render(<AboutTab />);
    check.mockImplementation(answer);
    await act(async () => fireEvent.click(button("Check for updates")));
    expect(screen.getByText(text)).toBeTruthy();
    if (warned) {
      expect(warn).toHaveBeenCalledWith("[updater]", "check failed:", expect.anything());
      expect(String(warn.mock.calls[0][2])).toContain(warned);
    } else {
      expect(warn).not.toHaveBeenCalled();
    }
  });

  it("offers a newer release with its notes kept as written", async () => {
    render(<AboutTab />);
    check.mockResolvedValue(update("Line one\n  Line two"));
    await act(async () => fireEvent.click(button("Check for updates")));
    const offer = screen.getByText(/is available\./);
    expect(offer.textContent).toBe("Version 0.3.14 is available.");
    expect(offer.querySelector("strong")?.textContent).toBe("0.3.14");
    expect(document.querySelector("pre")?.textContent).toBe("Line one\n  Line two");
    expect((button("Check for updates") as HTMLButtonElement).disabled).toBe(false);
    expect(button("Install and restart")).toBeTruthy();
  });

  it("lets go of a release a new check or leaving the tab replaces", async () => {
    const { unmount } = render(<AboutTab />);
    const first = update("first");
    const second = update("second");
    check.mockResolvedValueOnce(first).mockResolvedValueOnce(second);
    await act(async () => fireEvent.click(button("Check for updates")));
    expect(first.close).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(button("Check for updates")));
    expect(first.close).toHaveBeenCalledTimes(1);
    expect(second.close).not.toHaveBeenCalled();
    unmount();
    expect(second.close).toHaveBeenCalledTimes(1);
    expect(first.close).toHaveBeenCalledTimes(1);
  });

  it.each([undefined, ""])("shows no notes block for notes %j", async (notes) => {
    render(<AboutTab />);
    check.mockResolvedValue(update(notes));
    await act(async () => fireEvent.click(button("Check for updates")));
    expect(screen.getByText(/is available\./)).toBeTruthy();
    expect(document.querySelector("pre")).toBeNull();
  });

  it("installs once and reports an install failure under the check's heading", async () => {
    render(<AboutTab />);
    const pending = deferred<void>();
    const install = vi.fn(() => pending.promise);
    check.mockResolvedValue(update(undefined, install));
    await act(async () => fireEvent.click(button("Check for updates")));
    fireEvent.click(button("Install and restart"));
    expect(install).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Downloading and installing…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Install and restart" })).toBeNull();
    expect((button("Working…") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => pending.reject("The signature verification failed"));
    expect(screen.getByText("Update check failed: The signature verification failed")).toBeTruthy();
    expect(warn).toHaveBeenCalledWith("[updater]", "install failed:", "The signature verification failed");
  });
});

// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import type { FetchFunction } from "../../gotify/client";
import { deferred } from "../../shell/fakeNative";
import { SettingsView, type SettingsViewProps } from "../SettingsWindow";
import { settingsViewProps } from "../testProps";
import { connectionErrorText, maskToken } from "./ConnectionTab";

const TOKEN = "CgoodTokenValue1";

let warn: MockInstance<typeof console.warn>;
beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  // Whatever happened, no console line carried the token.
  expect(JSON.stringify(warn.mock.calls.map((args) => args.map(String)))).not.toContain(TOKEN);
  warn.mockRestore();
  cleanup();
});

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

// A server that knows one token; /version answers anyone, as Gotify does.
function server(options: { down?: boolean; status?: number } = {}): FetchFunction {
  return async (url, init) => {
    if (options.down) throw new Error(`connect failed for ${url} with key ${TOKEN}`);
    const path = new URL(url).pathname;
    if (path.endsWith("/version")) return json(200, { version: "2.6.1", commit: "x", buildDate: "y" });
    if (options.status) return json(options.status, { error: "boom" });
    const key = (init.headers as Record<string, string>)["X-Gotify-Key"];
    if (key !== TOKEN)
      return json(401, { error: "Unauthorized", errorDescription: `you need to provide a valid access token ${key}` });
    return json(200, []);
  };
}

function open(initial: Partial<SettingsViewProps["initial"]> = {}, extra: Partial<SettingsViewProps> = {}) {
  const props = settingsViewProps(initial, extra);
  render(<SettingsView {...props} />);
  return { props, user: userEvent.setup() };
}

const urlField = () => screen.getByLabelText("Server URL") as HTMLInputElement;
const tokenField = () => screen.getByLabelText("Client token") as HTMLInputElement;
const testButton = () => screen.getByRole("button", { name: /Test connection|Testing…/ }) as HTMLButtonElement;

describe("connection form texts", () => {
  it("shows its heading, the sentence about the token and the field hints", () => {
    open();
    expect(screen.getByRole("heading", { name: "Gotify connection" })).toBeTruthy();
    expect(
      screen.getByText(/The token is kept in your desktop's secret store and never logged in full\./).textContent,
    ).toBe("Use a Gotify client token. The token is kept in your desktop's secret store and never logged in full.");
    expect(urlField().id).toBe("in-server-url");
    expect(screen.getByText("HTTP or HTTPS. Include scheme; trailing slash is fine.")).toBeTruthy();
    expect(tokenField().placeholder).toBe("Cxxxxxxxxxxxxxx");
    expect(screen.getByText("Masked after blur. Last 4 characters remain visible.")).toBeTruthy();
  });

  it("has no Cancel without a configured server", () => {
    open({}, { canCancel: false });
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });
});

describe("connection test", () => {
  it.each([
    [
      "a good token",
      "http://push.lan:8080/",
      TOKEN,
      server(),
      /^Connected to Gotify v2\.6\.1 at push\.lan:8080 \(.+\)\.$/,
    ],
    ["a wrong token", "http://push.lan", "Cwrong", server(), /^Invalid or unauthorized Gotify client token\.$/],
    [
      "an unreachable server",
      "http://push.lan",
      TOKEN,
      server({ down: true }),
      /^Could not reach the Gotify server\.$/,
    ],
    ["a server error", "http://push.lan", TOKEN, server({ status: 500 }), /^Gotify request failed with status 500\.$/],
    ["a URL of spaces", "   ", TOKEN, server(), /^Gotify URL is required\.$/],
    ["a URL without a scheme", "push.lan", TOKEN, server(), /^Gotify URL is not a valid URL\.$/],
    ["another scheme", "ftp://push.lan", TOKEN, server(), /^Gotify URL must use http:\/\/ or https:\/\/$/],
  ])("with %s", async (_name, url, token, fetch, expected) => {
    const { user } = open({ gotifyUrl: url, clientToken: token }, { fetch });
    await user.click(testButton());
    const line = await screen.findByText(expected);
    expect(line.textContent).not.toContain(token);
    if (!String(expected).includes("Connected")) expect(screen.queryByText(/Connected/)).toBeNull();
  });

  it("reads Testing… and is disabled while the test runs", async () => {
    const answer = deferred<Response>();
    const fetch: FetchFunction = () => answer.promise;
    const { user } = open({ gotifyUrl: "http://push.lan", clientToken: TOKEN }, { fetch });
    await user.click(testButton());
    expect(testButton().textContent).toBe("Testing…");
    expect(testButton().disabled).toBe(true);
    answer.resolve(json(500, {}));
    await screen.findByText("Gotify request failed with status 500.");
    expect(testButton().disabled).toBe(false);
  });

  it.each([
    ["", TOKEN, true],
    ["http://push.lan", "", true],
    [" ", "x", false],
  ])("with URL %j and token %j the button is disabled: %s", (url, token, disabled) => {
    open({ gotifyUrl: url, clientToken: token });
    expect(testButton().disabled).toBe(disabled);
  });

  it("error texts never carry the token", () => {
    expect(connectionErrorText(new Error(`bad key ${TOKEN}`), TOKEN)).toBe("bad key <token>");
    expect(connectionErrorText("thrown text", TOKEN)).toBe("Unexpected error.");
  });
});

describe("token field", () => {
  it.each([
    ["", ""],
    ["abc", "•••"],
    ["abcdefgh", "••••efgh"],
    ["abcde", "••••bcde"],
    ["C123456789abcde", "•••••••••••bcde"],
  ])("masks %j as %j", (token, mask) => {
    expect(maskToken(token)).toBe(mask);
  });

  it("shows the token while focused and the mask after blur", async () => {
    const { user } = open({ clientToken: "abcdefgh" });
    expect(tokenField().value).toBe("••••efgh");
    await user.click(tokenField());
    expect(tokenField().value).toBe("abcdefgh");
    await user.tab();
    expect(tokenField().value).toBe("••••efgh");
  });

  it("never saves the mask as the token", async () => {
    const { props, user } = open({ gotifyUrl: "http://push.lan", clientToken: TOKEN });
    // An input that reaches the field while it shows the mask is not taken.
    fireEvent.change(tokenField(), { target: { value: maskToken(TOKEN) + "x" } });
    await user.click(urlField());
    await user.keyboard("{Enter}");
    expect(props.onSave).toHaveBeenCalledWith({ gotifyUrl: "http://push.lan", clientToken: TOKEN });
  });

  it("takes a whole new token that arrives before the full one is shown", async () => {
    const { props, user } = open({ gotifyUrl: "http://push.lan", clientToken: TOKEN });
    fireEvent.change(tokenField(), { target: { value: "Cpasted" } });
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(props.onSave).toHaveBeenCalledWith({ gotifyUrl: "http://push.lan", clientToken: "Cpasted" });
  });
});

describe("saving", () => {
  it("stores the URL trimmed and the token as typed", async () => {
    const { props, user } = open();
    await user.type(urlField(), "  https://push.lan/  ");
    await user.type(tokenField(), " Cspaced ");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(props.onSave).toHaveBeenCalledWith({ gotifyUrl: "https://push.lan/", clientToken: " Cspaced " });
  });

  it("a second Enter while saving does not save twice", async () => {
    const pending = deferred<void>();
    const onSave = vi.fn(() => pending.promise);
    const { user } = open({ gotifyUrl: "http://push.lan", clientToken: TOKEN }, { onSave });
    await user.click(tokenField());
    await user.keyboard("{Enter}{Enter}");
    fireEvent.submit(tokenField().form!);
    expect(onSave).toHaveBeenCalledOnce();
    const save = screen.getByRole("button", { name: "Saving…" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    pending.resolve();
    await screen.findByRole("button", { name: "Save" });
  });

  it("a failed save leaves the edits in place and clears the saving state", async () => {
    const onSave = vi.fn(async () => {
      throw new Error("disk full");
    });
    const { user } = open({ gotifyUrl: "http://push.lan", clientToken: TOKEN }, { onSave });
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByRole("button", { name: "Save" })).toBeTruthy();
    expect(urlField().value).toBe("http://push.lan");
    expect(screen.queryByText(/disk full/)).toBeNull();
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(onSave).toHaveBeenCalledTimes(2);
  });

  it("Cancel closes the settings", async () => {
    const { props, user } = open({ gotifyUrl: "http://push.lan", clientToken: TOKEN });
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(props.onCancel).toHaveBeenCalledOnce();
  });
});

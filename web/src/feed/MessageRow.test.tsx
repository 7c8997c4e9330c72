// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { GotifyApplication, GotifyMessage } from "../gotify/model";
import { MessageRow, type MessageRowProps } from "./MessageRow";

vi.stubEnv("TZ", "Europe/Berlin");
afterEach(cleanup);

const app: GotifyApplication = { id: 3, name: "Backups", description: "", internal: false, image: "" };
const msg = (over: Partial<GotifyMessage> = {}): GotifyMessage => ({
  id: 7,
  appid: 3,
  title: "Done",
  message: "ok",
  priority: 5,
  date: "2024-05-10T12:00:00",
  ...over,
});

function draw(over: Partial<MessageRowProps> = {}) {
  const onSelect = vi.fn();
  render(
    <MessageRow
      message={msg()}
      application={app}
      selected={false}
      pinned={false}
      dismissed={false}
      unread={false}
      onSelect={onSelect}
      {...over}
    />,
  );
  return { onSelect, row: screen.getByRole("button") };
}

describe("MessageRow", () => {
  it.each([
    [0, "bg-zq-border", "P0", "text-zq-text-muted"],
    [1, "bg-zq-primary", "Low · P1", "text-zq-primary"],
    [3, "bg-zq-accent", "Normal · P3", "text-zq-accent"],
    [5, "bg-zq-warning", "High · P5", "text-zq-warning"],
    [8, "bg-zq-danger", "Critical · P8", "text-zq-danger"],
  ])("priority %i: bar %s, label %j in %s", (priority, bar, label, colour) => {
    const { row } = draw({ message: msg({ priority }) });
    expect(row.querySelector("span[aria-hidden=true]")!.className).toContain(bar);
    expect(screen.getByText(label).className).toContain(colour);
  });

  it("shows marks, markers and the unread dot; a gone application reads app # with a ? tile", () => {
    draw({
      message: msg({
        title: "",
        message: "x".repeat(141),
        extras: {
          "client::display": { contentType: "text/markdown" },
          "client::notification": { bigImageUrl: "https://i.example/a.png" },
        },
      }),
      application: undefined,
      pinned: true,
      dismissed: true,
      unread: true,
    });
    expect(screen.getByLabelText("unread")).toBeTruthy();
    expect(screen.getByText("app #3")).toBeTruthy();
    expect(screen.getByLabelText("app #3").textContent).toBe("?");
    for (const text of ["pinned", "dismissed", "MD", "+more"]) expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByLabelText("Contains image")).toBeTruthy();
    expect(screen.getByRole("button").className).toContain("opacity-60");
  });

  it("calls onSelect with the event and the id on click, Enter and Space", () => {
    const { onSelect, row } = draw({ selected: true });
    expect(row.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(row, { shiftKey: true });
    expect(fireEvent.keyDown(row, { key: "Enter", ctrlKey: true })).toBe(false);
    expect(fireEvent.keyDown(row, { key: " " })).toBe(false);
    fireEvent.keyDown(row, { key: "x" });
    expect(onSelect.mock.calls.map(([event, id]) => [event.type, event.shiftKey, event.ctrlKey, id])).toEqual([
      ["click", true, false, 7],
      ["keydown", false, true, 7],
      ["keydown", false, false, 7],
    ]);
  });
});

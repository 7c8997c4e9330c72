// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Button } from "./Button";
import { EmptyState } from "./EmptyState";
import { IconButton } from "./IconButton";
import * as icons from "./icons";

afterEach(cleanup);

describe("icons", () => {
  const all = Object.entries(icons).filter(([name]) => name.startsWith("Icon"));

  it("are the eleven the pages use", () => {
    expect(all.map(([name]) => name).sort()).toEqual(
      [
        "IconAlertCircle",
        "IconClock",
        "IconEyeOff",
        "IconImage",
        "IconInbox",
        "IconPlug",
        "IconSearch",
        "IconStar",
        "IconStarFilled",
        "IconTrash",
        "IconX",
      ].sort(),
    );
  });

  it.each(all)("%s is a stroked drawing hidden from assistive technology", (_, Icon) => {
    const { container } = render(
      <>
        <Icon />
        <Icon size={48} className="extra" data-testid="big" />
      </>,
    );
    const [plain, big] = container.querySelectorAll("svg");
    expect(plain.getAttribute("viewBox")).toBe("0 0 24 24");
    expect([plain.getAttribute("width"), plain.getAttribute("height")]).toEqual(["16", "16"]);
    expect([big.getAttribute("width"), big.getAttribute("height")]).toEqual(["48", "48"]);
    expect(big.getAttribute("class")).toBe("extra");
    expect(plain.getAttribute("aria-hidden")).toBe("true");
    expect(plain.getAttribute("stroke")).toBe("currentColor");
    expect(plain.getAttribute("fill")).toBe("none");
    expect(plain.getAttribute("stroke-linecap")).toBe("round");
    expect(plain.querySelectorAll("path, circle, rect").length).toBeGreaterThan(0);
  });

  it("fills only the filled star", () => {
    const filled = (Icon: (typeof all)[number][1]) =>
      render(<Icon />).container.querySelector("[fill=currentColor]") !== null;
    expect(all.filter(([, Icon]) => filled(Icon)).map(([name]) => name)).toEqual(["IconStarFilled"]);
  });
});

describe("buttons", () => {
  it("forward their element; only the icon button sets a type of its own", () => {
    const button = createRef<HTMLButtonElement>();
    const icon = createRef<HTMLButtonElement>();
    render(
      <form>
        <Button ref={button}>Save</Button>
        <IconButton ref={icon} aria-label="Remove" />
      </form>,
    );
    expect(button.current).toBe(screen.getByRole("button", { name: "Save" }));
    expect(button.current?.hasAttribute("type")).toBe(false);
    expect(icon.current?.getAttribute("type")).toBe("button");
    expect(Button.displayName).toBe("Button");
    expect(IconButton.displayName).toBe("IconButton");
  });
});

describe("EmptyState", () => {
  it("shows the title as a level-3 heading and leaves out what was not given", () => {
    const { container } = render(<EmptyState title="Loading…" />);
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("Loading…");
    expect(container.querySelector("p")).toBeNull();
  });

  it("is padded like the frame: 1.5rem at the sides, 3rem above and below", () => {
    const { container } = render(<EmptyState title="Nothing" />);
    const box = container.firstElementChild!;
    expect(box.classList).toContain("px-6");
    expect(box.classList).toContain("py-12");
  });
});

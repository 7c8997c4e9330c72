// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CommitSlider } from "./CommitSlider";
import { StyleNumberRow, StyleToggleRow } from "./StyleRows";
import { useBusy } from "./useBusy";

afterEach(cleanup);

const slider = () => screen.getByRole("slider") as HTMLInputElement;
const field = () => screen.getByRole("spinbutton") as HTMLInputElement;

describe("CommitSlider", () => {
  it("commits a pointer drag once, on release, and follows the pointer meanwhile", async () => {
    const onCommit = vi.fn(() => Promise.resolve());
    const onMove = vi.fn();
    render(<CommitSlider aria-label="Level" value={10} min={0} max={100} onMove={onMove} onCommit={onCommit} />);
    fireEvent.pointerDown(slider());
    for (const v of ["20", "30", "40"]) fireEvent.change(slider(), { target: { value: v } });
    expect(onCommit).not.toHaveBeenCalled();
    expect(onMove.mock.calls.map((c) => c[0])).toEqual([20, 30, 40]);
    expect(slider().value).toBe("40");
    // Released away from the slider.
    await act(async () => fireEvent.pointerUp(window));
    expect(onCommit.mock.calls).toEqual([[40]]);
  });

  it("commits each keyboard change at once", () => {
    const onCommit = vi.fn(() => new Promise(() => {}));
    render(<CommitSlider aria-label="Level" value={10} min={0} max={100} onCommit={onCommit} />);
    fireEvent.change(slider(), { target: { value: "11" } });
    fireEvent.change(slider(), { target: { value: "12" } });
    expect(onCommit.mock.calls).toEqual([[11], [12]]);
    // Both stores still pending: the slider keeps the last position instead of jumping back.
    expect(slider().value).toBe("12");
  });

  it("a press without movement commits nothing; a refused store shows the stored value again", async () => {
    let refuse: (e: Error) => void = () => {};
    const onCommit = vi.fn(() => new Promise((_, reject) => (refuse = reject)));
    render(<CommitSlider aria-label="Level" value={10} min={0} max={100} onCommit={onCommit} />);
    fireEvent.pointerDown(slider());
    fireEvent.pointerUp(window);
    expect(onCommit).not.toHaveBeenCalled();
    fireEvent.change(slider(), { target: { value: "70" } });
    expect(slider().value).toBe("70");
    await act(async () => refuse(new Error("disk full")));
    expect(slider().value).toBe("10");
  });
});

describe("StyleNumberRow", () => {
  const renderRow = (value = 6, onChange = vi.fn(() => Promise.resolve())) => {
    const view = render(
      <StyleNumberRow
        label="Dismiss after"
        value={value}
        defaultValue={6}
        min={2}
        max={60}
        unit="s"
        onChange={onChange}
      />,
    );
    return { ...view, onChange };
  };

  it.each([
    ["a number in range", "12", [[12]], "12"],
    ["below the minimum", "0", [[2]], "2"],
    ["above the maximum", "999", [[60]], "60"],
    ["a fraction, not rounded to the step", "7.5", [[7.5]], "7.5"],
    ["the stored value", "6", [], "6"],
    ["an empty text", "", [], "6"],
    ["a text that is no number", "abc", [], "6"],
  ])("leaving the field with %s", (_, typed, calls, shown) => {
    const { onChange } = renderRow();
    fireEvent.change(field(), { target: { value: typed } });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.blur(field());
    expect(onChange.mock.calls).toEqual(calls);
    expect(field().value).toBe(shown);
  });

  it.each([
    ["an arrow key", () => fireEvent.keyDown(field(), { key: "ArrowUp" })],
    ["a Page key", () => fireEvent.keyDown(field(), { key: "PageDown" })],
    ["the spin buttons", () => fireEvent.pointerDown(field())],
  ])("a value stepped by %s is committed at once, clamped", (_, step) => {
    const { onChange } = renderRow();
    step();
    fireEvent.change(field(), { target: { value: "7" } });
    expect(onChange.mock.calls).toEqual([[7]]);
    fireEvent.pointerUp(window);
    fireEvent.keyUp(field(), { key: "ArrowUp" });
    // Typing afterwards waits for the field to be left again.
    fireEvent.keyDown(field(), { key: "9" });
    fireEvent.change(field(), { target: { value: "79" } });
    expect(onChange).toHaveBeenCalledTimes(1);
    fireEvent.blur(field());
    expect(onChange.mock.calls).toEqual([[7], [60]]);
  });

  it("commits on Enter as well as on leaving the field", () => {
    const { onChange } = renderRow();
    fireEvent.change(field(), { target: { value: "70" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onChange.mock.calls).toEqual([[60]]);
  });

  it("the default button commits the default, so it sends nothing when the value already is it", () => {
    const { onChange, rerender } = renderRow(6);
    const button = screen.getByRole("button", { name: "Default: 6s" });
    expect(button.title).toBe("Reset to default");
    fireEvent.click(button);
    expect(onChange).not.toHaveBeenCalled();
    rerender(
      <StyleNumberRow
        label="Dismiss after"
        value={30}
        defaultValue={6}
        min={2}
        max={60}
        unit="s"
        onChange={onChange}
      />,
    );
    fireEvent.click(button);
    expect(onChange.mock.calls).toEqual([[6]]);
  });

  it("a slider drag updates the field at each step and stores once on release", async () => {
    const { onChange } = renderRow();
    fireEvent.pointerDown(slider());
    fireEvent.change(slider(), { target: { value: "20" } });
    expect(field().value).toBe("20");
    fireEvent.change(slider(), { target: { value: "25" } });
    expect(field().value).toBe("25");
    expect(onChange).not.toHaveBeenCalled();
    await act(async () => fireEvent.pointerUp(window));
    expect(onChange.mock.calls).toEqual([[25]]);
  });

  it("a refused store shows the stored number again", async () => {
    const onChange = vi.fn(() => Promise.reject(new Error("refused")));
    renderRow(6, onChange);
    fireEvent.change(field(), { target: { value: "9" } });
    await act(async () => fireEvent.blur(field()));
    expect(field().value).toBe("6");
  });

  it("follows the stored value when it changes", () => {
    const { rerender, onChange } = renderRow(6);
    rerender(
      <StyleNumberRow
        label="Dismiss after"
        value={42}
        defaultValue={6}
        min={2}
        max={60}
        unit="s"
        onChange={onChange}
      />,
    );
    expect(field().value).toBe("42");
    expect(slider().value).toBe("42");
  });
});

describe("StyleToggleRow", () => {
  it("sends each change, and its default button sends the default even when already set", () => {
    const onChange = vi.fn();
    render(<StyleToggleRow label="App-name uppercase" value={true} defaultValue={true} onChange={onChange} />);
    fireEvent.click(screen.getByRole("checkbox", { name: "App-name uppercase" }));
    fireEvent.click(screen.getByRole("button", { name: "Default: on" }));
    expect(onChange.mock.calls).toEqual([[false], [true]]);
  });
});

describe("useBusy", () => {
  function SavedToggle({ save }: { save: () => Promise<void> }) {
    const [saving, run] = useBusy();
    return (
      <>
        <input type="checkbox" aria-label="Enabled" disabled={saving} onChange={() => void run(save)} />
        <button type="button">Elsewhere</button>
      </>
    );
  }

  // The web view sends the focus of a control that becomes disabled to the page; jsdom keeps it
  // (and will not blur a disabled control), so each case moves it as the web view would.
  it.each([
    ["gives the focus back to the control that lost it while saving", false, "checkbox"],
    ["leaves the focus where the user moved it meanwhile", true, "button"],
  ])("%s", async (_name, movedOn, focusedAfter) => {
    let finish: () => void = () => {};
    render(<SavedToggle save={() => new Promise<void>((resolve) => (finish = resolve))} />);
    const toggle = screen.getByRole("checkbox", { name: "Enabled" }) as HTMLInputElement;
    toggle.focus();
    fireEvent.click(toggle);
    expect(toggle).toHaveProperty("disabled", true);
    Object.assign(toggle, { disabled: false }).blur();
    toggle.disabled = true;
    expect(document.activeElement).toBe(document.body);
    if (movedOn) screen.getByRole("button", { name: "Elsewhere" }).focus();
    await act(async () => finish());
    expect(document.activeElement).toBe(screen.getByRole(focusedAfter));
  });

  it("gives the focus to the control the user moved to when leaving a field started the work", async () => {
    let finish: () => void = () => {};
    function LeftField() {
      const [saving, run] = useBusy();
      const save = () => new Promise<void>((resolve) => (finish = resolve));
      return (
        <>
          <input type="checkbox" aria-label="Enabled" disabled={saving} />
          <input aria-label="Start" onBlur={(event) => void run(save, event.relatedTarget)} />
        </>
      );
    }
    render(<LeftField />);
    const toggle = screen.getByRole("checkbox") as HTMLInputElement;
    screen.getByRole("textbox").focus();
    // Shift+Tab: the field's store disables the checkbox as it takes the focus, and the web view
    // sends the focus to the page.
    act(() => toggle.focus());
    expect(toggle.disabled).toBe(true);
    Object.assign(toggle, { disabled: false }).blur();
    toggle.disabled = true;
    await act(async () => finish());
    expect(document.activeElement).toBe(toggle);
  });
});

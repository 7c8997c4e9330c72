// @vitest-environment jsdom
import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../shell", () => ({ invoke }));

import type { GotifyApplication } from "../gotify/model";
import { AppAvatar, avatarHue, avatarInitials } from "./AppAvatar";
import { createImageCache } from "./imageCache";
import { useCachedImage } from "./useCachedImage";

const app = (over: Partial<GotifyApplication> = {}): GotifyApplication => ({
  id: 7,
  name: "Backup Jobs",
  description: "",
  internal: false,
  image: "",
  ...over,
});

let unique = 0;
/** A URL no earlier test has put in the module's caches. */
const freshUrl = () => `http://h/icon-${++unique}.png`;

beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockReset();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("useCachedImage", () => {
  it("tries three times at about 0, 500 and 1500 ms, then gives up", async () => {
    const cache = createImageCache("get_cached_media", "media");
    const times: number[] = [];
    invoke.mockImplementation(async () => {
      times.push(Date.now());
      return "";
    });
    const start = Date.now();
    const { result } = renderHook(() => useCachedImage(cache.load, cache.invalidate, "http://h/x"));
    expect(result.current.status).toBe("loading");
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(times.map((t) => t - start)).toEqual([0, 500, 1500]);
    expect(result.current.status).toBe("error");
    expect(result.current.src).toBe("");
  });

  it("is idle with no URL and ok once an answer comes", async () => {
    const cache = createImageCache("get_cached_media", "media");
    invoke.mockResolvedValue("data:,img");
    const { result, rerender } = renderHook(({ url }) => useCachedImage(cache.load, cache.invalidate, url), {
      initialProps: { url: "" },
    });
    expect(result.current.status).toBe("idle");
    rerender({ url: "http://h/y" });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toMatchObject({ status: "ok", src: "data:,img" });
  });

  it("never shows the previous image for a new URL", async () => {
    const cache = createImageCache("get_cached_media", "media");
    invoke.mockResolvedValueOnce("data:,first").mockImplementationOnce(() => new Promise(() => {}));
    const seen: string[] = [];
    const { result, rerender } = renderHook(
      ({ url }) => {
        const image = useCachedImage(cache.load, cache.invalidate, url);
        seen.push(`${url}:${image.status}:${image.src}`);
        return image;
      },
      { initialProps: { url: "http://h/1" } },
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.src).toBe("data:,first");
    seen.length = 0;
    rerender({ url: "http://h/2" });
    expect(seen.every((s) => s === "http://h/2:loading:")).toBe(true);
  });

  it("ignores the answer for a URL it no longer shows", async () => {
    const cache = createImageCache("get_cached_media", "media");
    let answerOld!: (v: string) => void;
    invoke
      .mockImplementationOnce(() => new Promise((res) => (answerOld = res)))
      .mockImplementationOnce(() => new Promise(() => {}));
    const { result, rerender } = renderHook(({ url }) => useCachedImage(cache.load, cache.invalidate, url), {
      initialProps: { url: "http://h/old" },
    });
    rerender({ url: "http://h/new" });
    await act(async () => answerOld("data:,old"));
    expect(result.current).toMatchObject({ status: "loading", src: "" });
  });

  it("starts a fresh series on retry and falls to error on a load error of the element", async () => {
    const cache = createImageCache("get_cached_media", "media");
    invoke.mockResolvedValue("");
    const { result } = renderHook(() => useCachedImage(cache.load, cache.invalidate, "http://h/z"));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(invoke).toHaveBeenCalledTimes(3);
    invoke.mockResolvedValue("data:,z");
    act(() => result.current.retry());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current).toMatchObject({ status: "ok", src: "data:,z" });
    expect(invoke).toHaveBeenCalledTimes(4);
    act(() => result.current.onError());
    expect(result.current.status).toBe("error");
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(invoke).toHaveBeenCalledTimes(4);
  });

  it("stops its timer when the element goes away", async () => {
    const cache = createImageCache("get_cached_media", "media");
    invoke.mockResolvedValue("");
    const { unmount } = renderHook(() => useCachedImage(cache.load, cache.invalidate, "http://h/gone"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe("AppAvatar", () => {
  it("shows the icon once loaded; two avatars of one application cost one command", async () => {
    invoke.mockResolvedValue("data:image/png;base64,QQ");
    const a = app({ image: freshUrl() });
    render(
      <>
        <AppAvatar application={a} fallbackId={1} />
        <AppAvatar application={a} fallbackId={1} size={64} />
      </>,
    );
    expect(screen.getAllByRole("img", { name: "Backup Jobs" })[0].textContent).toBe("BJ");
    await act(() => vi.advanceTimersByTimeAsync(0));
    const imgs = screen.getAllByRole("img", { name: "Backup Jobs" }) as HTMLImageElement[];
    expect(imgs.map((i) => [i.tagName, i.getAttribute("src"), i.style.width, i.style.borderRadius])).toEqual([
      ["IMG", "data:image/png;base64,QQ", "40px", "9px"],
      ["IMG", "data:image/png;base64,QQ", "64px", "14px"],
    ]);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0]).toEqual(["get_cached_icon", { url: a.image, trustedHost: null }]);
  });

  it("draws an icon the cache already holds in its first render, with no command", async () => {
    invoke.mockResolvedValue("data:image/png;base64,QQ");
    const a = app({ image: freshUrl() });
    render(<AppAvatar application={a} fallbackId={1} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    invoke.mockClear();
    // A row arriving later: without the cached answer it would draw its initials first.
    const { container } = render(<AppAvatar application={a} fallbackId={1} />);
    expect(container.firstElementChild?.tagName).toBe("IMG");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(container.firstElementChild?.getAttribute("src")).toBe("data:image/png;base64,QQ");
    expect(invoke).not.toHaveBeenCalled();
  });

  it("keeps 200 rows of one failing icon to one command per round of tries", async () => {
    invoke.mockResolvedValue("");
    const a = app({ image: freshUrl() });
    render(
      <>
        {Array.from({ length: 200 }, (_, i) => (
          <AppAvatar key={i} application={a} fallbackId={1} />
        ))}
      </>,
    );
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(invoke).toHaveBeenCalledTimes(3);
    expect(screen.getAllByRole("img")[0].tagName).toBe("DIV");
  });

  it("draws the initials tile at the given size or through CSS variables", () => {
    render(
      <>
        <AppAvatar fallbackId={5} />
        <AppAvatar fallbackId={-1} size={64} />
        <AppAvatar application={app()} fallbackId={0} sizeVar="--toast-icon-size" radiusVar="--toast-icon-radius" />
      </>,
    );
    const [a, b, c] = screen.getAllByRole("img") as HTMLElement[];
    expect([a.getAttribute("aria-label"), a.textContent, a.style.fontSize, a.style.borderRadius]).toEqual([
      "app #5",
      "?",
      "17px",
      "9px",
    ]);
    expect(a.style.backgroundColor).toBe("rgb(163, 41, 112)"); // hsl(325, 60%, 40%)
    expect([b.getAttribute("aria-label"), b.style.fontSize, b.style.width]).toEqual(["app #-1", "27px", "64px"]);
    expect([c.style.width, c.style.borderRadius, c.style.fontSize]).toEqual([
      "var(--toast-icon-size)",
      "var(--toast-icon-radius)",
      "calc(var(--toast-icon-size) * 0.42)",
    ]);
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    [5, 325],
    [-1, 223],
    [0, 0],
    [7, 239],
    [-360, 0],
  ])("hue of id %d is %d", (id, hue) => {
    expect(avatarHue(id)).toBe(hue);
  });

  it.each([
    ["Backup Jobs", "BJ"],
    ["home assistant alerts", "HA"],
    ["  nas  ", "N"],
    ["   ", "?"],
    ["", "?"],
    [undefined, "?"],
    ["\u{1F680} Launches", "\u{1F680}L"],
    ["\u{1F468}\u200D\u{1F469}\u200D\u{1F467} family", "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}F"],
    ["\u{1F1E9}\u{1F1EA}", "\u{1F1E9}\u{1F1EA}"],
    ["e\u0301cole n\u0303o", "E\u0301N\u0303"],
    ["tab\tsep\nline", "TS"],
  ])("initials of %j are %j", (name, initials) => {
    expect(avatarInitials(name)).toBe(initials);
  });
});

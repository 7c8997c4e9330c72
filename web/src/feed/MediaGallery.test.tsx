// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GotifyMessage } from "../gotify/model";

// The image hook's states are given here; the hook itself is tested with the caches.
const image = vi.hoisted(() => ({
  state: { src: "", status: "loading" as "idle" | "loading" | "ok" | "error" },
  retry: vi.fn(),
  onError: vi.fn(),
  urls: [] as string[],
}));
vi.mock("../images", () => ({
  AppAvatar: () => null,
  loadMedia: vi.fn(),
  invalidateMedia: vi.fn(),
  knownMedia: vi.fn(() => ""),
  useCachedImage: (_load: unknown, _forget: unknown, url: string) => {
    image.urls.push(url);
    return { ...image.state, retry: image.retry, onError: image.onError };
  },
}));

const { MediaGallery } = await import("./MediaGallery");
const { MessageDetail } = await import("./MessageDetail");

beforeEach(() => {
  image.retry.mockReset();
  image.onError.mockReset();
  image.urls = [];
});
afterEach(cleanup);

const item = { url: "https://img.example/a.png", alt: "Cover", source: "notification" as const };

describe("MediaGallery", () => {
  it("draws nothing for no images", () => {
    const { container } = render(<MediaGallery media={[]} />);
    expect(container.innerHTML).toBe("");
  });

  it.each([
    ["loading", "", "placeholder"],
    ["error", "", "error"],
    ["ok", "data:image/png;base64,AAAA", "image"],
  ] as const)("status %s shows the %s", (status, src, view) => {
    image.state = { status, src };
    render(<MediaGallery media={[item]} />);
    expect(screen.getByText("Media")).toBeTruthy();
    expect(screen.getByText("Cover").tagName).toBe("FIGCAPTION");
    expect(image.urls).toContain(item.url);
    const link = screen.queryByRole("link");
    if (view === "placeholder") {
      expect(link).toBeNull();
      expect(document.querySelector(".animate-pulse")).not.toBeNull();
    } else if (view === "error") {
      expect(link!.textContent).toBe("Open image");
      expect(link!.getAttribute("href")).toBe(item.url);
      fireEvent.click(screen.getByRole("button", { name: "Retry" }));
      expect(image.retry).toHaveBeenCalledTimes(1);
    } else {
      const img = screen.getByRole("img") as HTMLImageElement;
      expect(img.getAttribute("src")).toBe(src);
      expect(img.alt).toBe("Cover");
      expect(link!.getAttribute("href")).toBe(item.url);
      fireEvent.error(img);
      expect(image.onError).toHaveBeenCalled();
    }
  });
});

describe("MessageDetail body", () => {
  const message = (over: Partial<GotifyMessage>): GotifyMessage => ({
    id: 1,
    appid: 1,
    title: "",
    message: "",
    priority: 0,
    date: "2024-05-10T12:00:00",
    ...over,
  });
  const draw = (m: GotifyMessage) =>
    render(
      <MessageDetail
        message={m}
        pinned={false}
        dismissed={false}
        muteExpiry={null}
        onTogglePin={() => undefined}
        onToggleDismiss={() => undefined}
        onDelete={() => undefined}
        onMuteApp={() => undefined}
        onUnmuteApp={() => undefined}
        gotifyUrl="https://gotify.example/"
      />,
    );

  it("keeps a plain body's line breaks and links its addresses; an untitled message says so", () => {
    draw(message({ message: "line one\nsee https://example.org/x now" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("(no title)");
    expect(screen.getByRole("link").getAttribute("href")).toBe("https://example.org/x");
    const paragraph = screen.getByRole("link").closest("p")!;
    expect(paragraph.textContent).toBe("line one\nsee https://example.org/x now");
    expect(paragraph.className).toContain("whitespace-pre-wrap");
    expect(screen.queryByText("Media")).toBeNull();
    expect(screen.queryByText("← Back to list")).toBeNull();
  });

  it("shows only the notification image in the gallery; body images stay in the body", () => {
    image.state = { status: "loading", src: "" };
    draw(
      message({
        message: "![inline](https://img.example/inline.png)",
        extras: {
          "client::display": { contentType: "text/markdown" },
          "client::notification": { bigImageUrl: "https://img.example/big.png" },
        },
      }),
    );
    expect(image.urls).toEqual(expect.arrayContaining(["https://img.example/big.png"]));
    const figures = document.querySelectorAll("figure");
    expect(figures).toHaveLength(1);
    expect(figures[0].querySelector("figcaption")!.textContent).toBe("Notification image");
  });
});

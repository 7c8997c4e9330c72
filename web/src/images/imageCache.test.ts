import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../shell", () => ({ invoke }));

import { createImageCache, FAILURE_MEMORY_MS } from "./imageCache";

/** A native reply held until the test settles it. */
function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockReset();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("image cache", () => {
  it("answers empty text for an empty URL without a command", async () => {
    const cache = createImageCache("get_cached_icon", "icon");
    expect(await cache.load("")).toBe("");
    expect(invoke).not.toHaveBeenCalled();
  });

  it("shares one command among concurrent loads and keeps the answer", async () => {
    const reply = deferred();
    invoke.mockReturnValue(reply.promise);
    const cache = createImageCache("get_cached_icon", "icon");
    const loads = [cache.load("http://h/a.png"), cache.load("http://h/a.png")];
    reply.resolve("data:image/png;base64,AA");
    expect(await Promise.all(loads)).toEqual(["data:image/png;base64,AA", "data:image/png;base64,AA"]);
    expect(await cache.load("http://h/a.png")).toBe("data:image/png;base64,AA");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("get_cached_icon", { url: "http://h/a.png", trustedHost: null });
  });

  it.each([
    ["an empty reply", () => Promise.resolve(""), false],
    ["a non-text reply", () => Promise.resolve(null), false],
    ["a native error", () => Promise.reject("blocked host: 127.0.0.1"), true],
  ])("remembers %s for the failure memory only", async (_name, reply, warns) => {
    invoke.mockImplementation(reply);
    const cache = createImageCache("get_cached_media", "media");
    const url = "http://h/x.png";
    expect(await cache.load(url)).toBe("");
    if (warns) {
      expect(console.warn).toHaveBeenCalledWith(
        "[media]",
        "cache miss + fetch failed for",
        url,
        "blocked host: 127.0.0.1",
      );
    } else {
      expect(console.warn).not.toHaveBeenCalled();
    }
    vi.advanceTimersByTime(FAILURE_MEMORY_MS - 1);
    expect(await cache.load(url)).toBe("");
    expect(invoke).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(await cache.load(url)).toBe("");
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("asks again at once after a forget, and a success clears the failure", async () => {
    invoke.mockResolvedValueOnce("").mockResolvedValueOnce("data:,ok");
    const cache = createImageCache("get_cached_icon", "icon");
    expect(await cache.load("u")).toBe("");
    cache.invalidate("u");
    expect(await cache.load("u")).toBe("data:,ok");
    cache.invalidate("u");
    invoke.mockResolvedValueOnce("data:,new");
    expect(await cache.load("u")).toBe("data:,new");
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it("keeps a request in flight shared when the URL is forgotten meanwhile", async () => {
    const reply = deferred();
    invoke.mockReturnValue(reply.promise);
    const cache = createImageCache("get_cached_icon", "icon");
    const loads: Promise<string>[] = [];
    for (let i = 0; i < 200; i++) {
      cache.invalidate("http://h/fail.png");
      loads.push(cache.load("http://h/fail.png"));
    }
    reply.resolve("");
    expect(new Set(await Promise.all(loads))).toEqual(new Set([""]));
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("a forget bounded by the time an answer was seen keeps newer answers", async () => {
    invoke.mockResolvedValue("");
    const cache = createImageCache("get_cached_icon", "icon");
    await cache.load("u");
    const seen = Date.now();
    vi.advanceTimersByTime(500);
    cache.invalidate("u", seen);
    await cache.load("u"); // a sibling's retry: fails again, later
    cache.invalidate("u", seen);
    expect(await cache.load("u")).toBe("");
    expect(invoke).toHaveBeenCalledTimes(2);
    invoke.mockResolvedValue("data:,ok");
    cache.invalidate("u");
    await cache.load("u");
    cache.invalidate("u", Date.now());
    expect(await cache.load("u")).toBe("data:,ok");
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it("sends the stored trusted host; empty text stores none", async () => {
    invoke.mockResolvedValue("");
    const cache = createImageCache("get_cached_media", "media");
    cache.setTrustedHost("gotify.lan:8080");
    await cache.load("a");
    cache.setTrustedHost("");
    await cache.load("b");
    expect(invoke.mock.calls.map((c) => c[1].trustedHost)).toEqual(["gotify.lan:8080", null]);
  });

  it("keeps resolved entries when the trusted host changes", async () => {
    invoke.mockResolvedValue("data:,1");
    const cache = createImageCache("get_cached_media", "media");
    await cache.load("a");
    cache.setTrustedHost("other");
    expect(await cache.load("a")).toBe("data:,1");
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe("the page's two caches", () => {
  it.each([
    ["icon", "loadIcon", "setIconTrustedHost", "get_cached_icon"],
    ["media", "loadMedia", "setMediaTrustedHost", "get_cached_media"],
  ] as const)("%s cache sends its own command with its own host", async (_n, load, setHost, command) => {
    vi.resetModules();
    const mod = await import("./imageCache");
    invoke.mockResolvedValue("data:,x");
    mod[setHost]("h:1");
    await mod[load]("http://h/1.png");
    expect(invoke).toHaveBeenCalledWith(command, { url: "http://h/1.png", trustedHost: "h:1" });
    // The other cache's host is untouched.
    const other = load === "loadIcon" ? mod.loadMedia : mod.loadIcon;
    await other("http://h/2.png");
    expect(invoke.mock.calls[1][1].trustedHost).toBeNull();
  });
});

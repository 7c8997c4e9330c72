import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../shell", () => ({ invoke }));

import { createImageCache, FAILURE_MEMORY_MS, MEDIA_BUDGET_CHARS } from "./imageCache";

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

describe("what a cache keeps", () => {
  /** A ten-character answer naming its URL. */
  const answer = (url: string) => `data:,${url}`.padEnd(10, "x");

  // Steps: "a" loads a, "?a" asks what is known of a, "-a" forgets a.
  it.each<[string, number, string[], string[]]>([
    ["everything within the budget", 30, ["a", "b", "c"], ["a", "b", "c"]],
    ["the least recently answered goes first", 20, ["a", "b", "c"], ["b", "c"]],
    ["a load answered from the cache counts as use", 20, ["a", "b", "a", "c"], ["a", "c"]],
    ["a look-up counts as use", 20, ["a", "b", "?a", "c"], ["a", "c"]],
    ["the newest stays even alone over the budget", 5, ["a", "b"], ["b"]],
    ["a forgotten answer frees its share", 20, ["a", "b", "-a", "c"], ["b", "c"]],
    ["no budget: everything", Infinity, ["a", "b", "c", "d"], ["a", "b", "c", "d"]],
  ])("%s", async (_name, budget, steps, kept) => {
    invoke.mockImplementation(async (_cmd, args: { url: string }) => answer(args.url));
    const cache = createImageCache("get_cached_media", "media", budget);
    for (const step of steps) {
      if (step.startsWith("?")) cache.known(step.slice(1));
      else if (step.startsWith("-")) cache.invalidate(step.slice(1));
      else await cache.load(step);
    }
    expect(["a", "b", "c", "d"].filter((url) => cache.known(url) !== "")).toEqual(kept);
    expect(cache.held()).toMatchObject({ entries: kept.length, characters: 10 * kept.length });
  });

  it("asks the native side again for an answer it let go", async () => {
    invoke.mockImplementation(async (_cmd, args: { url: string }) => answer(args.url));
    const cache = createImageCache("get_cached_media", "media", 10);
    await cache.load("a");
    await cache.load("b");
    expect(await cache.load("a")).toBe(answer("a"));
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it("lets failures go once past their memory", async () => {
    const cache = createImageCache("get_cached_media", "media");
    invoke.mockResolvedValue("");
    for (let i = 0; i < 50; i++) await cache.load(`http://cam/snapshot-${i}.jpg`);
    vi.advanceTimersByTime(FAILURE_MEMORY_MS - 10_000);
    for (let i = 0; i < 5; i++) await cache.load(`http://cam/late-${i}.jpg`);
    expect(cache.held().failures).toBe(55);
    vi.advanceTimersByTime(10_000);
    // Any later load lets the old ones go, though none of their URLs comes again.
    invoke.mockResolvedValue("data:,ok");
    await cache.load("http://h/other.png");
    expect(cache.held().failures).toBe(5);
    // One met again past its memory goes at once, before its new answer comes.
    vi.advanceTimersByTime(FAILURE_MEMORY_MS);
    invoke.mockReturnValue(new Promise(() => {}));
    void cache.load("http://cam/late-0.jpg");
    expect(cache.held().failures).toBe(0);
  });
});

describe("the page's two caches", () => {
  it("keep media within the budget and every icon", async () => {
    vi.resetModules();
    const mod = await import("./imageCache");
    // Two answers of just over half the budget each: the second displaces the first.
    const big = "d".repeat(MEDIA_BUDGET_CHARS / 2 + 1);
    invoke.mockResolvedValue(big);
    for (const url of ["http://h/1.jpg", "http://h/2.jpg"]) {
      await mod.loadMedia(url);
      await mod.loadIcon(url);
    }
    expect([mod.knownMedia("http://h/1.jpg"), mod.knownMedia("http://h/2.jpg")]).toEqual(["", big]);
    expect([mod.knownIcon("http://h/1.jpg"), mod.knownIcon("http://h/2.jpg")]).toEqual([big, big]);
  });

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

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { createGotifyClient, type FetchFunction, type GotifyClient } from "./client";
import { GotifyError } from "./errors";
import { startGotifyTestServer, type GotifyTestServer, type LoggedRequest } from "./testing/node.js";
import { shellLikeFetch } from "./testing/shellLike";
import { normalizeGotifyUrl } from "./url";

describe("normalizeGotifyUrl", () => {
  it.each([
    ["  HTTPS://User:Pw@Gotify.Example:443/Base//?q=1#frag  ", "https://gotify.example/Base"],
    ["http://gotify.example:8080///", "http://gotify.example:8080"],
    ["http://gotify.example", "http://gotify.example"],
    ["http://gotify.example/", "http://gotify.example"],
    ["http://[::1]:80/gotify/", "http://[::1]/gotify"],
  ])("%j gives %j", (text, base) => {
    expect(normalizeGotifyUrl(text)).toBe(base);
  });

  it.each([
    ["   ", "Gotify URL is required."],
    ["gotify.example", "Gotify URL is not a valid URL."],
    ["http://", "Gotify URL is not a valid URL."],
    ["ftp://gotify.example", "Gotify URL must use http:// or https://"],
    ["javascript:alert(1)", "Gotify URL must use http:// or https://"],
  ])("%j fails with %j", (text, message) => {
    expect(() => normalizeGotifyUrl(text)).toThrow(expect.objectContaining({ kind: "config-error", message }));
  });

  it("checks the URL before the token", () => {
    expect(() => createGotifyClient({ baseUrl: "", token: "" })).toThrow("Gotify URL is required.");
    expect(() => createGotifyClient({ baseUrl: "http://gotify.example", token: " \t " })).toThrow(
      expect.objectContaining({ kind: "config-error", message: "Gotify client token is required." }),
    );
  });
});

// A reply that the test server cannot be made to give.
const reply =
  (status: number, body: string | null, contentType = "application/json"): FetchFunction =>
  async () =>
    new Response(body, { status, headers: body === null ? {} : { "Content-Type": contentType } });

describe("the REST client against the Gotify test server", () => {
  let server: GotifyTestServer;
  let warn: MockInstance<typeof console.warn>;
  beforeAll(async () => {
    server = await startGotifyTestServer();
  });
  afterAll(() => server.stop());
  beforeEach(async () => {
    await server.control("DELETE", "modes");
    await server.control("DELETE", "requests");
    warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    // Whatever happened, the token went into no log line.
    const logged = JSON.stringify(warn.mock.calls.map((args) => args.map(String)));
    expect(logged).not.toContain(server.clientToken);
    warn.mockRestore();
  });

  const requests = (listener: "main" | "redirect" = "main") =>
    server.control<LoggedRequest[]>("GET", "requests").then((all) => all.filter((r) => r.listener === listener));
  const header = (request: LoggedRequest, name: string) =>
    request.headers.filter(([n]) => n.toLowerCase() === name.toLowerCase()).map(([, value]) => value);

  interface Case {
    name: string;
    /** Prepares the server; what it resolves with goes to `token`, `call` and `resolves`. */
    setup?: () => Promise<unknown>;
    baseUrl?: () => string;
    token?: (prepared: unknown) => string;
    fetch?: () => FetchFunction;
    call: (client: GotifyClient, prepared: unknown) => Promise<unknown>;
    resolves?: (value: unknown, prepared: unknown) => void;
    rejects?: { kind: string; status?: number; message: string };
    wire?: (main: LoggedRequest[], redirect: LoggedRequest[]) => void;
  }

  const cases: Case[] = [
    {
      name: "ping: the trimmed token, Accept and no Origin on the wire",
      token: () => `  ${server.clientToken}\n`,
      call: (c) => c.ping(),
      resolves: (value) => expect(value).toMatchObject({ version: "3.0.0", commit: expect.any(String) }),
      wire: ([request]) => {
        expect([request.method, request.url]).toEqual(["GET", "/version"]);
        expect(header(request, "X-Gotify-Key")).toEqual([server.clientToken]);
        expect(header(request, "Accept")).toEqual(["application/json"]);
        expect(header(request, "Origin")).toEqual([]);
      },
    },
    {
      name: "listMessages: newest first, the default limit, nanosecond dates kept as sent",
      setup: async () => {
        const first = await server.control("POST", "messages", { message: "one" });
        const second = await server.control("POST", "messages", { message: "**two**", title: "T", priority: 8 });
        return [second, first];
      },
      call: (c) => c.listMessages(),
      resolves: (value, pushed) => {
        // The newest two; the server may hold older ones.
        expect((value as unknown[]).slice(0, 2)).toEqual(pushed);
        expect((value as { date: string }[])[0].date).toMatch(/\.\d{1,9}Z$/);
      },
      wire: ([request]) => expect(request.url).toBe("/message?limit=50"),
    },
    {
      name: "listApplications: images made absolute against the server",
      baseUrl: () => `${server.url}/`,
      call: (c) => c.listApplications(),
      resolves: (value) => {
        const apps = value as { id: number; image: string }[];
        expect(apps.map((a) => a.id)).toEqual([1, 2]);
        expect(apps[0].image).toBe(`${server.url}/static/defaultapp.png`);
        expect(apps[1].image).toMatch(new RegExp(`^${server.url}/image/\\w+\\.png$`));
      },
      wire: ([request]) => expect(request.url).toBe("/application"),
    },
    {
      name: "a base with a path: requests go under it",
      baseUrl: () => `${server.url}/gotify//`,
      call: (c) => c.listMessages(3),
      rejects: { kind: "http-error", status: 404, message: "Gotify request failed with status 404." },
      wire: ([request]) => expect(request.url).toBe("/gotify/message?limit=3"),
    },
    {
      name: "a wrong token: 401",
      token: () => "gtfyc.not-a-token",
      call: (c) => c.listApplications(),
      rejects: { kind: "auth-error", status: 401, message: "Invalid or unauthorized Gotify client token." },
    },
    {
      name: "a revoked token: 401",
      setup: async () => {
        const { token } = await server.control<{ token: string }>("POST", "clients", {});
        await server.control("POST", "tokens/revoke", { token });
        return token;
      },
      token: (revoked) => revoked as string,
      call: (c) => c.listMessages(),
      rejects: { kind: "auth-error", status: 401, message: "Invalid or unauthorized Gotify client token." },
    },
    {
      name: "a foreign Origin reaching the server: 403",
      fetch: () => shellLikeFetch({ origin: "http://evil.example" }),
      call: (c) => c.listMessages(),
      rejects: { kind: "auth-error", status: 403, message: "Invalid or unauthorized Gotify client token." },
    },
    {
      name: "a server error: 500",
      fetch: () => reply(500, '{"error":"Internal Server Error","errorCode":500,"errorDescription":"db"}'),
      call: (c) => c.ping(),
      rejects: { kind: "http-error", status: 500, message: "Gotify request failed with status 500." },
    },
    {
      name: "an HTML page with 200 (a captive portal)",
      setup: () => server.control("POST", "modes", { path: "/version", mode: "html" }),
      call: (c) => c.ping(),
      rejects: { kind: "http-error", status: 200, message: "Gotify returned a response that was not valid JSON." },
    },
    {
      name: "DELETE answered 200 with an empty body; no Accept of ours",
      setup: () => server.control("POST", "messages", { message: "doomed" }),
      call: (c, doomed) => c.deleteMessage((doomed as { id: number }).id),
      resolves: (value) => expect(value).toBeUndefined(),
      wire: (main) => {
        const request = main.at(-1)!;
        expect(request.method).toBe("DELETE");
        expect(request.url).toMatch(/^\/message\/\d+$/);
        expect(header(request, "X-Gotify-Key")).toEqual([server.clientToken]);
        // Node's fetch adds "*/*" itself.
        expect(header(request, "Accept")).not.toContain("application/json");
        expect(header(request, "Origin")).toEqual([]);
      },
    },
    {
      name: "DELETE answered 204",
      fetch: () => reply(204, null),
      call: (c) => c.deleteMessage(5),
      resolves: (value) => expect(value).toBeUndefined(),
    },
    {
      name: "DELETE of a missing message: 404",
      call: (c) => c.deleteMessage(987654),
      rejects: { kind: "http-error", status: 404, message: "Gotify request failed with status 404." },
    },
    {
      name: "a redirect to another origin: the token does not follow",
      setup: () => server.control("POST", "modes", { path: "/version", mode: "redirect", status: 307 }),
      call: (c) => c.ping(),
      // The other origin answers 404 "page not found".
      rejects: { kind: "http-error", status: 404, message: "Gotify request failed with status 404." },
      wire: (main, redirect) => {
        expect(header(main[0], "X-Gotify-Key")).toEqual([server.clientToken]);
        expect(redirect.map((r) => r.url)).toEqual(["/version"]);
        expect(JSON.stringify(redirect)).not.toContain(server.clientToken);
      },
    },
    {
      name: "a server that never answers: unreachable once the shell's silence limit is up",
      setup: () => server.control("POST", "modes", { path: "/message", mode: "hang" }),
      fetch: () => shellLikeFetch({ idleTimeoutMs: 200 }),
      call: (c) => c.listMessages(),
      rejects: { kind: "network-error", message: "Could not reach the Gotify server." },
    },
    {
      name: "a list trickling in far longer than the silence limit, never silent that long, arrives",
      setup: async () => {
        const pushed = await server.control("POST", "messages", { message: "slow ".repeat(40) });
        await server.control("POST", "modes", { path: "/message", mode: "trickle", everyMs: 20, bytes: 16 });
        return pushed;
      },
      fetch: () => shellLikeFetch({ idleTimeoutMs: 200 }),
      call: (c) => c.listMessages(1),
      resolves: (value, pushed) => expect(value).toEqual([pushed]),
    },
    {
      name: "listMessages with since: the newest below that id",
      setup: async () => {
        const older = await server.control<{ id: number }>("POST", "messages", { message: "older" });
        const newer = await server.control<{ id: number }>("POST", "messages", { message: "newer" });
        return [older, newer];
      },
      call: (c, pushed) => c.listMessages(1, (pushed as { id: number }[])[1].id),
      resolves: (value, pushed) => expect(value).toEqual([(pushed as unknown[])[0]]),
      wire: ([request]) => expect(request.url).toMatch(/^\/message\?limit=1&since=\d+$/),
    },
    {
      name: "nothing listening",
      baseUrl: () => "http://127.0.0.1:9",
      call: (c) => c.ping(),
      rejects: { kind: "network-error", message: "Could not reach the Gotify server." },
    },
  ];

  it.each(cases)("$name", async (testCase) => {
    const prepared = await testCase.setup?.();
    const given: RequestInit[] = [];
    const wire = testCase.fetch?.() ?? shellLikeFetch();
    const client = createGotifyClient({
      baseUrl: testCase.baseUrl?.() ?? server.url,
      token: testCase.token?.(prepared) ?? server.clientToken,
      fetch: (url, init) => {
        given.push(init);
        return wire(url, init);
      },
    });

    const outcome = await testCase.call(client, prepared).then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    if (testCase.rejects) {
      expect(outcome).toHaveProperty("error");
      const { error } = outcome as { error: GotifyError };
      expect(error).toBeInstanceOf(GotifyError);
      expect({ kind: error.kind, status: error.status, message: error.message }).toEqual({
        status: undefined,
        ...testCase.rejects,
      });
      expect(error.name).toBe("GotifyError");
    } else {
      expect(outcome).not.toHaveProperty("error");
      testCase.resolves?.((outcome as { value: unknown }).value, prepared);
    }

    // What the client hands to the shell: an empty Origin, which the shell leaves out; Accept on GETs only.
    for (const init of given) {
      const headers = init.headers as Record<string, string>;
      expect(headers.Origin).toBe("");
      expect("Accept" in headers).toBe(init.method === "GET");
    }
    testCase.wire?.(await requests("main"), await requests("redirect"));
  });
});

describe("the REST client's requests and replies", () => {
  let warn: MockInstance<typeof console.warn>;
  beforeEach(() => {
    warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => warn.mockRestore());

  const recording = (answer: FetchFunction) => {
    const urls: string[] = [];
    const fetch: FetchFunction = (url, init) => {
      urls.push(url);
      return answer(url, init);
    };
    return { urls, fetch };
  };

  it.each([
    [undefined, 50],
    [0, 1],
    [-3, 1],
    [1000, 200],
    [7.9, 7],
    [Number.NaN, 50],
  ])("listMessages(%s) asks for %i", async (limit, n) => {
    const { urls, fetch } = recording(reply(200, '{"messages":[]}'));
    const client = createGotifyClient({ baseUrl: "https://gotify.example/base", token: "Ck1Z3y4rM.YtBKq", fetch });
    await client.listMessages(limit);
    expect(urls).toEqual([`https://gotify.example/base/message?limit=${n}`]);
  });

  it.each<[number | undefined, string]>([
    [undefined, "limit=50"],
    [0, "limit=50"],
    [-4, "limit=50"],
    [Number.NaN, "limit=50"],
    [1, "limit=50&since=1"],
    [4294967296, "limit=50&since=4294967296"],
    [12.7, "limit=50&since=12"],
  ])("listMessages(undefined, %s) asks for %s", async (since, query) => {
    const { urls, fetch } = recording(reply(200, '{"messages":[]}'));
    const client = createGotifyClient({ baseUrl: "https://gotify.example", token: "Ck1Z3y4rM.YtBKq", fetch });
    await client.listMessages(undefined, since);
    expect(urls).toEqual([`https://gotify.example/message?${query}`]);
  });

  it("puts no deadline of its own on a transfer: a list that trickles in for minutes arrives", async () => {
    vi.useFakeTimers();
    try {
      // Deadlines follow the fake clock here, so a limit on the whole request would fire.
      vi.spyOn(AbortSignal, "timeout").mockImplementation((ms) => {
        const controller = new AbortController();
        setTimeout(() => controller.abort(new DOMException("The operation timed out.", "TimeoutError")), ms);
        return controller.signal;
      });
      const text = JSON.stringify({ messages: [message] });
      // About two and a half minutes in all.
      const pieces = text.match(/.{1,8}/gs)!;
      const fetch: FetchFunction = async (_url, init) => {
        init.signal?.throwIfAborted();
        let sent = 0;
        const body = new ReadableStream<Uint8Array>({
          async pull(controller) {
            // One piece every 10 s, as a slow link with a facility that streams would deliver it.
            await new Promise((resolve) => setTimeout(resolve, 10_000));
            if (init.signal?.aborted) return controller.error(init.signal.reason);
            controller.enqueue(new TextEncoder().encode(pieces[sent++]));
            if (sent === pieces.length) controller.close();
          },
        });
        return new Response(body, { status: 200 });
      };
      const client = createGotifyClient({ baseUrl: "http://g.example", token: "Ck1Z3y4rM.YtBKq", fetch });
      const listed = client.listMessages();
      await vi.advanceTimersByTimeAsync(pieces.length * 10_000 + 1000);
      await expect(listed).resolves.toEqual([message]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("resolves an application's image against the base's path, the origin, or not at all", async () => {
    const apps = [
      { image: "image/a.png" },
      { image: "/static/b.png" },
      { image: "https://cdn.example/c.png" },
      { image: "" },
      { image: null },
      {},
    ].map((app, i) => ({ id: i + 1, name: `App ${i}`, description: "", internal: false, ...app }));
    const { fetch } = recording(reply(200, JSON.stringify(apps)));
    const client = createGotifyClient({ baseUrl: "https://gotify.example/base/", token: "Ck1Z3y4rM.YtBKq", fetch });
    const listed = await client.listApplications();
    expect(listed.map((a) => a.image)).toEqual([
      "https://gotify.example/base/image/a.png",
      "https://gotify.example/static/b.png",
      "https://cdn.example/c.png",
      "",
      "",
      "",
    ]);
    expect(listed[0]).toEqual({ ...apps[0], image: "https://gotify.example/base/image/a.png" });
  });

  it("keeps a listed message without title or priority, as Gotify may send it", async () => {
    const { title: _title, priority: _priority, ...bare } = message;
    const body = JSON.stringify({ messages: [message, bare] });
    const client = createGotifyClient({
      baseUrl: "http://g.example",
      token: "Ck1Z3y4rM.YtBKq",
      fetch: reply(200, body),
    });
    await expect(client.listMessages()).resolves.toEqual([message, bare]);
  });

  it("reads a reply without messages as an empty list", async () => {
    const client = createGotifyClient({
      baseUrl: "http://g.example",
      token: "Ck1Z3y4rM.YtBKq",
      fetch: reply(200, '{"paging":{}}'),
    });
    await expect(client.listMessages()).resolves.toEqual([]);
  });

  // Valid JSON that the endpoint does not return: an error for the user, never a TypeError later.
  const message = { id: 1, appid: 1, title: "t", message: "m", priority: 5, date: "2026-01-01T00:00:00.123456789Z" };
  it.each<[string, (c: GotifyClient) => Promise<unknown>, unknown]>([
    ["ping: an array", (c) => c.ping(), []],
    ["ping: no version", (c) => c.ping(), { health: "green" }],
    ["ping: null", (c) => c.ping(), null],
    ["listMessages: an array", (c) => c.listMessages(), [message]],
    ["listMessages: messages not a list", (c) => c.listMessages(), { messages: { 0: message } }],
    ["listMessages: a message without an id", (c) => c.listMessages(), { messages: [{ ...message, id: undefined }] }],
    ["listMessages: a textual id", (c) => c.listMessages(), { messages: [{ ...message, id: "1" }] }],
    ["listMessages: a body that is not text", (c) => c.listMessages(), { messages: [{ ...message, message: 7 }] }],
    ["listMessages: null in the list", (c) => c.listMessages(), { messages: [message, null] }],
    ["listApplications: an object", (c) => c.listApplications(), { applications: [] }],
    [
      "listApplications: an application without a name",
      (c) => c.listApplications(),
      [{ id: 1, description: "", internal: false }],
    ],
  ])("%s", async (_, call, body) => {
    const client = createGotifyClient({
      baseUrl: "http://g.example",
      token: "Ck1Z3y4rM.YtBKq",
      fetch: reply(200, JSON.stringify(body)),
    });
    const error = await call(client).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(GotifyError);
    expect(error).toMatchObject({
      kind: "http-error",
      status: 200,
      message: "Gotify returned an unexpected response.",
    });
  });

  it("logs a failure with its URL and error, the token left out", async () => {
    const token = "gtfyc.secret-token-value";
    const failure = new TypeError(`Headers.append: "${token}\u0001" is an invalid header value.`);
    const client = createGotifyClient({
      baseUrl: "http://g.example",
      token,
      fetch: () => Promise.reject(failure),
    });
    const error = await client.ping().catch((e: unknown) => e);
    expect(error).toMatchObject({ kind: "network-error", message: "Could not reach the Gotify server." });
    expect(warn).toHaveBeenCalledTimes(1);
    const [tag, text, url, logged] = warn.mock.calls[0];
    expect([tag, text, url]).toEqual(["[gotify]", "fetch failed:", "http://g.example/version"]);
    expect(String(logged)).not.toContain(token);
    expect(String(logged)).toContain("<token>");
  });

  it("logs a refused request with its status and body, and keeps an ordinary error inspectable", async () => {
    const failure = new TypeError("fetch failed");
    const refused = createGotifyClient({
      baseUrl: "http://g.example",
      token: "Ck1Z3y4rM.YtBKq",
      fetch: reply(401, '{"error":"Unauthorized"}'),
    });
    await refused.ping().catch(() => undefined);
    const unreachable = createGotifyClient({
      baseUrl: "http://g.example",
      token: "Ck1Z3y4rM.YtBKq",
      fetch: () => Promise.reject(failure),
    });
    await unreachable.ping().catch(() => undefined);
    expect(warn.mock.calls).toEqual([
      ["[gotify]", "non-ok response:", "http://g.example/version", 401, '{"error":"Unauthorized"}'],
      ["[gotify]", "fetch failed:", "http://g.example/version", failure],
    ]);
  });

  it("refuses a message id that is not a safe integer before sending anything", async () => {
    const { urls, fetch } = recording(reply(200, ""));
    const client = createGotifyClient({ baseUrl: "http://g.example", token: "Ck1Z3y4rM.YtBKq", fetch });
    await expect(client.deleteMessage(1e21)).rejects.toMatchObject({ kind: "config-error" });
    await expect(client.deleteMessage(Number.NaN)).rejects.toMatchObject({ kind: "config-error" });
    expect(urls).toEqual([]);
  });
});

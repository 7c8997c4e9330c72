import { describe, expect, it, vi } from "vitest";
import { GotifyError } from "../gotify";
import { getPauseState } from "../notify/pause";
import type { Settings } from "../persistence";
import { ControllerCore, connectRetryMs, streamSettleMs } from "./controllerCore";
import { pauseLabel } from "./pauseLabel";
import { fakeDeps, flush, message, messages, type FakeStream } from "./testing/fakeDeps";

const A = "https://a.example";
const B = "https://b.example";

async function started(options: Parameters<typeof fakeDeps>[0] = {}, serverMessages = messages(1, 3)) {
  const fake = fakeDeps(options);
  const server = fake.addServer(A, {
    messages: serverMessages,
    applications: [{ id: 1, name: "App", description: "", internal: false, image: "https://a.example/icon.png" }],
  });
  const core = new ControllerCore(fake.deps);
  core.start();
  await flush();
  return { fake, server, core, ids: () => core.getSnapshot().messages.map((m) => m.id) };
}

describe("start-up", () => {
  it("sets the three tray labels in order, then opens the settings when not configured", async () => {
    const { fake, core } = await started({
      settings: {
        gotifyUrl: "",
        clientToken: "",
        notificationSound: { enabled: true, volume: 3, mode: "all", preset: "soft" },
      },
    });
    expect(fake.invoked.map(([c]) => c).filter((c) => c.startsWith("set_tray"))).toEqual([
      "set_tray_pause_label",
      "set_tray_sound_label",
      "set_tray_toast_monitor",
    ]);
    expect(fake.commands("set_tray_sound_label")).toEqual([{ enabled: true }]);
    expect(fake.commands("set_tray_toast_monitor")).toEqual([{ id: "auto" }]);
    expect(core.getSnapshot()).toMatchObject({ loaded: true, settingsOpen: true, connectionState: "not-configured" });
  });

  it("tells the tray an empty stored monitor as auto, as everything else reads it", async () => {
    const { fake } = await started({ settings: { toastMonitor: "" } });
    expect(fake.commands("set_tray_toast_monitor")).toEqual([{ id: "auto" }]);
  });

  it("keeps a change stored while the local state still loaded, and tells the tray that one", async () => {
    const fake = fakeDeps();
    fake.addServer(A, { messages: messages(1, 3) });
    let releaseMarks!: () => void;
    const marks = new Promise<void>((r) => (releaseMarks = r));
    const loadLocalState = fake.deps.loadLocalState;
    fake.deps.loadLocalState = async () => {
      await marks;
      return loadLocalState();
    };
    const core = new ControllerCore(fake.deps);
    core.start();
    await flush();
    core.applySettings({ ...fake.control.settings, notificationsPaused: true }); // the tray's pause
    releaseMarks();
    await flush();
    expect(core.getSnapshot().settings.notificationsPaused).toBe(true);
    expect(fake.commands("set_tray_pause_label")).toEqual([{ paused: true }]);
  });

  it("when not configured, never draws the not-configured view before the settings", async () => {
    const fake = fakeDeps({ settings: { gotifyUrl: "", clientToken: "" } });
    const core = new ControllerCore(fake.deps);
    const drawn: boolean[] = [];
    core.subscribe(() => drawn.push(core.getSnapshot().loaded && !core.getSnapshot().settingsOpen));
    core.start();
    await flush();
    expect(core.getSnapshot().settingsOpen).toBe(true);
    expect(drawn).not.toContain(true);
  });

  it("settings closed while the tray labels are still being sent stay closed", async () => {
    const fake = fakeDeps({ settings: { gotifyUrl: "", clientToken: "" } });
    const core = new ControllerCore(fake.deps);
    let closed = false;
    core.subscribe(() => {
      if (core.getSnapshot().settingsOpen && !closed) {
        closed = true;
        core.closeSettings();
      }
    });
    core.start();
    await flush();
    expect(closed).toBe(true);
    expect(core.getSnapshot()).toMatchObject({ settingsOpen: false, connectionState: "not-configured" });
  });

  it("shows a store failure as a connection error; Retry reads the stores again", async () => {
    const fake = fakeDeps();
    fake.addServer(A, { messages: messages(1, 2) });
    fake.control.settingsError = new Error("store unreadable");
    const core = new ControllerCore(fake.deps);
    core.start();
    await flush();
    // Not loaded: settings made from the defaults would show, and save, no server.
    expect(core.getSnapshot()).toMatchObject({
      loaded: false,
      connectionState: "error",
      connectionDetail: "store unreadable",
    });
    fake.control.settingsError = undefined;
    await core.fullConnect();
    await flush();
    expect(core.getSnapshot()).toMatchObject({ loaded: true, connectionState: "connected" });
    expect(core.getSnapshot().settings.gotifyUrl).toBe(A);
  });

  it("connects: list in the server's order, trusted host, icons, stream, connected", async () => {
    const { fake, core, ids } = await started();
    expect(ids()).toEqual([3, 2, 1]);
    expect(core.getSnapshot().connectionState).toBe("connected");
    expect(fake.commands("trusted-host")).toEqual([{ host: "a.example" }]);
    expect(fake.commands("load-icon")).toEqual([{ url: "https://a.example/icon.png" }]);
    expect(fake.openStreams().map((s) => s.server.baseUrl)).toEqual([A]);
  });

  it.each([
    [
      "REST",
      (s: ReturnType<typeof fakeDeps>["servers"] extends Map<string, infer T> ? T : never) =>
        (s.pingError = new GotifyError("network-error", "Could not reach the Gotify server.")),
      "Could not reach the Gotify server.",
    ],
    ["a shell", (s: { pingError?: unknown }) => (s.pingError = "store unreadable"), "store unreadable"],
    ["a non-error value", (s: { pingError?: unknown }) => (s.pingError = { code: 5 }), "Unexpected error."],
  ])("a %s failure gives the error view with its text and no stream", async (_name, breakIt, text) => {
    const fake = fakeDeps();
    breakIt(fake.addServer(A) as never);
    const core = new ControllerCore(fake.deps);
    core.start();
    await flush();
    expect(core.getSnapshot()).toMatchObject({ connectionState: "error", connectionDetail: text });
    expect(fake.openStreams()).toEqual([]);
  });
});

describe("a connect asks for the list once its stream is open", () => {
  // The server takes the stream only when the test says so, and holds the list's answer back.
  async function connecting() {
    const fake = fakeDeps();
    let answerList!: () => void;
    const server = fake.addServer(A, {
      messages: messages(1, 3),
      holdsStreams: true,
      listGate: new Promise((r) => (answerList = r)),
    });
    const core = new ControllerCore(fake.deps);
    core.start();
    await flush();
    return { fake, server, core, answerList, ids: () => core.getSnapshot().messages.map((m) => m.id) };
  }

  it("takes what the stream brings meanwhile onto the fetched list, notifying only the unlisted", async () => {
    const { fake, server, core, answerList, ids } = await connecting();
    expect(server.requests).toEqual(["ping"]);
    const stream = fake.lastStream();
    stream.state("open");
    await flush();
    expect(server.requests).toEqual(["ping", "list 50"]);
    stream.push(message(4)); // posted after the server answered the list
    stream.push(message(3)); // posted before: in the list too
    await flush();
    expect(ids()).toEqual([]);
    expect(fake.dispatched).toEqual([]);
    answerList();
    await flush();
    expect(ids()).toEqual([4, 3, 2, 1]);
    expect(fake.dispatched.map((m) => m.id)).toEqual([4]);
    expect(core.getSnapshot()).toMatchObject({ connectionState: "connected", streamLive: true, unreadCount: 4 });
  });

  it.each<[string, (fake: ReturnType<typeof fakeDeps>) => Promise<void>]>([
    ["fails", async (fake) => fake.lastStream().state("closed")],
    ["says nothing for a while", (fake) => fake.advance(streamSettleMs)],
  ])("a stream that %s: the list comes anyway, and the stream backfills once it opens", async (_name, meanwhile) => {
    const { fake, server, answerList, ids } = await connecting();
    answerList();
    await meanwhile(fake);
    await flush();
    expect(ids()).toEqual([3, 2, 1]);
    server.messages = messages(1, 5); // posted before the stream is taken
    fake.lastStream().state("open");
    await flush();
    expect(ids()).toEqual([5, 4, 3, 2, 1]);
    expect(fake.dispatched).toEqual([]);
  });

  it("a stream that opens only after the list was asked for backfills once the list is in place", async () => {
    const { fake, server, answerList, ids } = await connecting();
    await fake.advance(streamSettleMs);
    expect(server.requests).toEqual(["ping", "list 50"]);
    server.messages = messages(1, 4); // posted after the list's answer, before the stream is taken
    fake.lastStream().state("open");
    answerList();
    await flush();
    expect(ids()).toEqual([4, 3, 2, 1]);
  });

  it("a stream that reports its first state at once is not waited for", async () => {
    const fake = fakeDeps();
    fake.addServer(A, { messages: messages(1, 2), holdsStreams: true });
    const deps = fake.deps;
    const createStream = deps.createStream;
    const core = new ControllerCore({
      ...deps,
      createStream: (opts) => {
        const handle = createStream(opts);
        opts.onState("closed");
        return handle;
      },
    });
    core.start();
    await flush();
    expect(core.getSnapshot().messages.map((m) => m.id)).toEqual([2, 1]);
  });

  it.each([
    [
      "refuses the token",
      (stream: FakeStream) => stream.state("auth-error"),
      "Gotify rejected the client token for the stream.",
    ],
    [
      "is followed by a failing list",
      (stream: FakeStream) => stream.state("open"),
      "Could not reach the Gotify server.",
    ],
  ])("a stream that %s leaves the error view", async (_name, meanwhile, text) => {
    const { fake, server, core, answerList } = await connecting();
    if (text.startsWith("Could")) server.listError = new GotifyError("network-error", text);
    meanwhile(fake.lastStream());
    answerList();
    await flush();
    expect(core.getSnapshot()).toMatchObject({ connectionState: "error", connectionDetail: text });
    if (text.startsWith("Could")) expect(fake.openStreams()).toEqual([]);
  });

  it("after a list that failed, a refresh connects", async () => {
    const { fake, server, core, answerList } = await connecting();
    server.listError = new GotifyError("network-error", "Could not reach the Gotify server.");
    fake.lastStream().state("open");
    answerList();
    await flush();
    expect(core.getSnapshot().connectionState).toBe("error");
    server.listError = undefined;
    server.holdsStreams = false;
    await core.refresh(true);
    await flush();
    expect(core.getSnapshot()).toMatchObject({ connectionState: "connected", streamLive: true });
    expect(fake.openStreams()).toHaveLength(1);
  });

  it("a stream that drops and reopens while the list is on its way backfills after it", async () => {
    const { fake, server, answerList, ids } = await connecting();
    const stream = fake.lastStream();
    stream.state("open");
    await flush();
    stream.state("closed");
    server.messages = messages(1, 4); // posted during the drop
    stream.state("open");
    answerList();
    await flush();
    expect(ids()).toEqual([4, 3, 2, 1]);
  });

  it("a connect to B while A's list is on its way closes A's stream and shows B only", async () => {
    const { fake, core, answerList, ids } = await connecting();
    const streamA = fake.lastStream();
    streamA.state("open");
    await flush();
    fake.addServer(B, { messages: messages(100, 101) });
    const toB = { ...fake.control.settings, gotifyUrl: B };
    core.applySettings(toB);
    await core.connect(toB);
    expect(fake.openStreams().map((s) => s.server.baseUrl)).toEqual([B]);
    streamA.closed = false; // a late frame of the closed stream
    streamA.push(message(4));
    answerList();
    await flush();
    expect(ids()).toEqual([101, 100]);
    expect(fake.dispatched).toEqual([]);
  });
});

describe("stream messages", () => {
  it("inserts, notifies only new unseen messages while unfocused, and builds on the current list", async () => {
    const { fake, core, ids } = await started();
    const stream = fake.lastStream();
    stream.state("open");
    stream.push(message(4));
    stream.push(message(5));
    stream.push(message(2)); // listed
    stream.push(message(6, { title: "title 5", message: "body 5", date: message(5).date })); // near duplicate
    await flush();
    expect(ids()).toEqual([5, 4, 3, 2, 1]);
    expect(fake.dispatched.map((m) => m.id)).toEqual([4, 5]);
    expect(core.getSnapshot().unreadCount).toBe(5);
  });

  it("takes a lone message in the task that brought it, notifying it before any other task runs", async () => {
    const { fake, ids } = await started({}, []);
    fake.lastStream().push(message(7));
    expect(ids()).toEqual([7]);
    expect(fake.dispatched.map((m) => m.id)).toEqual([7]);
  });

  it("takes a burst in slices after its first message, in order, drawing between them", async () => {
    const { fake, core, ids } = await started({}, []);
    let clock = 0;
    const now = vi.spyOn(performance, "now").mockImplementation(() => (clock += 5));
    try {
      const drawn: number[] = [];
      core.subscribe(() => drawn.push(core.getSnapshot().messages.length));
      for (let id = 10; id < 20; id++) fake.lastStream().push(message(id));
      await flush();
      expect(ids()).toEqual(messages(10, 19).map((m) => m.id));
      expect(drawn.filter((n, i) => n !== drawn[i - 1])).toEqual([1, 3, 5, 7, 9, 10]);
      expect(fake.dispatched.map((m) => m.id)).toEqual(
        messages(10, 19)
          .reverse()
          .map((m) => m.id),
      );
    } finally {
      now.mockRestore();
    }
  });

  it("does not notify a message fetched over REST that fell out of the list", async () => {
    const { fake, core } = await started({}, messages(1, 50));
    const stream = fake.lastStream();
    for (let id = 100; id < 300; id++) stream.push(message(id));
    await flush();
    expect(core.getSnapshot().messages.some((m) => m.id === 1)).toBe(false);
    fake.dispatched.length = 0;
    stream.push(message(1));
    await flush();
    expect(fake.dispatched).toEqual([]);
  });

  it.each([
    ["focused: only marked read, the badge never counts it", { focused: true, paused: false }, [], [0]],
    ["paused: not notified", { focused: false, paused: true }, [], [0, 1]],
  ])("%s", async (_name, { focused, paused }, dispatched, badges) => {
    const { fake, core } = await started({ focused }, []);
    fake.control.paused = paused;
    fake.lastStream().push(message(9));
    await flush();
    expect(fake.dispatched.map((m) => m.id)).toEqual(dispatched);
    expect(core.getSnapshot().unreadCount).toBe(badges.at(-1));
    expect(fake.commands("update_tray_badge").map((args) => args!.count)).toEqual(badges);
  });

  it("counts failed and unseen deliveries, and resets on a shown one", async () => {
    const { fake, core } = await started({}, []);
    let release!: (v: "toast-shown") => void;
    fake.control.outcomes.push(new Error("both failed"), "no-permission", "muted", new Promise((r) => (release = r)));
    const stream = fake.lastStream();
    for (const id of [10, 11, 12, 13]) stream.push(message(id));
    await flush();
    expect(core.getSnapshot().toastFailureCount).toBe(2);
    expect(fake.warnings.some(([tag, text]) => tag === "notify" && text === "notification failed:")).toBe(true);
    release("toast-shown");
    await flush();
    expect(core.getSnapshot().toastFailureCount).toBe(0);
  });

  it("a rejected stream gives the error view with the stream's text", async () => {
    const { fake, core } = await started();
    fake.lastStream().state("auth-error");
    expect(core.getSnapshot()).toMatchObject({
      connectionState: "error",
      connectionDetail: "Gotify rejected the client token for the stream.",
      streamLive: false,
    });
  });

  it("a rejected stream opened again by the tray's Reconnect backfills and shows the connection", async () => {
    const { fake, server, core, ids } = await started();
    const stream = fake.lastStream();
    stream.state("auth-error"); // a proxy in front of the server, restarting
    server.messages = messages(1, 5); // posted while the stream was refused
    await core.reconnect();
    expect(stream.reconnects).toBe(1);
    stream.state("open");
    await flush();
    expect(ids()).toEqual([5, 4, 3, 2, 1]);
    expect(core.getSnapshot()).toMatchObject({ connectionState: "connected", streamLive: true });
    expect(fake.dispatched).toEqual([]); // a backfill never notifies
  });
});

describe("generations", () => {
  it("a slow connect to A that finishes after a connect to B shows B only", async () => {
    const fake = fakeDeps();
    let openGate!: () => void;
    fake.addServer(A, { messages: messages(1, 2), gate: new Promise((r) => (openGate = r)) });
    fake.addServer(B, { messages: messages(100, 101) });
    const core = new ControllerCore(fake.deps);
    core.start();
    await flush();
    const toB = { ...fake.control.settings, gotifyUrl: B };
    core.applySettings(toB);
    await core.connect(toB);
    openGate();
    await flush();
    expect(core.getSnapshot().messages.map((m) => m.id)).toEqual([101, 100]);
    expect(fake.openStreams().map((s) => s.server.baseUrl)).toEqual([B]);
    expect(core.getSnapshot().connectionState).toBe("connected");
  });

  it("drops the events of an older stream", async () => {
    const { fake, core, ids } = await started();
    const old = fake.lastStream();
    await core.connect(fake.control.settings);
    old.closed = false; // a late frame of the closed stream
    old.push(message(77));
    old.state("auth-error");
    await flush();
    expect(ids()).toEqual([3, 2, 1]);
    expect(core.getSnapshot().connectionState).toBe("connected");
  });
});

describe("backfill and refresh", () => {
  it("after a drop, pages back with since until a listed message, without notifying", async () => {
    const { fake, server, ids } = await started({}, messages(1, 3));
    const stream = fake.lastStream();
    stream.state("open");
    stream.state("closed", "stream closed (code 1006)");
    server.messages = messages(1, 130);
    server.requests.length = 0;
    await fake.advance(1000);
    stream.state("open");
    await flush();
    expect(server.requests).toEqual(["ping", "list 50", "list 50 since 81", "list 50 since 31"]);
    expect(ids()).toEqual(messages(1, 130).map((m) => m.id));
    expect(fake.dispatched).toEqual([]);
  });

  it("racing the reopened stream: pages back to what was listed before, and notifies what the stream queued", async () => {
    const { fake, server, ids } = await started({}, messages(1, 3));
    const stream = fake.lastStream();
    stream.state("open");
    stream.state("closed");
    server.messages = messages(1, 132);
    let answerPing!: () => void;
    server.gate = new Promise((resolve) => (answerPing = resolve));
    server.requests.length = 0;
    stream.state("open");
    await flush();
    // Listed before the first page comes back: it must not stop the paging.
    stream.push(message(131));
    await flush();
    // Still queued when the pages are merged.
    stream.push(message(132));
    answerPing();
    await flush();
    expect(server.requests).toEqual(["ping", "list 50", "list 50 since 83", "list 50 since 33"]);
    expect(ids()).toEqual(messages(1, 132).map((m) => m.id));
    expect(fake.dispatched.map((m) => m.id)).toEqual([131, 132]);
  });

  it.each([
    ["stops at the cap", false, 4, 200],
    ["stops when the server does not page", true, 2, 50],
  ])("%s", async (_name, ignoresSince, lists, kept) => {
    const { fake, server, ids } = await started({}, []);
    server.messages = messages(1, 400);
    server.ignoresSince = ignoresSince;
    const stream = fake.lastStream();
    stream.state("open");
    stream.state("closed");
    stream.state("open");
    await flush();
    expect(server.requests.filter((r) => r.startsWith("list")).length - 1).toBe(lists);
    expect(ids()).toHaveLength(kept);
    expect(ids()[0]).toBe(400);
  });

  it("throttles focus refreshes, forces on online, and always asks a down stream to reconnect", async () => {
    const { fake, server } = await started();
    const stream = fake.lastStream();
    stream.state("closed"); // down, retrying on its own
    const backfills = () => server.requests.filter((r) => r === "ping").length;
    const before = backfills();
    fake.focus(true);
    fake.focus(false);
    await fake.advance(500);
    fake.focus(true);
    await flush();
    expect(backfills() - before).toBe(1);
    expect(stream.reconnects).toBe(2);
    fake.goOnline();
    await flush();
    expect(backfills() - before).toBe(2);
    expect(stream.reconnects).toBe(3);
    await fake.advance(2000);
    fake.becomeVisible();
    await flush();
    expect(backfills() - before).toBe(3);
  });

  it("a clock set back does not hold back the focus refreshes", async () => {
    const { fake, server } = await started();
    const backfills = () => server.requests.filter((r) => r === "ping").length;
    const before = backfills();
    fake.focus(false);
    fake.focus(true);
    await flush();
    fake.control.now -= 2 * 3_600_000; // the wall clock stepped back two hours
    await fake.advance(5000);
    fake.focus(false);
    fake.focus(true);
    await flush();
    expect(backfills() - before).toBe(2);
  });

  // A start against a server that cannot be reached.
  async function unreachable() {
    const fake = fakeDeps();
    const server = fake.addServer(A, {
      messages: messages(1, 2),
      pingError: new GotifyError("network-error", "Could not reach the Gotify server."),
    });
    const core = new ControllerCore(fake.deps);
    core.start();
    await flush();
    return { fake, server, core };
  }

  it("a refresh after a failed connect starts the stream, and the in-flight flag clears after a failure", async () => {
    const { fake, server, core } = await unreachable();
    expect(core.getSnapshot().connectionState).toBe("error");
    await core.refresh(true);
    expect(fake.warnings.some(([tag, text]) => tag === "stream" && text === "reconnect backfill failed:")).toBe(true);
    server.pingError = undefined;
    await core.refresh(true);
    expect(core.getSnapshot().connectionState).toBe("connected");
    expect(fake.openStreams()).toHaveLength(1);
    expect(fake.commands("trusted-host")).toEqual([{ host: "a.example" }]);
  });

  // A start whose connect failed at its first request; the server is up again.
  it("a connect that failed on the network tries again by itself, waiting longer each time", async () => {
    const { fake, server, core } = await unreachable();
    const pings = () => server.requests.filter((r) => r === "ping").length;
    expect(core.getSnapshot().connectionState).toBe("error");
    const tries: number[] = [];
    for (const wait of connectRetryMs.slice(0, 3)) {
      await fake.advance(wait - 1);
      tries.push(pings());
      await fake.advance(1);
      tries.push(pings());
    }
    expect(tries).toEqual([1, 2, 2, 3, 3, 4]);
    server.pingError = undefined; // the server is up again
    await fake.advance(connectRetryMs[3]);
    await flush();
    expect(core.getSnapshot()).toMatchObject({ connectionState: "connected", streamLive: true });
    expect(core.getSnapshot().messages.map((m) => m.id)).toEqual([2, 1]);
    await fake.advance(10 * 60_000);
    expect(pings()).toBe(5);
  });

  it.each([
    ["a refused token", new GotifyError("auth-error", "Gotify rejected the client token.", 401)],
    ["a failure of its own", new Error("down")],
  ])("a connect that failed with %s waits for the user", async (_name, error) => {
    const fake = fakeDeps();
    const server = fake.addServer(A, { pingError: error });
    const core = new ControllerCore(fake.deps);
    core.start();
    await flush();
    await fake.advance(10 * 60_000);
    expect(server.requests.filter((r) => r === "ping")).toHaveLength(1);
  });

  it("a refresh that gets through ends the tries of a failed connect", async () => {
    const { fake, server, core } = await unreachable();
    server.pingError = undefined;
    await core.refresh(true);
    expect(core.getSnapshot().connectionState).toBe("connected");
    await fake.advance(10 * 60_000);
    expect(server.requests.filter((r) => r === "ping")).toHaveLength(2);
    core.dispose();
  });

  async function afterFailedConnect() {
    const fake = fakeDeps();
    const server = fake.addServer(A, { messages: messages(1, 2), pingError: new Error("down") });
    const core = new ControllerCore(fake.deps);
    core.start();
    await flush();
    server.pingError = undefined;
    return { fake, server, core };
  }

  it("a refresh after a failed connect opens the stream before the list, so nothing posted meanwhile is lost", async () => {
    const { fake, server, core } = await afterFailedConnect();
    let answerList!: () => void;
    server.listGate = new Promise((r) => (answerList = r));
    const refreshed = core.refresh(true);
    await flush();
    const stream = fake.lastStream();
    stream.state("open");
    stream.push(message(3)); // posted after the server answered the list
    stream.push(message(2)); // in the list too
    answerList();
    await refreshed;
    await flush();
    expect(core.getSnapshot().messages.map((m) => m.id)).toEqual([3, 2, 1]);
    expect(fake.dispatched.map((m) => m.id)).toEqual([3]);
    expect(core.getSnapshot().connectionState).toBe("connected");
  });

  it("a refresh whose list fails closes the stream it opened and leaves the error", async () => {
    const { fake, server, core } = await afterFailedConnect();
    server.listError = new Error("list failed");
    await core.refresh(true);
    expect(fake.openStreams()).toEqual([]);
    expect(core.getSnapshot()).toMatchObject({ connectionState: "error", connectionDetail: "down" });
  });

  it("never backfills from a server the list does not belong to", async () => {
    const { fake, core, ids } = await started();
    const other = fake.addServer(B, { messages: messages(100, 101) });
    core.applySettings({ ...fake.control.settings, gotifyUrl: B });
    await core.refresh(true);
    fake.lastStream().state("open");
    fake.lastStream().state("closed");
    fake.lastStream().state("open");
    await flush();
    expect(other.requests).toEqual([]);
    expect(ids()).toEqual([3, 2, 1]);
  });

  it("a refresh that brings nothing new changes nothing, so the list is not drawn again", async () => {
    const { fake, server, core } = await started();
    fake.lastStream().state("open");
    await flush();
    const before = core.getSnapshot();
    let changes = 0;
    core.subscribe(() => changes++);
    await core.refresh(true);
    expect(server.requests.at(-1)).toBe("list 50");
    expect(changes).toBe(0);
    expect(core.getSnapshot()).toBe(before);
  });

  it("a refresh that never answers is given up", async () => {
    const { fake, server, core } = await started();
    server.gate = new Promise(() => undefined);
    const first = core.refresh(true);
    await fake.advance(60_000);
    await first;
    server.gate = undefined;
    server.requests.length = 0;
    await core.refresh(true);
    expect(server.requests[0]).toBe("ping");
  });
});

describe("marks and badge", () => {
  it("sends the badge at mount and only on change; a failed save keeps the marks", async () => {
    const { fake, core } = await started();
    fake.control.saveError = new Error("disk full");
    core.markReadMany([3]);
    core.markReadMany([3]);
    core.togglePin(2);
    await flush();
    expect(fake.commands("update_tray_badge")).toEqual([{ count: 0 }, { count: 3 }, { count: 2 }]);
    expect(core.getSnapshot().localState.pinnedIds.has(2)).toBe(true);
    expect(fake.saved).toHaveLength(2);
    expect(fake.warnings.filter(([tag, text]) => tag === "app" && text === "local state save failed:")).toHaveLength(2);
  });

  it("a mark set while the reset is written builds on the empty marks", async () => {
    const { fake, core } = await started({
      localState: { pinnedIds: new Set([1]), dismissedIds: new Set(), readIds: new Set([1, 2]) },
    });
    const reset = core.resetLocalState();
    core.togglePin(3);
    await reset;
    await flush();
    expect(fake.saved.map((s) => [...s.pinnedIds])).toEqual([[], [3]]);
    expect([...core.getSnapshot().localState.pinnedIds]).toEqual([3]);
    expect(core.getSnapshot().unreadCount).toBe(3);
  });

  it("a reset that cannot be written keeps the marks, and gives them back to the store", async () => {
    const { fake, core } = await started({
      localState: { pinnedIds: new Set([1]), dismissedIds: new Set(), readIds: new Set() },
    });
    fake.control.saveError = new Error("disk full");
    await expect(core.resetLocalState()).rejects.toThrow("disk full");
    expect([...core.getSnapshot().localState.pinnedIds]).toEqual([1]);
    // The store took the empty marks before its save failed; it must not write those at exit.
    expect(fake.saved.map((state) => [...state.pinnedIds])).toEqual([[], [1]]);
  });

  it.each([
    [42, 42],
    [1.5, null],
    ["42", null],
    [2 ** 53, null],
  ])("main:select-message with %j selects %j", async (payload, selected) => {
    const { fake, core } = await started();
    core.openSettings();
    fake.emit("main:select-message", payload);
    expect(core.getSnapshot().selectRequest?.id ?? null).toBe(selected);
    expect(core.getSnapshot().settingsOpen).toBe(selected === null);
  });

  it("numbers each request, so the same message asked for again is a new request", async () => {
    const { fake, core } = await started();
    fake.emit("main:select-message", 7);
    const first = core.getSnapshot().selectRequest;
    fake.emit("main:select-message", 7);
    const second = core.getSnapshot().selectRequest;
    expect(second?.id).toBe(7);
    expect(second!.seq).toBeGreaterThan(first!.seq);
  });
});

describe("delete with undo", () => {
  it("deletes after the delay; a second request meanwhile is refused", async () => {
    const { fake, server, core, ids } = await started();
    core.requestDelete([2, 2]);
    expect(fake.confirms).toEqual(['Delete "title 2" from the Gotify server? This cannot be undone.']);
    core.requestDelete([1]);
    expect(fake.alerts).toEqual(["Finish or undo the pending delete before deleting more messages."]);
    expect(core.getSnapshot().pendingDelete).toMatchObject({ ids: [2], label: "1 message" });
    await fake.advance(4999);
    expect(server.requests).not.toContain("delete 2");
    await fake.advance(1);
    expect(server.requests.filter((r) => r.startsWith("delete"))).toEqual(["delete 2"]);
    expect(ids()).toEqual([3, 1]);
    expect(core.getSnapshot().pendingDelete).toBeNull();
  });

  it.each([
    ["undo", (core: ControllerCore) => core.undoDelete(), []],
    ["delete now", (core: ControllerCore) => core.deleteNow(), ["delete 3", "delete 1"]],
  ])("%s", async (_name, act, sent) => {
    const { fake, server, core } = await started();
    core.requestDelete([3, 1]);
    act(core);
    await fake.advance(10_000);
    expect(server.requests.filter((r) => r.startsWith("delete"))).toEqual(sent);
  });

  it("a declined confirmation does nothing", async () => {
    const { fake, core } = await started();
    fake.control.confirmAnswer = false;
    core.requestDelete([1]);
    expect(core.getSnapshot().pendingDelete).toBeNull();
  });

  it("counts a 404 as deleted and reports the other failures", async () => {
    const { fake, server, core, ids } = await started({}, messages(1, 5));
    core.togglePin(1);
    server.deleteErrors.set(1, new GotifyError("http-error", "Gotify request failed with status 404.", 404));
    server.deleteErrors.set(2, new GotifyError("http-error", "Gotify request failed with status 500.", 500));
    server.deleteErrors.set(4, new GotifyError("network-error", "Could not reach the Gotify server."));
    core.requestDelete([1, 2, 3, 4, 5]);
    await fake.advance(5000);
    expect(ids()).toEqual([4, 2]);
    expect(core.getSnapshot().localState.pinnedIds.has(1)).toBe(false);
    expect(fake.alerts).toEqual(["Failed to delete 2 of 5 messages. See console for details."]);
    expect(fake.warnings.filter(([tag]) => tag === "delete").map(([, text, id]) => [text, id])).toEqual([
      ["failed", 2],
      ["failed", 4],
    ]);
  });

  it("is bound to the server at confirmation, and a connection change cancels it", async () => {
    const { fake, server, core } = await started();
    const other = fake.addServer(B, { messages: messages(1, 3) });
    core.requestDelete([1]);
    core.applySettings({ ...fake.control.settings, gotifyUrl: B }); // not yet connected
    await fake.advance(5000);
    expect(server.requests).toContain("delete 1");
    expect(other.requests).not.toContain("delete 1");

    core.applySettings(fake.control.settings);
    core.requestDelete([2]);
    await core.connect({ ...fake.control.settings, gotifyUrl: B });
    expect(core.getSnapshot().pendingDelete).toBeNull();
    await fake.advance(5000);
    expect([...server.requests, ...other.requests]).not.toContain("delete 2");
  });

  it("a delete confirmed after the settings moved on goes to the server the list came from", async () => {
    const { fake, server, core, ids } = await started();
    const other = fake.addServer(B, { messages: messages(1, 3) });
    core.applySettings({ ...fake.control.settings, gotifyUrl: B }); // stored, not yet connected
    core.requestDelete([1]);
    await fake.advance(5000);
    expect(server.requests).toContain("delete 1");
    expect(other.requests).not.toContain("delete 1");
    expect(ids()).toEqual([3, 2]);
  });

  it.each([
    ["a refresh", (core: ControllerCore) => core.refresh(true)],
    ["a reconnect", (core: ControllerCore, settings: Settings) => core.connect(settings)],
  ])("%s whose list was asked for before a delete went through does not bring the message back", async (_name, ask) => {
    const { fake, server, core, ids } = await started();
    core.markAllRead();
    let answerList!: () => void;
    server.listGate = new Promise((r) => (answerList = r));
    const listed = ask(core, fake.control.settings);
    await flush();
    fake.lastStream().state("open");
    await flush();
    core.requestDelete([2]);
    core.deleteNow();
    await flush();
    expect(server.messages.map((m) => m.id)).toEqual([3, 1]);
    answerList();
    await listed;
    await flush();
    expect(ids()).toEqual([3, 1]);
    expect(core.getSnapshot().unreadCount).toBe(0);
  });

  it("unmounting drops the pending delete", async () => {
    const { fake, server, core } = await started();
    core.requestDelete([1]);
    core.dispose();
    await fake.advance(5000);
    expect(server.requests).not.toContain("delete 1");
    expect(fake.openStreams()).toEqual([]);
  });
});

describe("pause-label clock", () => {
  it("judges a record handed over at the time it comes, however long the clock stood still", async () => {
    const { fake, core } = await started();
    const settings = fake.control.settings;
    core.applySettings({ ...settings, notificationsSnoozedUntil: fake.control.now + 15 * 60_000 });
    await fake.advance(60_000);
    core.applySettings({ ...core.getSnapshot().settings, notificationsPaused: true }); // the badge: "paused"
    await fake.advance(3 * 3_600_000); // the snooze ended long ago
    core.applySettings({ ...core.getSnapshot().settings, notificationsPaused: false });
    const { pauseClock } = core.getSnapshot();
    expect(getPauseState(core.getSnapshot().settings, pauseClock)).toEqual({ kind: "none" });
  });

  // What the header shows, and what it should show now.
  const shown = (core: ControllerCore) => {
    const { settings, pauseClock } = core.getSnapshot();
    return pauseLabel(getPauseState(settings, pauseClock), pauseClock);
  };
  const truth = (core: ControllerCore, now: number) => pauseLabel(getPauseState(core.getSnapshot().settings, now), now);

  it("keeps a snooze's time left while visible, never ticks while hidden, and catches up the moment the page shows", async () => {
    const { fake, core } = await started({ settings: { notificationsSnoozedUntil: 1_000_000 + 2 * 3_600_000 } });
    expect(shown(core)).toBe("snoozed 2h");
    await fake.advance(30_000);
    expect(shown(core)).toBe("snoozed 2h");
    await fake.advance(30_000);
    expect(shown(core)).toBe("snoozed 1h 59m");

    fake.becomeHidden();
    const hiddenAt = core.getSnapshot().pauseClock;
    await fake.advance(10 * 60_000);
    expect(core.getSnapshot().pauseClock).toBe(hiddenAt);

    fake.becomeVisible();
    expect(shown(core)).toBe("snoozed 1h 49m");
    await fake.advance(60_000);
    expect(shown(core)).toBe(truth(core, fake.control.now));
  });

  it("a snooze set while visible steps on each whole minute, not a tick later", async () => {
    const { fake, core } = await started();
    await fake.advance(3 * 60_000); // the clock now waits minutes for a change
    core.applySettings({
      ...core.getSnapshot().settings,
      notificationsSnoozedUntil: fake.control.now + 10 * 60_000 + 20_000,
    });
    expect(shown(core)).toBe("snoozed 11m");
    await fake.advance(20_000);
    expect(shown(core)).toBe("snoozed 10m");
    await fake.advance(10 * 60_000);
    expect(shown(core)).toBe("");
  });

  it("renders nothing while nothing is paused, yet shows quiet hours from their start", async () => {
    const at = new Date(1_000_000 + 3 * 60_000);
    const hm = (d: Date) => `${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
    const quietHours = { enabled: true, start: hm(at), end: hm(new Date(at.getTime() + 3_600_000)) };
    const { fake, core } = await started({ settings: { quietHours } });
    const before = core.getSnapshot();
    await fake.advance(60_000);
    expect(core.getSnapshot()).toBe(before);

    await fake.advance(3 * 60_000);
    expect(shown(core)).toBe(truth(core, fake.control.now));
    expect(shown(core)).toMatch(/^quiet until /);
  });
});

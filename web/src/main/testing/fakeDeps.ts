// Fakes for the controller: servers by URL, streams the test drives, a clock and timers it moves.
import { GotifyError, type GotifyApplication, type GotifyMessage, type StreamState } from "../../gotify";
import type { DispatchOutcome } from "../../notify/dispatch";
import { emptyLocalState, type LocalState, type Settings } from "../../persistence";
import { visibleTimer } from "../../ui/visibleTimer";
import type { ControllerClient, ControllerDeps, ServerAccess } from "../controllerCore";

export function message(id: number, fields: Partial<GotifyMessage> = {}): GotifyMessage {
  return {
    id,
    appid: 1,
    title: `title ${id}`,
    message: `body ${id}`,
    priority: 5,
    date: new Date(1_700_000_000_000 + id * 1000).toISOString(),
    ...fields,
  };
}

/** Newest first, ids from..to descending. */
export function messages(from: number, to: number): GotifyMessage[] {
  const list: GotifyMessage[] = [];
  for (let id = to; id >= from; id--) list.push(message(id));
  return list;
}

export interface FakeServer {
  token: string;
  messages: GotifyMessage[];
  applications: GotifyApplication[];
  /** Thrown by ping when set. */
  pingError?: unknown;
  /** When set, ping waits for it. */
  gate?: Promise<void>;
  /** When set, listing the messages waits for it, then throws `listError` if that is set. */
  listGate?: Promise<void>;
  listError?: unknown;
  /** Leaves new streams connecting, for the test to open or fail. */
  holdsStreams?: boolean;
  /** Ignores `since` like a server without paging. */
  ignoresSince?: boolean;
  deleteErrors: Map<number, unknown>;
  requests: string[];
}

export function fakeServer(fields: Partial<FakeServer> = {}): FakeServer {
  return { token: "tok", messages: [], applications: [], deleteErrors: new Map(), requests: [], ...fields };
}

export interface FakeStream {
  server: ServerAccess;
  closed: boolean;
  reconnects: number;
  state(state: StreamState, detail?: string): void;
  push(message: GotifyMessage): void;
}

interface Timer {
  at: number;
  callback: () => void;
}

export function fakeDeps(options: { settings?: Partial<Settings>; localState?: LocalState; focused?: boolean } = {}) {
  const servers = new Map<string, FakeServer>();
  const streams: FakeStream[] = [];
  const invoked: [string, Record<string, unknown> | undefined][] = [];
  const warnings: unknown[][] = [];
  const alerts: string[] = [];
  const confirms: string[] = [];
  const dispatched: GotifyMessage[] = [];
  const saved: LocalState[] = [];
  const eventHandlers = new Map<string, (payload: unknown) => void>();
  let focusHandler: ((focused: boolean) => void) | null = null;
  let visibleHandler: (() => void) | null = null;
  let onlineHandler: (() => void) | null = null;
  const visibilityHandlers = new Set<() => void>();
  const timers = new Set<Timer>();

  const control = {
    now: 1_000_000,
    focused: options.focused ?? false,
    visible: true,
    paused: false,
    confirmAnswer: true,
    settingsError: null as unknown,
    saveError: null as unknown,
    /** What the next dispatches resolve with (or reject with, when an Error). */
    outcomes: [] as (DispatchOutcome | Error | Promise<DispatchOutcome>)[],
    settings: {
      gotifyUrl: "https://a.example",
      clientToken: "tok",
      notificationsPaused: false,
      ...options.settings,
    } as Settings,
    localState: options.localState ?? emptyLocalState,
  };

  function clientFor(server: ServerAccess): ControllerClient {
    if (server.baseUrl.trim() === "") throw new GotifyError("config-error", "Gotify URL is required.");
    const s = servers.get(server.baseUrl);
    const check = async () => {
      if (!s) throw new GotifyError("network-error", "Could not reach the Gotify server.");
      if (s.token !== server.token)
        throw new GotifyError("auth-error", "Invalid or unauthorized Gotify client token.", 401);
      return s;
    };
    return {
      async ping() {
        const srv = await check();
        srv.requests.push("ping");
        if (srv.gate) await srv.gate;
        if (srv.pingError) throw srv.pingError;
        return { version: "3.0.0" };
      },
      async listMessages(limit = 50, since?: number) {
        const srv = await check();
        srv.requests.push(since === undefined ? `list ${limit}` : `list ${limit} since ${since}`);
        const older = since === undefined || srv.ignoresSince ? srv.messages : srv.messages.filter((m) => m.id < since);
        // Fresh objects on every answer, as parsed JSON would be; what the server held when asked.
        const answer = structuredClone(older.slice(0, limit));
        if (srv.listGate) await srv.listGate;
        if (srv.listError) throw srv.listError;
        return answer;
      },
      async listApplications() {
        return structuredClone((await check()).applications);
      },
      async deleteMessage(id) {
        const srv = await check();
        srv.requests.push(`delete ${id}`);
        const error = srv.deleteErrors.get(id);
        if (error) throw error;
        srv.messages = srv.messages.filter((m) => m.id !== id);
      },
    };
  }

  const deps: ControllerDeps = {
    loadSettings: async () => {
      if (control.settingsError) throw control.settingsError;
      return control.settings;
    },
    loadLocalState: async () => control.localState,
    saveLocalState: async (state) => {
      saved.push(state);
      if (control.saveError) throw control.saveError;
    },
    resetLocalState: async () => {
      saved.push(emptyLocalState);
      if (control.saveError) throw control.saveError;
      return emptyLocalState;
    },
    createClient: clientFor,
    createStream(opts) {
      const stream: FakeStream = {
        server: { baseUrl: opts.baseUrl, token: opts.token },
        closed: false,
        reconnects: 0,
        state: (state, detail) => {
          if (!stream.closed) opts.onState(state, detail);
        },
        push: (m) => {
          if (!stream.closed) opts.onMessage(m);
        },
      };
      streams.push(stream);
      opts.onState("connecting");
      // A server that is up, with the token it knows, takes the stream a moment later.
      const srv = servers.get(opts.baseUrl);
      if (srv && srv.token === opts.token && !srv.holdsStreams)
        queueMicrotask(() => {
          if (!stream.closed) opts.onState("open");
        });
      return {
        close: () => void (stream.closed = true),
        reconnectNow: () => void stream.reconnects++,
      };
    },
    dispatch: async (m) => {
      dispatched.push(m);
      const outcome = control.outcomes.shift() ?? "toast-shown";
      if (outcome instanceof Error) throw outcome;
      return outcome;
    },
    isPaused: () => control.paused,
    setTrustedHost: (host) => void invoked.push(["trusted-host", { host }]),
    loadIcon: (url) => void invoked.push(["load-icon", { url }]),
    invoke: async (command, args) => {
      invoked.push([command, args]);
      return null;
    },
    listen: async (event, handler) => {
      eventHandlers.set(event, handler);
      return () => eventHandlers.delete(event);
    },
    isWindowFocused: async () => control.focused,
    onFocusChanged: async (handler) => {
      focusHandler = handler;
      return () => (focusHandler = null);
    },
    onVisible: (handler) => {
      visibleHandler = handler;
      return () => (visibleHandler = null);
    },
    onOnline: (handler) => {
      onlineHandler = handler;
      return () => (onlineHandler = null);
    },
    confirm: (text) => {
      confirms.push(text);
      return control.confirmAnswer;
    },
    alert: (text) => void alerts.push(text),
    warn: (...values) => void warnings.push(values),
    now: () => control.now,
    setTimeout: (callback, ms) => {
      const timer: Timer = { at: control.now + ms, callback };
      timers.add(timer);
      return timer;
    },
    clearTimeout: (timer) => void timers.delete(timer as Timer),
    visibleTimer: (callback, delay) =>
      visibleTimer(callback, delay, {
        visibility: {
          isVisible: () => control.visible,
          onChange: (handler) => {
            visibilityHandlers.add(handler);
            return () => visibilityHandlers.delete(handler);
          },
        },
        timers: deps,
      }),
    schedule: (callback) => void setTimeout(callback, 0),
  };

  return {
    deps,
    control,
    servers,
    streams,
    invoked,
    warnings,
    alerts,
    confirms,
    dispatched,
    saved,
    addServer(url: string, fields: Partial<FakeServer> = {}) {
      const s = fakeServer(fields);
      servers.set(url, s);
      return s;
    },
    lastStream: () => streams.at(-1)!,
    openStreams: () => streams.filter((s) => !s.closed),
    emit: (event: string, payload: unknown) => eventHandlers.get(event)?.(payload),
    focus: (focused: boolean) => {
      control.focused = focused;
      focusHandler?.(focused);
    },
    becomeVisible: () => {
      control.visible = true;
      for (const handler of [...visibilityHandlers]) handler();
      visibleHandler?.();
    },
    becomeHidden: () => {
      control.visible = false;
      for (const handler of [...visibilityHandlers]) handler();
    },
    goOnline: () => onlineHandler?.(),
    commands: (name: string) => invoked.filter(([c]) => c === name).map(([, a]) => a),
    /** Moves the clock, firing the timers that fall due. */
    async advance(ms: number) {
      const end = control.now + ms;
      for (;;) {
        const due = [...timers].filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        control.now = due.at;
        timers.delete(due);
        due.callback();
        await flush();
      }
      control.now = end;
      await flush();
    },
  };
}

/** Lets every pending promise chain run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

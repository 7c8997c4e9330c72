// The main window's product state and its connection to the Gotify server, without React or a
// display: everything reaches it through `ControllerDeps`, and the page renders its snapshots.
import {
  GotifyError,
  normalizeGotifyUrl,
  type GotifyApplication,
  type GotifyMessage,
  type StreamState,
} from "../gotify";
import type { DispatchOutcome } from "../notify/dispatch";
import {
  emptyLocalState,
  isConfigured,
  normalizeNotificationSound,
  readToastMonitor,
  settingsStoreDefaults,
  type LocalState,
  type Settings,
} from "../persistence";
import type { ConnectionState, VisibleTimer } from "../ui";
import { getPauseState } from "../notify/pause";
import { nextPauseLabelChange, pauseLabel } from "./pauseLabel";
import { confirmationText, deleteTexts, pendingLabel, undoDelayMs, uniqueIds } from "./deleteRequest";
import { forgetIds, markRead, setMarks, toggleMark, type MarkChange } from "./localMarks";
import { reuseApplications } from "./applicationList";
import { insertMessage, listCap, mergeMessages, restFetchLimit, unreadCount, withoutIds } from "./messageList";

export const refreshThrottleMs = 2000;
/** A refresh never stays in flight longer than this, whatever its requests do. */
export const refreshTimeoutMs = 60_000;
export const pauseClockLongestWaitMs = 5 * 60_000;
/** Stream messages are taken in slices of about this much work, so a burst never blocks the page long. */
export const streamSliceMs = 8;
/** A connect asks for the list once its stream has opened, or failed to, or after this long. */
export const streamSettleMs = 2000;
/**
 * Delays before a connect that failed on the network or the server tries again by itself: a program
 * left in the tray (started before the server, or across its restart) would otherwise wait for a
 * focus, a visibility change or `online` that may never come.
 */
export const connectRetryMs = [2000, 5000, 15_000, 30_000, 60_000] as const;

export const controllerTexts = {
  streamRejected: "Gotify rejected the client token for the stream.",
  unexpected: "Unexpected error.",
} as const;

/** What the controller needs of a REST client. */
export interface ControllerClient {
  ping(): Promise<unknown>;
  listMessages(limit?: number, since?: number): Promise<GotifyMessage[]>;
  listApplications(): Promise<GotifyApplication[]>;
  deleteMessage(id: number): Promise<void>;
}

export interface ControllerStream {
  close(): void;
  reconnectNow(): void;
}

export interface ServerAccess {
  baseUrl: string;
  token: string;
}

type Unlisten = () => void;

export interface ControllerDeps {
  loadSettings(): Promise<Settings>;
  loadLocalState(): Promise<LocalState>;
  saveLocalState(state: LocalState): Promise<void>;
  /** Writes empty marks in line with `saveLocalState`'s writes. */
  resetLocalState(): Promise<LocalState>;
  createClient(server: ServerAccess): ControllerClient;
  createStream(
    options: ServerAccess & {
      onMessage(message: GotifyMessage): void;
      onState(state: StreamState, detail?: string): void;
    },
  ): ControllerStream;
  dispatch(
    message: GotifyMessage,
    application: GotifyApplication | undefined,
    settings: Settings,
  ): Promise<DispatchOutcome>;
  isPaused(settings: Settings): boolean;
  setTrustedHost(host: string): void;
  loadIcon(url: string): void;
  /** A command to the native side; failures are the caller's. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  isWindowFocused(): Promise<boolean>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten>;
  /** The document became visible. */
  onVisible(handler: () => void): Unlisten;
  onOnline(handler: () => void): Unlisten;
  confirm(text: string): boolean;
  alert(text: string): void;
  warn(tag: string, ...values: unknown[]): void;
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
  /** `callback` after `delay()` ms and again after each call, while the page is visible, and at
   * once when it becomes visible. */
  visibleTimer(callback: () => void, delay: () => number): VisibleTimer;
  /** Runs the callback in a later task, after the page has had a chance to draw. */
  schedule(callback: () => void): void;
}

export interface PendingDelete {
  ids: readonly number[];
  label: string;
  /** Numbers each pending delete, so its countdown starts afresh. */
  serial: number;
}

export interface ControllerState {
  settings: Settings;
  /** The settings and the local state have been read. */
  loaded: boolean;
  connectionState: ConnectionState;
  connectionDetail?: string;
  streamLive: boolean;
  messages: readonly GotifyMessage[];
  applications: readonly GotifyApplication[];
  refreshing: boolean;
  settingsOpen: boolean;
  localState: LocalState;
  toastFailureCount: number;
  pendingDelete: PendingDelete | null;
  pauseClock: number;
  /** The last message the native side asked to show; `seq` grows with every request. */
  selectRequest: { id: number; seq: number } | null;
  unreadCount: number;
}

/** The text shown for a failure. The shell's own failures (the stores') come as plain texts. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string" && error !== "") return error;
  return controllerTexts.unexpected;
}

/** The server a URL and token reach; two records with the same key talk to the same account. */
export function serverKey(server: ServerAccess): string {
  let base: string;
  try {
    base = normalizeGotifyUrl(server.baseUrl);
  } catch {
    base = server.baseUrl.trim();
  }
  return `${base}\n${server.token.trim()}`;
}

/** The host (with a port other than the scheme's default) of the server URL; null when it does not parse. */
export function trustedHostOf(url: string): string | null {
  try {
    return new URL(url.trim()).host;
  } catch {
    return null;
  }
}

const isShown = (outcome: DispatchOutcome) => outcome === "toast-shown" || outcome === "native-shown";
const isNotFound = (error: unknown) => error instanceof GotifyError && error.status === 404;
// A refused token or a URL that is no server's waits for the user.
const worthRetrying = (error: unknown) =>
  error instanceof GotifyError && (error.kind === "network-error" || error.kind === "http-error");
const accessOf = (settings: Settings): ServerAccess => ({ baseUrl: settings.gotifyUrl, token: settings.clientToken });

class Stale extends Error {}

interface Connection {
  generation: number;
  stream: ControllerStream | null;
  /** The server this generation talks to; null when not configured. */
  server: ServerAccess | null;
  key: string | null;
}

interface QueuedDelete extends PendingDelete {
  server: ServerAccess;
  key: string;
}

export class ControllerCore {
  #deps: ControllerDeps;
  #state: ControllerState;
  #listeners = new Set<() => void>();

  #started = false;
  #disposed = false;
  #connectRetry: unknown = null;
  /** Failed connects in a row, for the delay of the next try. */
  #connectFailures = 0;
  /** How many stored records the settings store has handed over. */
  #settingsApplied = 0;
  #cleanups: Unlisten[] = [];
  #pauseTimer: VisibleTimer | null = null;

  // Each connect starts a generation; results and stream events of an older one are dropped.
  #generation = 0;
  #connection: Connection = { generation: 0, stream: null, server: null, key: null };
  // The server whose messages the list holds.
  #listServer: string | null = null;
  /** Lists on their way, by server: ids deleted there meanwhile may still be in their answers. */
  #listsInFlight = new Set<{ key: string; deleted: Set<number> }>();
  #seenIds = new Set<number>();
  #appById = new Map<number, GotifyApplication>();
  #windowFocused = true;
  #streamOpen = false;
  #streamDownSince: number | null = null;
  #refreshInFlight = false;
  #lastRefreshAt = 0;
  #fullConnects = 0;
  #badgeSent: number | null = null;
  #badgeQueued = false;
  // Stream messages not yet taken into the list, in order of arrival.
  #inbox: GotifyMessage[] = [];
  #drainScheduled = false;
  // The generation whose connect still waits for its list: its stream messages wait in the inbox.
  #listAwaited: number | null = null;
  // Counts the stream's refusals of the token, so a fetch that ends after one keeps its error.
  #streamRejections = 0;
  // Whether the current stream has opened, failed or been refused at least once, and what ends the
  // wait of a connect for that.
  #streamSettledOnce = false;
  #onStreamSettled: (() => void) | null = null;
  // A reopened stream's backfill that had to wait for the list of a connect.
  #backfillOwed = false;

  #pending: QueuedDelete | null = null;
  #undoTimer: unknown = null;
  #deleteSerial = 0;

  constructor(deps: ControllerDeps) {
    this.#deps = deps;
    this.#state = {
      settings: { ...settingsStoreDefaults },
      loaded: false,
      connectionState: "not-configured",
      streamLive: false,
      messages: [],
      applications: [],
      refreshing: false,
      settingsOpen: false,
      localState: emptyLocalState,
      toastFailureCount: 0,
      pendingDelete: null,
      pauseClock: deps.now(),
      selectRequest: null,
      unreadCount: 0,
    };
  }

  // ---- rendered state ----

  readonly getSnapshot = (): ControllerState => this.#state;

  readonly subscribe = (listener: () => void): Unlisten => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  // Every change of the rendered state goes through here, so the state read by handlers and the
  // state rendered are one and the same.
  #set(patch: Partial<ControllerState>): void {
    if (this.#disposed) return;
    const current = this.#state as unknown as Record<string, unknown>;
    if (Object.entries(patch).every(([key, value]) => Object.is(current[key], value))) return;
    const next = { ...this.#state, ...patch };
    if (patch.messages !== undefined || patch.localState !== undefined) {
      next.unreadCount = unreadCount(next.messages, next.localState.readIds);
    }
    this.#state = next;
    if (patch.settings !== undefined) this.#pauseTimer?.reschedule();
    this.#sendBadge();
    for (const listener of this.#listeners) listener();
  }

  // Sent once per turn of the event loop with the count as it then stands, so a burst of
  // messages costs one command.
  #sendBadge(): void {
    if (this.#badgeQueued) return;
    this.#badgeQueued = true;
    queueMicrotask(() => {
      this.#badgeQueued = false;
      const count = this.#state.unreadCount;
      if (count === this.#badgeSent || this.#disposed) return;
      this.#badgeSent = count;
      this.#deps.invoke("update_tray_badge", { count }).catch(() => undefined);
    });
  }

  #setMessages(messages: readonly GotifyMessage[]): void {
    if (messages !== this.#state.messages) this.#set({ messages });
  }

  // ---- lifecycle ----

  /** Runs the start-up; call once. */
  start(): void {
    if (this.#started || this.#disposed) return;
    this.#started = true;
    this.#sendBadge();
    this.#registerListeners();
    void this.#startUp();
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#generation++;
    this.#closeStream();
    this.#cancelConnectRetry();
    this.#cancelUndoTimer();
    this.#pending = null;
    this.#disposed = true;
    for (const cleanup of this.#cleanups.splice(0)) cleanup();
    this.#listeners.clear();
  }

  get disposed(): boolean {
    return this.#disposed;
  }

  #track(registration: Promise<Unlisten>): void {
    registration.then(
      (unlisten) => {
        if (this.#disposed) unlisten();
        else this.#cleanups.push(unlisten);
      },
      (error: unknown) => this.#deps.warn("app", "listener registration failed:", error),
    );
  }

  #registerListeners(): void {
    const d = this.#deps;
    d.isWindowFocused().then(
      (focused) => {
        if (this.#disposed) return;
        this.#windowFocused = focused;
        if (focused) this.markAllRead();
      },
      () => undefined,
    );
    this.#track(
      d.onFocusChanged((focused) => {
        this.#windowFocused = focused;
        if (!focused) return;
        this.markAllRead();
        void this.refresh();
      }),
    );
    this.#cleanups.push(d.onVisible(() => void this.refresh()));
    this.#cleanups.push(
      d.onOnline(() => {
        const stream = this.#connection.stream;
        stream?.reconnectNow();
        void this.refresh(true, stream !== null);
      }),
    );
    this.#track(
      d.listen("main:select-message", (payload) => {
        if (typeof payload !== "number" || !Number.isSafeInteger(payload)) return;
        const seq = (this.#state.selectRequest?.seq ?? 0) + 1;
        this.#set({ selectRequest: { id: payload, seq }, settingsOpen: false });
      }),
    );
    const pauseTimer = d.visibleTimer(
      () => this.#movePauseClock(),
      () => this.#untilPauseLabelChange(),
    );
    this.#pauseTimer = pauseTimer;
    this.#cleanups.push(() => pauseTimer.stop());
  }

  async #startUp(): Promise<void> {
    const d = this.#deps;
    const applied = this.#settingsApplied;
    let settings: Settings;
    let localState: LocalState;
    try {
      [settings, localState] = await Promise.all([d.loadSettings(), d.loadLocalState()]);
    } catch (error) {
      // Not loaded: Retry reads the stores again rather than connecting with the defaults.
      this.#set({ connectionState: "error", connectionDetail: errorText(error) });
      return;
    }
    if (this.#disposed) return;
    // A change stored meanwhile (the tray's pause, while the local state still loaded) is newer.
    if (this.#settingsApplied !== applied) settings = this.#state.settings;
    // An unconfigured start shows the settings at once, never the not-configured view first.
    this.#set({
      settings,
      localState,
      loaded: true,
      settingsOpen: this.#state.settingsOpen || !isConfigured(settings),
    });
    // The tray's labels go out alongside the connect: nothing there waits on them.
    const quietly = (command: string, args: Record<string, unknown>) =>
      void d.invoke(command, args).catch(() => undefined);
    quietly("set_tray_pause_label", { paused: settings.notificationsPaused === true });
    quietly("set_tray_sound_label", { enabled: normalizeNotificationSound(settings.notificationSound).enabled });
    quietly("set_tray_toast_monitor", { id: readToastMonitor(settings) });
    if (!isConfigured(settings)) {
      // The settings opened with the load; a close meanwhile stands.
      this.#set({ connectionState: "not-configured" });
      return;
    }
    await this.connect(settings);
  }

  // ---- settings hooks (the settings window and tray bridge build on these) ----

  /** Takes a record the settings store returned as the current settings. */
  applySettings(settings: Settings): void {
    this.#settingsApplied++;
    // Judged now: the clock moves only when the badge would change, so it may be hours old.
    this.#set({ settings, pauseClock: this.#deps.now() });
  }

  openSettings(): void {
    this.#set({ settingsOpen: true });
  }

  closeSettings(): void {
    this.#set({ settingsOpen: false });
  }

  /** Moves the moment at which the header's pause state is evaluated to now. */
  tickPauseClock(): void {
    this.#set({ pauseClock: this.#deps.now() });
  }

  // A render of the whole window only when the header's pause badge reads differently.
  #movePauseClock(): void {
    const now = this.#deps.now();
    const { settings, pauseClock } = this.#state;
    const shown = pauseLabel(getPauseState(settings, pauseClock), pauseClock);
    if (pauseLabel(getPauseState(settings, now), now) !== shown) this.#set({ pauseClock: now });
  }

  // Timed to the badge's next change, never a tick that finds nothing to do; yet it wakes every few
  // minutes at most, so a clock set forward or a machine waking from sleep is soon caught up.
  #untilPauseLabelChange(): number {
    const now = this.#deps.now();
    const next = nextPauseLabelChange(this.#state.settings, now);
    return Math.min(next === null ? Infinity : next - now, pauseClockLongestWaitMs);
  }

  /** The tray's reconnect: the stream at once when there is one, else a connect. */
  reconnect(): Promise<void> {
    const stream = this.#connection.stream;
    if (stream) {
      stream.reconnectNow();
      return Promise.resolve();
    }
    return this.connect(this.#state.settings);
  }

  // ---- connection ----

  #isCurrent(generation: number): boolean {
    return generation === this.#generation && !this.#disposed;
  }

  #closeStream(): void {
    const stream = this.#connection.stream;
    this.#connection = { ...this.#connection, stream: null };
    stream?.close();
    this.#streamSettledOnce = false;
    this.#onStreamSettled?.();
    this.#inbox = [];
    this.#streamOpen = false;
    this.#streamDownSince = null;
    if (this.#state.streamLive) this.#set({ streamLive: false });
  }

  #takeApplications(fetched: readonly GotifyApplication[]): void {
    const applications = reuseApplications(this.#state.applications, fetched);
    if (applications !== this.#state.applications) {
      this.#appById = new Map(applications.map((app) => [app.id, app]));
      this.#set({ applications });
    }
    for (const app of applications) if (app.image) this.#deps.loadIcon(app.image);
  }

  #setTrustedHosts(settings: Settings): void {
    const host = trustedHostOf(settings.gotifyUrl);
    if (host !== null) this.#deps.setTrustedHost(host);
  }

  /** Connects to the server of `settings`: a fresh fetch of the list, then the stream. */
  async connect(settings: Settings): Promise<void> {
    if (this.#disposed) return;
    const generation = ++this.#generation;
    this.#cancelConnectRetry();
    this.#closeStream();
    const key = isConfigured(settings) ? serverKey(accessOf(settings)) : null;
    this.#connection = { generation, stream: null, server: key === null ? null : accessOf(settings), key };
    if (this.#pending && this.#pending.key !== key) this.undoDelete();
    if (key === null) {
      this.#seenIds = new Set();
      this.#listServer = null;
      this.#appById = new Map();
      this.#set({ connectionState: "not-configured", connectionDetail: undefined, messages: [], applications: [] });
      return;
    }
    if (this.#listServer !== key) {
      // Message ids belong to one server: another server's list must not show meanwhile.
      this.#seenIds = new Set();
      this.#listServer = null;
      this.#appById = new Map();
      this.#set({ messages: [], applications: [] });
    }
    this.#set({ connectionState: "connecting", connectionDetail: undefined });
    try {
      const client = this.#deps.createClient(accessOf(settings));
      await client.ping();
      if (!this.#isCurrent(generation)) return;
      // The list is asked for once the stream is open, so that what the list's answer lacks, the
      // stream brings; what it brings meanwhile waits, then goes onto the fetched list like any
      // stream message.
      const rejections = this.#streamRejections;
      await this.#openStreamForList(generation, settings);
      if (!this.#isCurrent(generation)) return;
      this.#backfillOnOpen(rejections);
      const [messages, applications] = await this.#fetchList(key, () =>
        Promise.all([client.listMessages(restFetchLimit), client.listApplications()]),
      );
      if (!this.#isCurrent(generation)) return;
      this.#seenIds = new Set(messages.map((m) => m.id));
      this.#listServer = key;
      this.#setMessages(messages);
      this.#setTrustedHosts(settings);
      this.#takeApplications(applications);
      // A stream that refused the token meanwhile keeps its error.
      if (this.#streamRejections === rejections)
        this.#set({ connectionState: "connected", connectionDetail: undefined });
      if (this.#windowFocused) this.#updateMarks(markRead(messages.map((m) => m.id)));
      this.#connectFailures = 0;
      this.#listReceived(settings);
    } catch (error) {
      if (!this.#isCurrent(generation)) return;
      this.#dropStreamForList();
      this.#set({ connectionState: "error", connectionDetail: errorText(error) });
      if (worthRetrying(error)) this.#retryConnectLater();
    }
  }

  #retryConnectLater(): void {
    const delay = connectRetryMs[Math.min(this.#connectFailures, connectRetryMs.length - 1)];
    this.#connectFailures++;
    this.#connectRetry = this.#deps.setTimeout(() => {
      this.#connectRetry = null;
      void this.connect(this.#state.settings);
    }, delay);
  }

  #cancelConnectRetry(): void {
    if (this.#connectRetry !== null) this.#deps.clearTimeout(this.#connectRetry);
    this.#connectRetry = null;
  }

  #startStream(generation: number, settings: Settings): void {
    this.#closeStream();
    if (!isConfigured(settings) || !this.#isCurrent(generation)) return;
    // Until createStream returns, both are null: its first "connecting" report counts too.
    let stream: ControllerStream | null = null;
    const mine = () => this.#isCurrent(generation) && this.#connection.stream === stream;
    stream = this.#deps.createStream({
      ...accessOf(settings),
      onMessage: (message) => {
        if (mine()) this.#onStreamMessage(message);
      },
      onState: (state, detail) => {
        if (mine()) this.#onStreamState(state, detail);
      },
    });
    if (this.#isCurrent(generation)) this.#connection = { ...this.#connection, stream };
    else stream.close();
  }

  // Starts the stream whose first open the list waits for; what it brings meanwhile waits in the inbox.
  async #openStreamForList(generation: number, settings: Settings): Promise<void> {
    this.#listAwaited = generation;
    this.#backfillOwed = false;
    this.#startStream(generation, settings);
    await this.#streamSettled();
  }

  // The list it waited for failed: without the stream, as before it was opened.
  #dropStreamForList(): void {
    this.#listAwaited = null;
    this.#backfillOwed = false;
    this.#closeStream();
  }

  // Resolves at the stream's first open, failure or refusal, when a newer connect closes it, or
  // after `streamSettleMs`.
  #streamSettled(): Promise<void> {
    if (this.#streamSettledOnce) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = this.#deps.setTimeout(() => settle(), streamSettleMs);
      const settle = () => {
        this.#deps.clearTimeout(timer);
        if (this.#onStreamSettled === settle) this.#onStreamSettled = null;
        resolve();
      };
      this.#onStreamSettled = settle;
    });
  }

  // Called as the list is asked for: a stream not open yet backfills when it opens, since what is
  // posted before that is in neither the list's answer nor the stream.
  #backfillOnOpen(rejections: number): void {
    if (this.#connection.stream === null || this.#streamOpen || this.#streamRejections !== rejections) return;
    this.#streamDownSince ??= this.#deps.now();
  }

  // The list of the current connect (or of the backfill that opened the stream) is in place.
  #listReceived(settings: Settings): void {
    this.#listAwaited = null;
    this.#drainSoon();
    if (this.#backfillOwed) {
      this.#backfillOwed = false;
      void this.backfill(settings);
    }
  }

  #onStreamMessage(message: GotifyMessage): void {
    this.#inbox.push(message);
    if (this.#drainScheduled) return;
    // The turn's first message is taken in the task that brought it, so its notification does not
    // wait behind the page's queued work; the slice scheduled here takes whatever else the turn brings.
    this.#drainSoon();
    if (!this.#disposed && this.#listAwaited !== this.#generation) this.#takeInbox(streamSliceMs);
  }

  #drainSoon(): void {
    if (this.#drainScheduled || this.#inbox.length === 0) return;
    this.#drainScheduled = true;
    this.#deps.schedule(() => this.#drain());
  }

  #drain(): void {
    this.#drainScheduled = false;
    if (this.#disposed || this.#listAwaited === this.#generation) return;
    this.#takeInbox(streamSliceMs);
    this.#drainSoon();
  }

  // Takes queued stream messages one at a time, in order, each building on the list the previous
  // one left, for about `budgetMs` of work; the slice's list and marks are then rendered in one step.
  #takeInbox(budgetMs: number): void {
    const start = performance.now();
    const inbox = this.#inbox;
    let list = this.#state.messages;
    const readNow: number[] = [];
    let taken = 0;
    while (taken < inbox.length) {
      const message = inbox[taken++];
      const wasSeen = this.#seenIds.has(message.id);
      const result = insertMessage(list, message, listCap);
      list = result.list;
      if (result.inserted && !wasSeen) {
        // While the window is focused a new message is only marked read, in the same step as it is
        // listed, so the unread count never counts it.
        if (this.#windowFocused) readNow.push(message.id);
        // Sending a notification costs page time too: it counts against the slice.
        else this.#notify(message);
      }
      if (performance.now() - start >= budgetMs) break;
    }
    this.#inbox = inbox.slice(taken);
    if (readNow.length > 0) this.#updateMarks(markRead(readNow), list);
    else this.#setMessages(list);
  }

  #notify(message: GotifyMessage): void {
    const settings = this.#state.settings;
    if (this.#deps.isPaused(settings)) return;
    this.#deps.dispatch(message, this.#appById.get(message.appid), settings).then(
      (outcome) => {
        if (isShown(outcome)) this.#set({ toastFailureCount: 0 });
        else if (outcome !== "muted") {
          this.#deps.warn("notify", "notification not shown:", outcome);
          this.#set({ toastFailureCount: this.#state.toastFailureCount + 1 });
        }
      },
      (error: unknown) => {
        this.#deps.warn("notify", "notification failed:", error);
        this.#set({ toastFailureCount: this.#state.toastFailureCount + 1 });
      },
    );
  }

  #onStreamState(state: StreamState, detail?: string): void {
    switch (state) {
      case "open": {
        const downSince = this.#streamDownSince;
        this.#streamDownSince = null;
        this.#streamOpen = true;
        this.#set({ streamLive: true });
        this.#streamSettledOnce = true;
        this.#onStreamSettled?.();
        // The server keeps nothing for a client that was away, however briefly.
        if (downSince === null) return;
        if (this.#listAwaited === this.#generation) this.#backfillOwed = true;
        else void this.backfill(this.#state.settings);
        return;
      }
      case "closed":
      case "connecting":
        if (this.#streamOpen && this.#streamDownSince === null) this.#streamDownSince = this.#deps.now();
        this.#streamOpen = false;
        this.#set({ streamLive: false });
        // A stream that could not open: the connect waiting for it goes on without it.
        if (state !== "closed") return;
        this.#streamSettledOnce = true;
        this.#onStreamSettled?.();
        return;
      case "auth-error":
        this.#streamRejections++;
        this.#streamSettledOnce = true;
        this.#onStreamSettled?.();
        this.#streamOpen = false;
        // Down from now on: a stream opened again later (the tray's Reconnect) backfills what came
        // meanwhile, and that backfill is what shows the connection as working again.
        this.#streamDownSince ??= this.#deps.now();
        this.#set({
          streamLive: false,
          connectionState: "error",
          connectionDetail: detail ?? controllerTexts.streamRejected,
        });
        return;
    }
  }

  /** Fetches what the list lacks (never notified); pages back until it meets a listed message. */
  async backfill(settings: Settings): Promise<void> {
    // A connect under way fetches the whole list itself.
    if (!isConfigured(settings) || this.#disposed) return;
    if (this.#state.connectionState === "connecting" || this.#listAwaited === this.#generation) return;
    const generation = this.#generation;
    const key = serverKey(accessOf(settings));
    // Only the server of the current connection: a changed one waits for its own connect.
    if (this.#connection.key !== key) return;
    // What the list held before the server was asked: paging stops there, not at a message the
    // reopened stream has brought meanwhile.
    const known = new Set(this.#listServer === key ? this.#state.messages.map((m) => m.id) : []);
    let opensStream = false;
    try {
      const client = this.#deps.createClient(accessOf(settings));
      await client.ping();
      if (!this.#isCurrent(generation)) return;
      const rejections = this.#streamRejections;
      if (this.#connection.stream === null) {
        // A connect that failed left no stream: this one opens it and asks for the list once it is
        // open, as a connect does; what it brings meanwhile goes onto the merged list.
        opensStream = true;
        this.#setTrustedHosts(settings);
        await this.#openStreamForList(generation, settings);
        if (!this.#isCurrent(generation)) return;
      }
      this.#backfillOnOpen(rejections);
      const [fetched, applications] = await this.#fetchList(key, async () => {
        const [first, applications] = await Promise.all([
          client.listMessages(restFetchLimit),
          client.listApplications(),
        ]);
        if (!this.#isCurrent(generation)) throw new Stale();
        return [await this.#pageBack(client, first, generation, known), applications] as const;
      });
      // Stream messages of a running stream go first, so each is judged new or seen before the
      // fetched ones join the seen ids.
      if (!opensStream) this.#takeInbox(Infinity);
      const sameList = this.#listServer === key;
      for (const m of fetched) this.#seenIds.add(m.id);
      this.#listServer = key;
      this.#setMessages(mergeMessages(sameList ? this.#state.messages : [], fetched, listCap));
      this.#takeApplications(applications);
      // A stream that refused the token meanwhile keeps its error.
      if (this.#streamRejections === rejections)
        this.#set({ connectionState: "connected", connectionDetail: undefined });
      // Through again: a connect that failed need not try by itself any more.
      this.#cancelConnectRetry();
      this.#connectFailures = 0;
      if (this.#windowFocused) this.#updateMarks(markRead(fetched.map((m) => m.id)));
      if (opensStream) this.#listReceived(settings);
    } catch (error) {
      if (error instanceof Stale || !this.#isCurrent(generation)) return;
      // Left as it was: without the stream this backfill opened.
      if (opensStream) this.#dropStreamForList();
      this.#deps.warn("stream", "reconnect backfill failed:", error);
    }
  }

  /** Runs a fetch of the list of `key`'s server; ids deleted there while it ran are taken out. */
  async #fetchList(
    key: string,
    fetch: () => Promise<readonly [readonly GotifyMessage[], GotifyApplication[]]>,
  ): Promise<[readonly GotifyMessage[], GotifyApplication[]]> {
    const watch = { key, deleted: new Set<number>() };
    this.#listsInFlight.add(watch);
    try {
      const [messages, applications] = await fetch();
      return [withoutIds(messages, watch.deleted), applications];
    } finally {
      this.#listsInFlight.delete(watch);
    }
  }

  async #pageBack(
    client: ControllerClient,
    first: GotifyMessage[],
    generation: number,
    known: ReadonlySet<number>,
  ): Promise<GotifyMessage[]> {
    const collected = new Map<number, GotifyMessage>();
    let page = first;
    for (;;) {
      for (const m of page) if (!collected.has(m.id)) collected.set(m.id, m);
      if (page.some((m) => known.has(m.id))) break;
      if (page.length < restFetchLimit || collected.size >= listCap) break;
      const since = Math.min(...page.map((m) => m.id));
      const next = await client.listMessages(restFetchLimit, since);
      if (!this.#isCurrent(generation)) throw new Stale();
      // A server that does not page answers the same page again.
      if (next.length === 0 || next.some((m) => m.id >= since)) break;
      page = next;
    }
    return [...collected.values()];
  }

  /** Focus, visibility and `online`: reconnects a stream that is down and backfills, throttled. */
  async refresh(force = false, streamRestarted = false): Promise<void> {
    const settings = this.#state.settings;
    if (!isConfigured(settings) || this.#disposed) return;
    const stream = this.#connection.stream;
    if (stream && !this.#streamOpen && !streamRestarted) stream.reconnectNow();
    const now = this.#deps.now();
    if (this.#refreshInFlight) return;
    // A clock set back (a hardware clock in local time, corrected after start) passes the throttle.
    if (!force && now >= this.#lastRefreshAt && now - this.#lastRefreshAt < refreshThrottleMs) return;
    this.#refreshInFlight = true;
    this.#lastRefreshAt = now;
    let timer: unknown = null;
    try {
      await Promise.race([
        this.backfill(settings),
        new Promise<void>((resolve) => (timer = this.#deps.setTimeout(resolve, refreshTimeoutMs))),
      ]);
    } finally {
      this.#deps.clearTimeout(timer);
      this.#refreshInFlight = false;
    }
  }

  /** The header's "Refresh" and the error view's "Retry". */
  async fullConnect(): Promise<void> {
    this.#fullConnects++;
    this.#set({ refreshing: true });
    try {
      if (this.#state.loaded) await this.connect(this.#state.settings);
      else await this.#startUp();
    } finally {
      this.#fullConnects--;
      if (this.#fullConnects === 0) this.#set({ refreshing: false });
    }
  }

  dismissToastFailures(): void {
    this.#set({ toastFailureCount: 0 });
  }

  // ---- local marks ----

  /** The update step of the marks; `messages`, when given, is the list to show with them. */
  #updateMarks(change: MarkChange, messages?: readonly GotifyMessage[]): void {
    const current = this.#state.localState;
    const next = change(current);
    if (this.#disposed) return;
    if (next === current) {
      if (messages) this.#setMessages(messages);
      return;
    }
    this.#set(messages ? { localState: next, messages } : { localState: next });
    this.#saveLocalState(next);
  }

  #saveLocalState(state: LocalState): void {
    this.#deps
      .saveLocalState(state)
      .catch((error: unknown) => this.#deps.warn("app", "local state save failed:", error));
  }

  /** The reset of the local data: the marks are empty at once, so a mark set while the store
   * writes builds on the empty sets and is written after them. A failed reset puts the marks back
   * unless one was set meanwhile. */
  async resetLocalState(): Promise<void> {
    const before = this.#state.localState;
    this.#set({ localState: emptyLocalState });
    try {
      await this.#deps.resetLocalState();
    } catch (error) {
      if (this.#state.localState === emptyLocalState && !this.#disposed) {
        this.#set({ localState: before });
        // The store took the empty marks before its save failed, and writes what it holds at exit.
        this.#saveLocalState(before);
      }
      throw error;
    }
  }

  markAllRead(): void {
    this.#updateMarks(markRead(this.#state.messages.map((m) => m.id)));
  }

  togglePin(id: number): void {
    this.#updateMarks(toggleMark("pinnedIds", id));
  }

  toggleDismiss(id: number): void {
    this.#updateMarks(toggleMark("dismissedIds", id));
  }

  setPinnedMany(ids: readonly number[], pinned: boolean): void {
    this.#updateMarks(setMarks("pinnedIds", ids, pinned));
  }

  setDismissedMany(ids: readonly number[], dismissed: boolean): void {
    this.#updateMarks(setMarks("dismissedIds", ids, dismissed));
  }

  markReadMany(ids: readonly number[]): void {
    this.#updateMarks(markRead(ids));
  }

  // ---- delete with undo ----

  #cancelUndoTimer(): void {
    if (this.#undoTimer !== null) this.#deps.clearTimeout(this.#undoTimer);
    this.#undoTimer = null;
  }

  /** The delete of one message, as a stable callback for the rows. */
  readonly deleteOne = (id: number): void => this.requestDelete([id]);

  /** Asks, then deletes after the undo delay from the server the list came from. */
  requestDelete(ids: Iterable<number>): void {
    const unique = uniqueIds(ids);
    if (unique.length === 0 || this.#disposed) return;
    if (this.#pending) {
      this.#deps.alert(deleteTexts.pendingAlert);
      return;
    }
    // The ids belong to the server the list came from, which the settings may already have left
    // for another one whose connect has not begun.
    const { server, key } = this.#connection;
    if (server === null || key === null || this.#listServer !== key) return;
    if (!this.#deps.confirm(confirmationText(unique, this.#state.messages))) return;
    this.#cancelUndoTimer();
    const pending: QueuedDelete = {
      ids: unique,
      label: pendingLabel(unique.length),
      serial: ++this.#deleteSerial,
      server,
      key,
    };
    this.#pending = pending;
    this.#set({ pendingDelete: { ids: pending.ids, label: pending.label, serial: pending.serial } });
    this.#undoTimer = this.#deps.setTimeout(() => {
      this.#undoTimer = null;
      this.#takePending();
      void this.#deleteIds(pending);
    }, undoDelayMs);
  }

  #takePending(): void {
    this.#pending = null;
    this.#set({ pendingDelete: null });
  }

  undoDelete(): void {
    this.#cancelUndoTimer();
    if (this.#pending) this.#takePending();
  }

  deleteNow(): void {
    const pending = this.#pending;
    if (!pending) return;
    this.#cancelUndoTimer();
    this.#takePending();
    void this.#deleteIds(pending);
  }

  #deleted(key: string, id: number, deleted: Set<number>): void {
    deleted.add(id);
    // A list asked for before the server deleted it may still bring it back.
    for (const list of this.#listsInFlight) if (list.key === key) list.deleted.add(id);
  }

  async #deleteIds(request: QueuedDelete): Promise<void> {
    let client: ControllerClient;
    try {
      client = this.#deps.createClient(request.server);
    } catch {
      return;
    }
    const deleted = new Set<number>();
    let failed = 0;
    for (const id of request.ids) {
      try {
        await client.deleteMessage(id);
        this.#deleted(request.key, id, deleted);
      } catch (error) {
        // Someone else deleted it first: it is gone either way.
        if (isNotFound(error)) this.#deleted(request.key, id, deleted);
        else {
          this.#deps.warn("delete", "failed", id, error);
          failed++;
        }
      }
    }
    if (deleted.size > 0 && !this.#disposed && this.#listServer === request.key) {
      for (const id of deleted) this.#seenIds.delete(id);
      this.#setMessages(withoutIds(this.#state.messages, deleted));
      this.#updateMarks(forgetIds(deleted));
    }
    if (failed > 0 && !this.#disposed) this.#deps.alert(deleteTexts.failedAlert(failed, request.ids.length));
  }
}

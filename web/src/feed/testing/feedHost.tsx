// Mounts the feed on a page for end-to-end tests and benchmarks, with a small host in place of the
// main window's controller: marks in memory, deletes straight to the server. Never imported by
// the program; the tests bundle it into a running page.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { createGotifyClient, type GotifyClient } from "../../gotify";
import type { GotifyApplication, GotifyMessage } from "../../gotify/model";
import { setMediaTrustedHost } from "../../images";
import { listen } from "../../shell";
import { AppShell } from "../../main/AppShell";
import { emptyFeedFilter, type FeedFilter } from "../../messages";
import type { LocalState } from "../../persistence/localState";
import { MessageFeed, type SelectRequest } from "../MessageFeed";

export interface FeedHost {
  load(): Promise<void>;
  setMessages(messages: GotifyMessage[]): void;
  setApplications(applications: GotifyApplication[]): void;
  arrive(message: GotifyMessage): void;
  request(id: number): void;
  deleted: number[];
  unmount(): void;
}

type Setters = {
  setMessages: (f: (m: GotifyMessage[]) => GotifyMessage[]) => void;
  setApplications: (a: GotifyApplication[]) => void;
  setRequest: (r: SelectRequest) => void;
};

function withIds(set: ReadonlySet<number>, ids: number[], on: boolean): Set<number> {
  const copy = new Set(set);
  for (const id of ids) {
    if (on) copy.add(id);
    else copy.delete(id);
  }
  return copy;
}

export interface FeedHostOptions {
  baseUrl?: string;
  token?: string;
  /** What the first render shows. */
  messages?: GotifyMessage[];
  applications?: GotifyApplication[];
}

export function mountFeed(options: FeedHostOptions = {}): FeedHost {
  const client: GotifyClient | null =
    options.baseUrl && options.token ? createGotifyClient({ baseUrl: options.baseUrl, token: options.token }) : null;
  // As the controller does on connecting: the server's own images may come from a local address.
  if (options.baseUrl) setMediaTrustedHost(new URL(options.baseUrl).host);
  const setters: Partial<Setters> = {};
  const deleted: number[] = [];
  let seq = 0;

  function Host() {
    const [messages, setMessages] = useState<GotifyMessage[]>(options.messages ?? []);
    const [applications, setApplications] = useState<GotifyApplication[]>(options.applications ?? []);
    const [filter, setFilter] = useState<FeedFilter>(emptyFeedFilter);
    const [request, setRequest] = useState<SelectRequest | null>(null);
    const [mutes, setMutes] = useState<Record<string, number>>({});
    const [local, setLocal] = useState<LocalState>({
      pinnedIds: new Set(),
      dismissedIds: new Set(),
      readIds: new Set(),
    });
    Object.assign(setters, { setMessages, setApplications, setRequest });

    const mark = (key: keyof LocalState, ids: number[], on: boolean) =>
      setLocal((l) => ({ ...l, [key]: withIds(l[key], ids, on) }));
    const toggle = (key: keyof LocalState, id: number) => mark(key, [id], !local[key].has(id));
    const remove = async (ids: number[]) => {
      for (const id of ids) {
        await client?.deleteMessage(id);
        deleted.push(id);
      }
      setMessages((list) => list.filter((m) => !ids.includes(m.id)));
    };

    return (
      <AppShell
        connectionState="connected"
        streamLive
        pause={{ kind: "none" }}
        unreadCount={messages.filter((m) => !local.readIds.has(m.id)).length}
        refreshing={false}
        onTogglePause={() => undefined}
        onSnooze={() => undefined}
        onSnoozeUntilNineAm={() => undefined}
        onClearSnooze={() => undefined}
        onOpenSettings={() => undefined}
        onMarkAllRead={() =>
          mark(
            "readIds",
            messages.map((m) => m.id),
            true,
          )
        }
        onQuit={() => undefined}
      >
        <MessageFeed
          messages={messages}
          applications={applications}
          gotifyUrl={options.baseUrl ?? ""}
          localState={local}
          filter={filter}
          selectRequest={request}
          onFilterChange={setFilter}
          onTogglePin={(id) => toggle("pinnedIds", id)}
          onToggleDismiss={(id) => toggle("dismissedIds", id)}
          onDelete={(id) => void remove([id])}
          onDeleteMany={(ids) => void remove(ids)}
          onMarkReadMany={(ids) => mark("readIds", ids, true)}
          onSetPinnedMany={(ids, on) => mark("pinnedIds", ids, on)}
          onSetDismissedMany={(ids, on) => mark("dismissedIds", ids, on)}
          appMutes={mutes}
          onMuteApp={(appId, ms) =>
            setMutes((m) => ({ ...m, [appId]: ms >= Number.MAX_SAFE_INTEGER ? ms : Date.now() + ms }))
          }
          onUnmuteApp={(appId) =>
            setMutes((m) => {
              const copy = { ...m };
              delete copy[appId];
              return copy;
            })
          }
        />
      </AppShell>
    );
  }

  // Over the page's own root, which stays mounted underneath.
  const container = document.createElement("div");
  container.id = "feed-host";
  container.className = "fixed inset-0 z-[80] bg-zq-bg text-zq-text";
  document.body.append(container);
  const root = createRoot(container);
  flushSync(() => root.render(<Host />));

  // The native side's "show this message", numbered as the controller numbers it.
  const stopListening = listen<number>("main:select-message", (event) =>
    setters.setRequest!({ id: event.payload, seq: ++seq }),
  );

  return {
    async load() {
      if (!client) return;
      const [messages, applications] = await Promise.all([client.listMessages(200), client.listApplications()]);
      flushSync(() => {
        setters.setApplications!(applications);
        setters.setMessages!(() => messages);
      });
    },
    setMessages: (messages) => flushSync(() => setters.setMessages!(() => messages)),
    setApplications: (applications) => flushSync(() => setters.setApplications!(applications)),
    arrive: (message) => flushSync(() => setters.setMessages!((list) => [message, ...list].slice(0, 200))),
    request: (id) => flushSync(() => setters.setRequest!({ id, seq: ++seq })),
    deleted,
    unmount() {
      void stopListening.then((stop) => stop());
      root.unmount();
      container.remove();
    },
  };
}

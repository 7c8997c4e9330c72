// The per-message marks the server knows nothing of: key `state` of local_state.json, each set
// stored as an ascending array of ids. Only the main page uses this store.
import { isRecord } from "../gotify/model";
import { shellStore, type KeyValueStore } from "./storeAccess";

/** A value is never changed once handed out: every change makes a new one. */
export interface LocalState {
  readonly pinnedIds: ReadonlySet<number>;
  readonly dismissedIds: ReadonlySet<number>;
  readonly readIds: ReadonlySet<number>;
}

export interface StoredLocalState {
  pinned: number[];
  dismissed: number[];
  read: number[];
}

export const emptyLocalState: LocalState = Object.freeze({
  pinnedIds: new Set<number>(),
  dismissedIds: new Set<number>(),
  readIds: new Set<number>(),
});

const ascending = (ids: ReadonlySet<number>) => [...ids].sort((a, b) => a - b);

export function toStoredLocalState(state: LocalState): StoredLocalState {
  return {
    pinned: ascending(state.pinnedIds),
    dismissed: ascending(state.dismissedIds),
    read: ascending(state.readIds),
  };
}

// Message ids are integers the page's numbers hold exactly; anything else in the file is dropped.
function idSet(value: unknown): Set<number> {
  return new Set(Array.isArray(value) ? value.filter((id): id is number => Number.isSafeInteger(id)) : []);
}

export function fromStoredLocalState(value: unknown): LocalState {
  const stored = isRecord(value) ? value : {};
  return { pinnedIds: idSet(stored.pinned), dismissedIds: idSet(stored.dismissed), readIds: idSet(stored.read) };
}

export interface LocalStateStore {
  loadLocalState(): Promise<LocalState>;
  /**
   * One write at a time; values handed in meanwhile are coalesced to the latest, written right
   * after. Resolves once this value or a newer one is written; rejects when any write of the
   * chain it joined failed.
   */
  saveLocalState(state: LocalState): Promise<void>;
  resetLocalState(): Promise<LocalState>;
}

export function createLocalStateStore(
  openStore: () => Promise<KeyValueStore> = shellStore("local_state.json", {
    state: { pinned: [], dismissed: [], read: [] },
  }),
): LocalStateStore {
  let chain: Promise<void> | null = null;
  let waiting: LocalState | null = null;

  async function write(state: LocalState): Promise<void> {
    const store = await openStore();
    await store.set("state", toStoredLocalState(state));
    await store.save();
  }

  async function writeChain(first: LocalState): Promise<void> {
    let failure: { error: unknown } | null = null;
    for (let next: LocalState | null = first; next !== null;) {
      try {
        await write(next);
      } catch (error) {
        failure ??= { error };
      }
      next = waiting;
      waiting = null;
    }
    chain = null;
    if (failure) throw failure.error;
  }

  function saveLocalState(state: LocalState): Promise<void> {
    if (chain !== null) {
      waiting = state;
      return chain;
    }
    chain = writeChain(state);
    return chain;
  }

  return {
    async loadLocalState() {
      const store = await openStore();
      return fromStoredLocalState(await store.get("state"));
    },
    saveLocalState,
    async resetLocalState() {
      await saveLocalState(emptyLocalState);
      return emptyLocalState;
    },
  };
}

const pageStore = createLocalStateStore();

export const loadLocalState = (): Promise<LocalState> => pageStore.loadLocalState();
export const saveLocalState = (state: LocalState): Promise<void> => pageStore.saveLocalState(state);
export const resetLocalState = (): Promise<LocalState> => pageStore.resetLocalState();

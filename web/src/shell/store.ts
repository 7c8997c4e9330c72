// The native key-value stores: one in-memory copy per file, shared by both windows.
import { invoke } from "./ipc";

/** The store files the native side allows; a page never names a path. */
export type StoreFile = "settings.json" | "local_state.json";

export interface StoreOptions {
  /** Top-level keys and their values while the file does not hold them. */
  defaults?: Record<string, unknown>;
  /** Save on the native side shortly after each change. */
  autoSave?: boolean;
}

export class Store {
  constructor(readonly rid: number) {}

  /** The key's value; undefined when the store does not hold the key (a stored null is null). */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[unknown, boolean]>("plugin:store|get", { rid: this.rid, key });
    return exists ? (value as T) : undefined;
  }

  /** Values travel as JSON: keys whose value is undefined are left out, as JSON.stringify does. */
  async set(key: string, value: unknown): Promise<void> {
    await invoke("plugin:store|set", { rid: this.rid, key, value });
  }

  /** True when the key was there. */
  delete(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|delete", { rid: this.rid, key });
  }

  has(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|has", { rid: this.rid, key });
  }

  keys(): Promise<string[]> {
    return invoke<string[]>("plugin:store|keys", { rid: this.rid });
  }

  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke<[string, T][]>("plugin:store|entries", { rid: this.rid });
  }

  /** Writes the file now; a pending auto-save is cancelled. */
  async save(): Promise<void> {
    await invoke("plugin:store|save", { rid: this.rid });
  }

  /** Releases this page's handle; later calls on it are refused. */
  async close(): Promise<void> {
    await invoke("plugin:resources|close", { rid: this.rid });
  }
}

export async function load(path: StoreFile, options: StoreOptions = {}): Promise<Store> {
  const rid = await invoke<number>("plugin:store|load", {
    path,
    options: { defaults: options.defaults, autoSave: options.autoSave },
  });
  return new Store(rid);
}

// The two store files through the shell's key-value facility, opened once per page.
import { load, type StoreFile } from "../shell";

/** What the stores need of an opened store file. */
export interface KeyValueStore {
  /** The key's value; undefined when the file does not hold the key. */
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

/**
 * Opens the file at the first call and reuses that opening. A failed opening is not kept: the
 * next call tries again, so one bad moment at start does not fail the page for good.
 */
export function openOnce(open: () => Promise<KeyValueStore>): () => Promise<KeyValueStore> {
  let opening: Promise<KeyValueStore> | null = null;
  return () => {
    if (opening === null) {
      opening = open();
      opening.catch(() => {
        opening = null;
      });
    }
    return opening;
  };
}

export function shellStore(file: StoreFile, defaults: Record<string, unknown>): () => Promise<KeyValueStore> {
  return openOnce(() => load(file, { autoSave: true, defaults }));
}

// The client token: kept in the secret store, and moved there from settings.json where an older
// version wrote it into the file.
import type { SecretStore } from "./secrets";
import { asStoredConfig, cleaned, complete, needsCleaning, type Settings } from "./settingsRecord";
import type { KeyValueStore } from "./storeAccess";

/** This page's view of the stored token; only this page changes it. */
export interface TokenKeeper {
  get(): Promise<string>;
  set(value: string): Promise<void>;
}

export function createTokenKeeper(secrets: SecretStore): TokenKeeper {
  // The read in flight is shared, so a start can ask early; a failed read is asked again later.
  let known: Promise<string> | undefined;
  return {
    get() {
      if (known === undefined) {
        const reading = secrets.get().then((value) => value ?? "");
        known = reading;
        reading.catch(() => {
          if (known === reading) known = undefined;
        });
      }
      return known;
    },
    async set(value) {
      if (value === "") await secrets.delete();
      else await secrets.set(value);
      known = Promise.resolve(value);
    },
  };
}

/**
 * The record as stored now, for the main page. A file that still holds a token (or a URL with
 * credentials) is put right first: token into the secret store, then the file rewritten without
 * it. A failure leaves the file as it was, so nothing is lost.
 */
export async function migratedSettings(store: KeyValueStore, token: TokenKeeper): Promise<Settings> {
  const stored = asStoredConfig(await store.get("config"));
  if (!needsCleaning(stored)) return complete(stored, await token.get());
  const legacy = stored.clientToken;
  if (typeof legacy === "string" && legacy !== "") await token.set(legacy);
  const rest = cleaned(stored);
  await store.set("config", rest);
  await store.save();
  return complete(rest, await token.get());
}

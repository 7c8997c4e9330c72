// The client token in the desktop's secret store (the native side keeps a 0600 file where no
// secret service answers). Granted to the main window only.
import { invoke } from "../shell";

export interface SecretStore {
  /** The stored text, or null when there is none. */
  get(): Promise<string | null>;
  set(value: string): Promise<void>;
  delete(): Promise<void>;
}

const key = "clientToken";

export const clientTokenSecret: SecretStore = {
  async get() {
    const value = await invoke<unknown>("plugin:secrets|get", { key });
    return typeof value === "string" ? value : null;
  },
  async set(value) {
    await invoke("plugin:secrets|set", { key, value });
  },
  async delete() {
    await invoke("plugin:secrets|delete", { key });
  },
};

// The updater facility: a check that finds a newer signed release, and its download and install.
import { invoke, openChannel } from "./ipc";

/** What the native side reports while it downloads. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

/** A newer release found by `check`; the native side holds it by `rid` until closed or installed. */
export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | undefined;
  readonly body: string | undefined;
  readonly rawJson: Record<string, unknown>;

  constructor(record: UpdateRecord) {
    this.rid = record.rid;
    this.currentVersion = record.currentVersion;
    this.version = record.version;
    this.date = record.date ?? undefined;
    this.body = record.body ?? undefined;
    this.rawJson = record.rawJson;
  }

  /** Downloads, verifies and starts the installer; the program then leaves. */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = openChannel((message) => onEvent?.(message as DownloadEvent));
    try {
      await invoke("plugin:updater|download_and_install", { rid: this.rid, onEvent: channel.id });
    } finally {
      channel.close();
    }
  }

  async close(): Promise<void> {
    await invoke("plugin:resources|close", { rid: this.rid });
  }
}

/** Null when there is no newer release. */
export async function check(): Promise<Update | null> {
  const record = await invoke<UpdateRecord | null>("plugin:updater|check", {});
  return record ? new Update(record) : null;
}

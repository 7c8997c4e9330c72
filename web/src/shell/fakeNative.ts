// Test helper (used by the *.test.ts files only): the native side of the binding, faked. It
// installs a fresh `window` carrying the message handler that WebKit provides and runs the real
// page-side script, src/shell/scripts/ipc.js, on it, so tests cross the same script as the program.
import ipcSource from "../../../src/shell/scripts/ipc.js?raw";
import type { NativeIpc } from "./ipc";

export interface Invocation {
  cmd: string;
  args: Record<string, any>;
}

/** Answers a command: returns the reply (or a promise of it), or throws what the call rejects with. */
export type Responder = (args: any) => unknown;

export class FakeNative {
  readonly calls: Invocation[] = [];
  readyCalls = 0;
  readonly #responders = new Map<string, Responder>();
  readonly #ipc: NativeIpc;

  constructor() {
    const win: Record<string, unknown> = {
      webkit: { messageHandlers: { nimbrel: { postMessage: (text: string) => this.#post(text) } } },
    };
    Object.defineProperty(globalThis, "window", { value: win, configurable: true, writable: true });
    new Function(ipcSource)();
    this.#ipc = win.__nimbrelIpc as NativeIpc;
  }

  uninstall(): void {
    Reflect.deleteProperty(globalThis, "window");
  }

  /** Replies to `cmd` with `reply`'s result; commands without a responder reply null. */
  on(cmd: string, reply: Responder): this {
    this.#responders.set(cmd, reply);
    return this;
  }

  /** The arguments of every call of `cmd`, in order. */
  argsOf(cmd: string): Record<string, any>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** Sends messages to one of the page's channels, in one batch, as the native side does. */
  deliver(channel: number, ...messages: unknown[]): void {
    this.deliverBatch(messages.map((m) => [channel, m]));
  }

  /** Sends one batch of [channel, message] pairs. */
  deliverBatch(batch: [number, unknown][]): void {
    this.#ipc.deliver(JSON.stringify(batch));
  }

  async #post(text: string): Promise<unknown> {
    const message = JSON.parse(text);
    if (message.ready === true) {
      this.readyCalls++;
      return null;
    }
    this.calls.push({ cmd: message.cmd, args: message.args });
    // The reply comes later, as it does from the native side.
    await Promise.resolve();
    const responder = this.#responders.get(message.cmd);
    const reply = responder ? await responder(message.args) : null;
    return JSON.parse(JSON.stringify(reply ?? null));
  }
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending replies and their continuations run. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// Test helper (used by the *.test.ts files only): the native store and secret facilities behind
// the shell binding, faked in memory. Each file is read once and shared, as the native side does;
// every save keeps a copy of the text the file would hold.
import { FakeNative } from "../shell/fakeNative";

type Hook = (args: Record<string, any>) => unknown;

export class FakeShellStores {
  readonly native = new FakeNative();
  /** Each file's content as the native side holds it. */
  readonly memory = new Map<string, Record<string, unknown>>();
  /** The file's text after each save. */
  readonly saved = new Map<string, string[]>();
  readonly secrets = new Map<string, string>();
  /** Runs before a command's own behaviour: throw to fail the call, await to hold it back. */
  readonly before = new Map<string, Hook>();
  readonly #paths = new Map<number, string>();

  /** `files`: the content each file holds at start (a non-object counts as no file, as natively). */
  constructor(files: Record<string, unknown> = {}) {
    const on = (cmd: string, answer: Hook) =>
      this.native.on(cmd, async (args) => {
        await this.before.get(cmd)?.(args);
        return answer(args);
      });
    on("plugin:store|load", ({ path, options }) => {
      if (!this.memory.has(path)) {
        const content = files[path];
        const kept = typeof content === "object" && content !== null && !Array.isArray(content) ? content : {};
        this.memory.set(path, { ...options.defaults, ...structuredClone(kept) });
      }
      const rid = this.#paths.size + 1;
      this.#paths.set(rid, path);
      return rid;
    });
    on("plugin:store|get", ({ rid, key }) => {
      const content = this.#content(rid);
      return key in content ? [content[key], true] : [null, false];
    });
    on("plugin:store|set", ({ rid, key, value }) => {
      this.#content(rid)[key] = value;
      return null;
    });
    on("plugin:store|save", ({ rid }) => {
      const path = this.#paths.get(rid)!;
      this.saved.set(path, [...(this.saved.get(path) ?? []), JSON.stringify(this.#content(rid), null, 2)]);
      return null;
    });
    on("plugin:secrets|get", ({ key }) => this.secrets.get(key) ?? null);
    on("plugin:secrets|set", ({ key, value }) => {
      this.secrets.set(key, value);
      return null;
    });
    on("plugin:secrets|delete", ({ key }) => {
      this.secrets.delete(key);
      return null;
    });
  }

  #content(rid: number): Record<string, unknown> {
    const path = this.#paths.get(rid);
    if (path === undefined) throw "unknown store resource";
    return this.memory.get(path)!;
  }

  /** The last saved text of `path`, parsed. */
  lastSaved(path: string): Record<string, any> | undefined {
    const text = this.saved.get(path)?.at(-1);
    return text === undefined ? undefined : JSON.parse(text);
  }

  /** The commands called, in order. */
  commands(): string[] {
    return this.native.calls.map((c) => c.cmd);
  }

  uninstall(): void {
    this.native.uninstall();
  }
}

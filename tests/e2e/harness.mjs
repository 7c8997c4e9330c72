// Starts the real program (a test build) with its folders in a temporary directory and drives it
// through its control channel.
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

export const repo = resolve(import.meta.dirname, "../..");
// NIMBREL_PROGRAM names another build, to set two builds side by side in a benchmark.
export const program = process.env.NIMBREL_PROGRAM ?? join(repo, "build/nimbrel");
const run = promisify(execFile);

// One set of per-user folders; several launches may share it (a second launch must).
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "nimbrel-e2e-"));
  const dirs = {
    root,
    config: join(root, "config"),
    cache: join(root, "cache"),
    data: join(root, "data"),
    runtime: join(root, "run"),
    downloads: join(root, "downloads"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  // The desktop's downloads folder, as the XDG user folders name it.
  writeFileSync(join(dirs.config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${dirs.downloads}"\n`);
  return { ...dirs, remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 5 }) };
}

export function launch(home, { env = {}, args = [], name = "control" } = {}) {
  const socket = join(home.root, `${name}.sock`);
  const child = spawn(program, args, {
    env: {
      ...process.env,
      XDG_CONFIG_HOME: home.config,
      XDG_CACHE_HOME: home.cache,
      XDG_DATA_HOME: home.data,
      XDG_RUNTIME_DIR: home.runtime,
      NIMBREL_CONTROL_SOCKET: socket,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  let stdout = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.on("data", (d) => (stdout += d));
  const exited = new Promise((resolveExit) =>
    child.on("exit", (code, signal) => resolveExit({ code, signal, stderr, stdout })),
  );
  const app = {
    child,
    socket,
    exited,
    get stderr() {
      return stderr;
    },
    control: null,
    async connect(timeoutMs = 15000) {
      const deadline = Date.now() + timeoutMs;
      while (!existsSync(socket)) {
        if (child.exitCode !== null) throw new Error(`program ended (${child.exitCode}): ${stderr}`);
        if (Date.now() > deadline) throw new Error("control socket did not appear");
        await sleep(20);
      }
      this.control = await Control.open(socket);
      return this.control;
    },
    async ready(label, timeoutMs = 20000) {
      if (!this.control) await this.connect();
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        // The view shows about:blank first, and an evaluation begun then fails when the page commits.
        const state = await this.control
          .request({ op: "eval", label, script: "return document.documentElement.dataset.ready ?? null" })
          .catch(() => null);
        if (state === "1") return;
        await sleep(30);
      }
      throw new Error(`page ${label} did not become ready`);
    },
    eval(label, script) {
      return this.control.request({ op: "eval", label, script });
    },
    // Calls a command from a page the way the page binding does: {ok, value} or {ok: false, error}.
    invoke(label, cmd, args = {}) {
      return this.eval(
        label,
        `
        try {
          return { ok: true, value: await window.__nimbrelIpc.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}) };
        } catch (e) {
          return { ok: false, error: typeof e === "string" ? e : e.message };
        }`,
      );
    },
    async windows() {
      const list = await this.control.request({ op: "windows" });
      return Object.fromEntries(list.map((w) => [w.label, w]));
    },
    async stop() {
      this.control?.close();
      // WebKit's helper processes outlive ours for a moment, still writing into the home.
      const helpers = childPids(child.pid);
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const result = await exited;
      for (const deadline = Date.now() + 10000; helpers.some(alive) && Date.now() < deadline;) await sleep(30);
      return result;
    },
  };
  return app;
}

export function childPids(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number),
    );
  } catch {
    return [];
  }
}

// A zombie has exited: whether anyone reaps it is not ours to wait for.
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

class Control {
  static open(path) {
    return new Promise((resolveOpen, reject) => {
      const sock = connect(path, () => resolveOpen(new Control(sock)));
      sock.once("error", reject);
    });
  }
  constructor(sock) {
    this.sock = sock;
    this.next = 1;
    this.pending = new Map();
    let buffer = "";
    sock.setEncoding("utf8");
    sock.on("data", (chunk) => {
      buffer += chunk;
      for (let nl = buffer.indexOf("\n"); nl >= 0; nl = buffer.indexOf("\n")) {
        const reply = JSON.parse(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
        const p = this.pending.get(reply.id);
        this.pending.delete(reply.id);
        if (reply.ok) p?.resolve(reply.result);
        else p?.reject(new Error(reply.error));
      }
    });
    sock.on("close", () => {
      for (const p of this.pending.values()) p.reject(new Error("control channel closed"));
      this.pending.clear();
    });
  }
  request(message, timeoutMs = 10000) {
    const id = this.next++;
    return new Promise((resolveReq, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`control request timed out: ${JSON.stringify(message)}`));
      }, timeoutMs);
      this.pending.set(id, {
        resolve: (v) => {
          clearTimeout(timer);
          resolveReq(v);
        },
        reject: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      });
      this.sock.write(JSON.stringify({ id, ...message }) + "\n");
    });
  }
  close() {
    this.sock.end();
  }
}

// Polls `probe` until it returns a truthy value.
export async function eventually(probe, { timeoutMs = 5000, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await sleep(30);
  }
  throw new Error(`timed out waiting for ${what}; last value: ${JSON.stringify(last)}`);
}

// The X11 _NET_WM_STATE atoms of a window, read from outside the program.
export async function netWmState(xid) {
  const { stdout } = await run("xprop", ["-id", String(xid), "_NET_WM_STATE"]);
  return stdout;
}

export async function windowsNamed(title) {
  try {
    const { stdout } = await run("xdotool", ["search", "--name", `^${title}$`]);
    return stdout.split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// Saves a PNG of a window (by its X id) as the X server shows it, through GDK of Debian's Python.
const SNAPSHOT = `
import sys, gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11
Gdk.init([])
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(sys.argv[1]))
image = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
if image is None:
    sys.exit("window " + sys.argv[1] + " could not be read")
# Every byte alike: nothing drawn yet (a see-through window reads as all zeros).
if len(set(image.get_pixels())) == 1 and len(sys.argv) < 4:
    sys.exit(3)
image.savev(sys.argv[2], "png", [], [])
`;

// Saves the window's pixels once it shows something: a page may draw a moment after its DOM is
// ready, later still on a loaded machine. A window still blank after `waitMs` is saved as it is,
// with the screen's windows written to stderr, so that the one who looks at the picture can tell.
export async function screenshot(xid, path, { waitMs = 1500 } = {}) {
  mkdirSync(dirname(path), { recursive: true });
  const deadline = Date.now() + waitMs;
  for (;;) {
    try {
      await run("/usr/bin/python3", ["-c", SNAPSHOT, String(xid), path]);
      return path;
    } catch (error) {
      if (error.code !== 3) throw error;
      if (Date.now() > deadline) break;
      await sleep(100);
    }
  }
  await run("/usr/bin/python3", ["-c", SNAPSHOT, String(xid), path, "blank-too"]);
  const { stdout } = await run("xwininfo", ["-root", "-children"]);
  console.error(
    `screenshot ${path}: window ${xid} showed nothing within ${waitMs} ms; the screen's windows:\n${stdout}`,
  );
  return path;
}

// A notification service on the session bus; its Notify calls collect in `calls`.
export function startNotificationService({ capabilities = ["body", "body-markup"] } = {}) {
  const child = spawn("/usr/bin/python3", [join(repo, "tests/e2e/notifications.py")], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, NOTIFY_CAPABILITIES: capabilities.join(",") },
  });
  const service = { owned: false, calls: [] };
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if (message.owned) service.owned = true;
    if (message.notify) service.calls.push(message.notify);
  });
  service.ready = eventually(() => service.owned, { what: "notification service owns its name" });
  service.stop = () =>
    new Promise((done) => {
      if (child.exitCode !== null) return done();
      child.once("exit", done);
      child.kill("SIGTERM");
    });
  return service;
}

// A fake StatusNotifierWatcher: records the services that register with it and the signals they send.
export function startTrayWatcher() {
  const child = spawn("/usr/bin/python3", [join(repo, "tests/e2e/sni.py"), "watcher"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const watcher = { child, owned: false, registered: [], signals: [] };
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if (message.owned) watcher.owned = true;
    if (message.registered) watcher.registered.push(message.registered);
    if (message.signal) watcher.signals.push(message.signal);
  });
  watcher.ready = eventually(() => watcher.owned, { what: "watcher owns its name" });
  watcher.stop = () =>
    new Promise((done) => {
      if (child.exitCode !== null) return done();
      child.once("exit", done);
      child.kill("SIGTERM");
    });
  return watcher;
}

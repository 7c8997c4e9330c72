// The client token's store: a real keyring (gnome-keyring on a private session bus) where one
// runs, a 0600 file beside the settings where none answers, and only the main page may use it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { once } from "node:events";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { launch, makeHome } from "./harness.mjs";

const run = promisify(execFile);
const attributes = ["application", "net.nimbrel.app", "key", "clientToken"];

// A session bus of the test's own with no activatable services: a secret service exists on it
// only while the test runs one.
async function startBus(home) {
  const config = join(home.root, "bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(home.root, "bus")}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  daemon.stdout.setEncoding("utf8");
  while (!out.includes("\n")) out += (await once(daemon.stdout, "data"))[0];
  return { address: out.trim(), stop: () => daemon.kill("SIGTERM") };
}

const busEnv = (bus) => ({ ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address });

// gnome-keyring with its login keyring created and unlocked from a password on standard input;
// its files go into the test's folders.
async function startKeyring(home, bus) {
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: {
      ...busEnv(bus),
      HOME: home.root,
      XDG_DATA_HOME: home.data,
      XDG_CONFIG_HOME: home.config,
      XDG_RUNTIME_DIR: home.runtime,
    },
    stdio: ["pipe", "ignore", "inherit"],
  });
  daemon.stdin.end("keyring-password");
  const deadline = Date.now() + 5000;
  for (;;) {
    const { stdout } = await run(
      "dbus-send",
      [
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        "string:org.freedesktop.secrets",
      ],
      { env: busEnv(bus) },
    );
    if (stdout.includes("true")) break;
    if (Date.now() > deadline) throw new Error("gnome-keyring-daemon did not come up");
    await sleep(20);
  }
  return { stop: () => daemon.kill("SIGTERM") };
}

// What the keyring holds for our token, read from outside the program; null when nothing.
async function keyringToken(bus) {
  try {
    return (await run("secret-tool", ["lookup", ...attributes], { env: busEnv(bus) })).stdout;
  } catch {
    return null;
  }
}

// Every regular file under `dir` whose bytes contain `text`.
function filesHolding(dir, text) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    const path = join(entry.parentPath ?? entry.path, entry.name);
    if (entry.isFile() && readFileSync(path).includes(text)) found.push(path);
  }
  return found;
}

// Starts the program on the test's bus; `body` gets a page caller answering {ok, value} or {ok: false, error}.
async function withProgram(home, bus, body) {
  const app = launch(home, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  const call = (label, cmd, args) => app.invoke(label, cmd, args);
  let failure = null;
  try {
    await app.ready("main");
    await app.ready("toast");
    await body(call);
  } catch (e) {
    failure = e;
  }
  const { stderr, stdout } = await app.stop();
  if (failure) throw failure;
  return { stderr, stdout };
}

const tokenFile = (home) => join(home.config, "net.nimbrel.app", "client-token");

test("without a secret service the token is kept in a 0600 file beside the settings, for main only", async () => {
  const home = makeHome();
  const bus = await startBus(home);
  const token = `tok-${randomUUID()}`;
  try {
    const output = await withProgram(home, bus, async (call) => {
      assert.deepEqual(await call("main", "plugin:secrets|get", { key: "clientToken" }), { ok: true, value: null });
      assert.deepEqual(await call("main", "plugin:secrets|set", { key: "clientToken", value: token }), {
        ok: true,
        value: null,
      });
      const file = tokenFile(home);
      assert.equal(statSync(file).mode & 0o777, 0o600);
      assert.equal(statSync(join(home.config, "net.nimbrel.app")).mode & 0o777, 0o700);
      assert.equal(readFileSync(file, "utf8"), token);
      assert.deepEqual(await call("main", "plugin:secrets|get", { key: "clientToken" }), { ok: true, value: token });

      const refused = [
        ["main", "plugin:secrets|get", { key: "serverUrl" }, "unknown secret: serverUrl"],
        ["main", "plugin:secrets|set", { key: "clientToken", value: 42 }, "invalid args: value"],
        ["main", "plugin:secrets|set", { key: "clientToken" }, "invalid args: value"],
        ["main", "plugin:secrets|delete", {}, "invalid args: key"],
        ["toast", "plugin:secrets|get", { key: "clientToken" }, "Command plugin:secrets|get not allowed by ACL"],
        [
          "toast",
          "plugin:secrets|set",
          { key: "clientToken", value: "x" },
          "Command plugin:secrets|set not allowed by ACL",
        ],
        ["toast", "plugin:secrets|delete", { key: "clientToken" }, "Command plugin:secrets|delete not allowed by ACL"],
      ];
      for (const [label, cmd, args, error] of refused) {
        assert.deepEqual(
          await call(label, cmd, args),
          { ok: false, error },
          `${cmd} ${JSON.stringify(args)} from ${label}`,
        );
      }
      assert.equal(readFileSync(file, "utf8"), token); // none of those touched it

      assert.deepEqual(await call("main", "plugin:secrets|delete", { key: "clientToken" }), { ok: true, value: null });
      // Emptied rather than removed: a keyring that answers later must not bring back a token it held.
      assert.equal(readFileSync(file, "utf8"), "");
      assert.deepEqual(await call("main", "plugin:secrets|get", { key: "clientToken" }), { ok: true, value: null });
    });
    assert.equal(output.stderr.includes(token) || output.stdout.includes(token), false);
  } finally {
    bus.stop();
    home.remove();
  }
});

test("with a keyring, a token left in the fallback file moves into it", async () => {
  const home = makeHome();
  const bus = await startBus(home);
  const keyring = await startKeyring(home, bus);
  const token = `tok-${randomUUID()}`;
  try {
    mkdirSync(join(home.config, "net.nimbrel.app"), { mode: 0o700 });
    writeFileSync(tokenFile(home), token, { mode: 0o600 });
    await withProgram(home, bus, async (call) => {
      assert.deepEqual(await call("main", "plugin:secrets|get", { key: "clientToken" }), { ok: true, value: token });
      assert.equal(existsSync(tokenFile(home)), false);
      assert.equal(await keyringToken(bus), token);
    });
  } finally {
    keyring.stop();
    bus.stop();
    home.remove();
  }
});

test("with a keyring, the token is stored there under our schema and in no file", async () => {
  const home = makeHome();
  const bus = await startBus(home);
  const keyring = await startKeyring(home, bus);
  const token = `tok-${randomUUID()}`;
  try {
    const output = await withProgram(home, bus, async (call) => {
      assert.deepEqual(await call("main", "plugin:secrets|set", { key: "clientToken", value: token }), {
        ok: true,
        value: null,
      });
      assert.equal(await keyringToken(bus), token);
      const { stdout } = await run("secret-tool", ["search", ...attributes], { env: busEnv(bus) });
      assert.match(stdout, /^label = Nimbrel client token$/m);
      assert.match(stdout, /^schema = net\.nimbrel\.app\.Secret$/m);
      assert.deepEqual(filesHolding(home.root, token), []);
      assert.deepEqual(await call("main", "plugin:secrets|get", { key: "clientToken" }), { ok: true, value: token });

      assert.deepEqual(await call("main", "plugin:secrets|delete", { key: "clientToken" }), { ok: true, value: null });
      assert.equal(await keyringToken(bus), null);
      assert.deepEqual(await call("main", "plugin:secrets|get", { key: "clientToken" }), { ok: true, value: null });
    });
    assert.equal(output.stderr.includes(token) || output.stdout.includes(token), false);
    assert.deepEqual(filesHolding(home.root, token), []);
  } finally {
    keyring.stop();
    bus.stop();
    home.remove();
  }
});

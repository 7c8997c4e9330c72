import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:https";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, eventually, program, repo } from "./harness.mjs";

// The test build's updater asks this address and trusts the fixture's CA and key (see the Makefile).
const PORT = 47613;
const fixture = join(repo, "build/updater-test");
const signer = join(repo, "build/nimbrel-sign");

function serverIdentity(dir) {
  const key = join(dir, "server.key");
  const csr = join(dir, "server.csr");
  const cert = join(dir, "server.pem");
  const ext = join(dir, "server.ext");
  writeFileSync(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  execFileSync(
    "openssl",
    [
      "req",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:prime256v1",
      "-nodes",
      "-subj",
      "/CN=127.0.0.1",
      "-keyout",
      key,
      "-out",
      csr,
    ],
    { stdio: "ignore" },
  );
  execFileSync(
    "openssl",
    [
      "x509",
      "-req",
      "-in",
      csr,
      "-CA",
      join(fixture, "ca.pem"),
      "-CAkey",
      join(fixture, "ca.key"),
      "-CAcreateserial",
      "-CAserial",
      join(dir, "ca.srl"),
      "-days",
      "2",
      "-extfile",
      ext,
      "-out",
      cert,
    ],
    { stdio: "ignore" },
  );
  return { key: readFileSync(key), cert: readFileSync(cert) };
}

// Ends a process this test started through the program (not our child), waiting until it is gone.
async function end(pid) {
  const gone = () => {
    try {
      process.kill(pid, 0);
      return readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1]?.startsWith("Z");
    } catch {
      return true;
    }
  };
  if (gone()) return;
  process.kill(pid, "SIGTERM");
  await eventually(gone, { timeoutMs: 10000, what: `process ${pid} ended` }).catch(() => {
    if (!gone()) process.kill(pid, "SIGKILL");
  });
}

test("a newer signed release is found, installed and started; the program leaves with its stores saved and the installer's launch runs", async (t) => {
  const home = makeHome();
  const work = join(home.root, "server");
  const tmp = join(home.root, "tmp");
  mkdirSync(work, { mode: 0o700 });
  mkdirSync(tmp, { mode: 0o700 });

  // The fake installer records how it was started, beside itself, and starts the program again at
  // once, as a real one does when it is done: while the old program is still on its way out.
  const pkg = join(work, "installer.sh");
  const relaunched = join(home.root, "relaunched.sock");
  writeFileSync(
    pkg,
    [
      "#!/bin/sh",
      'echo $$ > "$0.pid"',
      '{ echo "$#"; for a in "$@"; do echo "$a"; done; } > "$0.args"',
      `NIMBREL_CONTROL_SOCKET='${relaunched}' exec '${program}' > "$0.log" 2>&1`,
      "",
    ].join("\n"),
  );
  let relaunchedPid = null;
  t.after(async () => {
    if (relaunchedPid) await end(relaunchedPid);
    home.remove();
  });
  const signature = ["-x", `${pkg}.minisig`, "-t", "nimbrel 0.3.14 linux-x86_64"];
  execFileSync(signer, ["sign", "-s", join(fixture, "sign.key"), "-m", pkg, ...signature]);
  const manifest = JSON.stringify({
    version: "0.3.14",
    notes: "Signed for the test",
    pub_date: "2026-12-26T12:00:00Z",
    platforms: {
      "windows-x86_64": { url: `https://127.0.0.1:${PORT}/wrong`, signature: "x" },
      "linux-x86_64": {
        url: `https://127.0.0.1:${PORT}/pkg`,
        signature: readFileSync(`${pkg}.minisig`).toString("base64"),
      },
    },
  });
  const seen = [];
  const server = createServer(serverIdentity(work), (req, res) => {
    seen.push({ url: req.url, accept: req.headers.accept, agent: req.headers["user-agent"] });
    if (req.url === "/latest.json") {
      res.writeHead(200, { "Content-Type": "application/json" }).end(manifest);
    } else if (req.url === "/pkg") {
      res.writeHead(200, { "Content-Type": "application/octet-stream" }).end(readFileSync(pkg));
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(PORT, "127.0.0.1", ok));
  t.after(() => server.close());

  const app = launch(home, { env: { TMPDIR: tmp } });
  t.after(() => app.stop());
  await app.ready("main");

  // Something to save at exit: a store change without auto-save.
  await app.eval(
    "main",
    `
    const ipc = window.__nimbrelIpc;
    const rid = await ipc.invoke("plugin:store|load", { path: "settings.json", options: { defaults: {}, autoSave: false } });
    await ipc.invoke("plugin:store|set", { rid, key: "updaterProbe", value: "kept" });
    return null;`,
  );

  const found = await app.invoke("main", "plugin:updater|check", {});
  assert.ok(found.ok, found.error);
  assert.equal(found.value.version, "0.3.14");
  assert.equal(found.value.currentVersion, "0.3.13");
  assert.equal(found.value.body, "Signed for the test");
  assert.deepEqual(readdirSync(tmp), [], "nothing is written before the install");

  app
    .eval(
      "main",
      `
    const ipc = window.__nimbrelIpc;
    const events = ipc.channel(() => {});
    ipc.invoke("plugin:updater|download_and_install", { rid: ${found.value.rid}, onEvent: events }).catch(() => {});
    return null;`,
    )
    .catch(() => {});
  const { code } = await app.exited;
  assert.equal(code, 0);

  assert.deepEqual(
    seen.map((s) => [s.url, s.accept]),
    [
      ["/latest.json", "application/json"],
      ["/pkg", "application/octet-stream"],
    ],
  );
  assert.match(seen[0].agent, /^Nimbrel-updater\/0\.3\.13$/);

  const folders = readdirSync(tmp);
  assert.equal(folders.length, 1);
  assert.match(folders[0], /^Nimbrel-0\.3\.14-updater-/);
  const folder = join(tmp, folders[0]);
  assert.equal(statSync(folder).mode & 0o777, 0o700);
  const installer = join(folder, "Nimbrel-0.3.14-installer");
  const args = await eventually(() => existsSync(`${installer}.args`) && readFileSync(`${installer}.args`, "utf8"), {
    what: "the installer ran",
  });
  assert.equal(args, "0\n", "started without arguments");
  relaunchedPid = Number(readFileSync(`${installer}.pid`, "utf8"));

  // The installer's launch waited for the old program to let go, and is now the running instance.
  await eventually(() => existsSync(relaunched), { timeoutMs: 15000, what: "the relaunched program's windows" });
  const further = launch(home, { name: "further" });
  assert.equal((await further.exited).code, 0, "a further launch hands over to the relaunched program");
  process.kill(relaunchedPid, 0);

  const settings = JSON.parse(readFileSync(join(home.config, "net.nimbrel.app/settings.json"), "utf8"));
  assert.equal(settings.updaterProbe, "kept");
  assert.ok(existsSync(join(home.config, "net.nimbrel.app/.window-state.json")), "window geometry saved");
});

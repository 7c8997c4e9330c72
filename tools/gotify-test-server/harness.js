// For tests (ours and the client's): start the server as a child process, drive it, talk to /stream.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { WebSocket } from 'ws';

const SERVER_DIR = fileURLToPath(new URL('.', import.meta.url));

/**
 * Starts `node tools/gotify-test-server --port 0 ...args` and reads its JSON line.
 * @returns {Promise<{url, clientToken, appToken, redirectUrl, child, control, stop}>}
 */
export async function startGotifyTestServer({ args = [] } = {}) {
  const child = spawn(process.execPath, [SERVER_DIR, '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = once(child, 'exit');
  const failed = exited.then(([code, signal]) =>
    Promise.reject(new Error(`gotify-test-server exited early (${code ?? signal})`)),
  );
  failed.catch(() => {});
  const [line] = await Promise.race([once(createInterface({ input: child.stdout }), 'line'), failed]);
  const info = JSON.parse(line);

  /** Calls the control API, e.g. control('POST', 'messages', {message: 'hi'}); throws unless 2xx. */
  async function control(method, path, body) {
    const res = await fetch(`${info.url}/_control/${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const value = await res.json();
    if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${value.error}`);
    return value;
  }

  /**
   * Restarts the server in place (POST /_control/restart) and resolves once the same port
   * answers again, `downMs` or more later.
   */
  async function restart(downMs = 0) {
    const { count } = await control('GET', 'restarts');
    await control('POST', 'restart', { downMs });
    const deadline = Date.now() + downMs + 10_000;
    for (;;) {
      try {
        if ((await control('GET', 'restarts')).count > count) return;
      } catch (error) {
        // Down, or a kept-alive connection that the restart closed.
        if (Date.now() > deadline) throw error;
      }
      if (Date.now() > deadline) throw new Error('gotify-test-server did not come back');
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  /** SIGTERM, then the exit: {code, signal}. A server that has not stopped within 5 s is killed. */
  async function stop() {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
    const [code, signal] = await exited;
    clearTimeout(killer);
    return { code, signal };
  }

  return { ...info, child, control, restart, stop };
}

/**
 * Opens ws://.../stream. Resolves {ws, closed} once open, or {status, headers, body} when the
 * handshake is answered with a plain HTTP response. `closed` resolves to the {code, reason} the
 * ws client reports (1006: the TCP connection ended without a close frame); it is listened for
 * from the start, so a close that happens while a test awaits something else is not missed.
 * `options` go to the ws client.
 */
export function openStream(baseUrl, { query = '', ...options } = {}) {
  const ws = new WebSocket(`${baseUrl.replace(/^http/, 'ws')}/stream${query}`, options);
  const closed = new Promise((resolve) => {
    ws.once('close', (code, reason) => resolve({ code, reason: reason.toString() }));
  });
  return new Promise((resolve, reject) => {
    ws.once('open', () => resolve({ ws, closed }));
    ws.once('unexpected-response', async (req, res) => {
      const parts = [];
      for await (const part of res) parts.push(part);
      req.destroy();
      resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts).toString() });
    });
    ws.once('error', reject);
  });
}

/** Waits until the server counts `count` open streams. */
export async function waitForStreams(server, count) {
  while ((await server.control('GET', 'streams')).count !== count) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

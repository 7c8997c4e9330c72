// Wires the listeners: the Gotify-like server and a second origin that redirects point to.
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { originAllowed } from './auth.js';
import { Control } from './control.js';
import { handleRest, trailingSlashRedirect } from './rest.js';
import { Store } from './store.js';
import { Streams } from './stream.js';
import { errorObject, goJSON, JSON_TYPE, sendError, writeRaw } from './wire.js';

const HOST = '127.0.0.1';

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      // A server restarted many times would otherwise gather one listener per start.
      server.off('error', reject);
      resolve(`http://${HOST}:${server.address().port}`);
    });
  });
}

const pathOf = (req) => new URL(req.url, 'http://x').pathname;

// The answer's body goes out `bytes` at a time, one piece every `everyMs`: a slow link.
function trickle(res, { everyMs, bytes }) {
  const end = res.end.bind(res);
  res.end = (body = '') => {
    const payload = Buffer.from(body);
    let offset = 0;
    const next = () => {
      if (res.destroyed) return;
      if (offset >= payload.length) return end();
      res.write(payload.subarray(offset, offset + bytes));
      offset += bytes;
      setTimeout(next, everyMs);
    };
    setTimeout(next, everyMs);
    return res;
  };
}

function loadState(statePath) {
  if (!statePath || !existsSync(statePath)) return undefined;
  return JSON.parse(readFileSync(statePath, 'utf8'));
}

function saveState(statePath, store) {
  if (!statePath) return;
  // Written aside and renamed, so a server killed mid-write leaves the last whole state.
  writeFileSync(`${statePath}.tmp`, JSON.stringify(store.toState()));
  renameSync(`${statePath}.tmp`, statePath);
}

/**
 * Starts the server. With `statePath`, its users, tokens, apps and messages are read from that
 * file when it exists and written to it after every change.
 * @returns {Promise<{url, redirectUrl, clientToken, appToken, store, restart, stop}>}
 */
export async function startServer({ port = 0, gotifyVersion = '3.0.0', statePath } = {}) {
  const store = new Store({ gotifyVersion, state: loadState(statePath) });
  store.onChange = () => saveState(statePath, store);
  store.onChange();
  const streams = new Streams(store);
  const control = new Control({ store, streams, restart: (downMs) => restart(downMs) });
  const heldSockets = new Set(); // upgrade requests left hanging on purpose

  const main = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/_control/')) return control.handle(req, res, url);
    control.record('main', req, false);
    const answer = control.modeAnswer(req, url.pathname);
    if (answer?.hang) return; // closed on stop
    if (answer?.trickle) trickle(res, answer.trickle);
    else if (answer) {
      res.writeHead(answer.status, { ...answer.headers, 'Content-Length': Buffer.byteLength(answer.body) });
      return res.end(answer.body);
    }
    const redirect = trailingSlashRedirect(req, url);
    if (redirect) {
      res.writeHead(redirect.status, {
        Location: redirect.location,
        'Content-Type': 'text/html; charset=utf-8',
        'Content-Length': Buffer.byteLength(redirect.body),
      });
      return res.end(redirect.body);
    }
    // /health is served outside the CORS middleware.
    if (url.pathname !== '/health' && !originAllowed(req)) {
      res.writeHead(403, { 'Content-Type': JSON_TYPE, 'Content-Length': 0 });
      return res.end();
    }
    try {
      await handleRest(req, res, url, store);
    } catch (error) {
      if (!res.headersSent) sendError(res, 500, error.message);
    }
  });

  main.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    const pathname = pathOf(req);
    control.record('main', req, true);
    const answer = control.modeAnswer(req, pathname);
    if (answer?.hang) {
      heldSockets.add(socket);
      socket.on('close', () => heldSockets.delete(socket));
      return;
    }
    if (answer && !answer.trickle) return writeRaw(socket, answer.status, answer.headers, answer.body);
    if (!originAllowed(req)) return writeRaw(socket, 403, { 'Content-Type': JSON_TYPE });
    if (pathname !== '/stream') {
      return writeRaw(socket, 404, { 'Content-Type': JSON_TYPE }, goJSON(errorObject(404, 'page not found')));
    }
    streams.handleUpgrade(req, socket, head, new URL(req.url, 'http://x'));
  });

  // Another origin: it records what arrives (so tests can see which headers a redirect carried).
  const redirectTarget = http.createServer((req, res) => {
    control.record('redirect', req, false);
    res.writeHead(404, { 'Content-Type': JSON_TYPE });
    res.end(goJSON(errorObject(404, 'page not found')));
  });
  redirectTarget.on('upgrade', (req, socket) => {
    socket.on('error', () => {});
    control.record('redirect', req, true);
    writeRaw(socket, 404, { 'Content-Type': JSON_TYPE }, goJSON(errorObject(404, 'page not found')));
  });

  const url = await listen(main, port);
  const mainPort = main.address().port;
  const redirectUrl = await listen(redirectTarget, 0);
  control.redirectOrigin = redirectUrl;
  let stopped = false;

  // Like a real server restarting: streams end without a close frame, every socket closes, the
  // port refuses connections for `downMs`, then the same port answers again with the same data.
  async function restart(downMs) {
    streams.drop();
    for (const socket of heldSockets) socket.destroy();
    const closed = new Promise((resolve) => main.close(resolve));
    main.closeAllConnections();
    await closed;
    await new Promise((resolve) => setTimeout(resolve, downMs));
    if (!stopped) await listen(main, mainPort);
  }

  async function stop() {
    stopped = true;
    saveState(statePath, store);
    streams.drop(); // like a stopping Gotify: TCP closed, no close frame
    for (const socket of heldSockets) socket.destroy();
    const closed = [main, redirectTarget].map((server) => new Promise((resolve) => server.close(resolve)));
    main.closeAllConnections();
    redirectTarget.closeAllConnections();
    await Promise.all(closed);
  }

  return { url, redirectUrl, clientToken: store.clients[0].token, appToken: store.apps[0].token, store, restart, stop };
}

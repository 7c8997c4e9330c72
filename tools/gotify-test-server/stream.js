// GET /stream: the WebSocket that carries new messages, with Gotify's ping and drop rules.
import { WebSocket, WebSocketServer } from 'ws';
import { authenticate, UNAUTHORIZED } from './auth.js';
import { errorObject, goJSON, JSON_TYPE, writeRaw } from './wire.js';

/** Codes a close frame may carry (RFC 6455 7.4; 1004-1006 are never sent). */
export function isSendableCloseCode(code) {
  return (
    Number.isInteger(code) &&
    ((code >= 1000 && code <= 1014 && ![1004, 1005, 1006].includes(code)) || (code >= 3000 && code <= 4999))
  );
}

export class Streams {
  constructor(store) {
    this.store = store;
    // The real server's read limit is 64 bytes; a longer frame is answered with close 1009.
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 64 });
    this.connections = new Set();
    store.listeners.add((message) => this.broadcast(message));
  }

  get count() {
    return this.connections.size;
  }

  /** Auth happens before the upgrade: a bad token is an HTTP 401, never a close code. */
  handleUpgrade(req, socket, head, url) {
    const auth = authenticate(req, url, this.store, { stream: true });
    if (!auth.client && !auth.user) {
      return writeRaw(socket, 401, { 'Content-Type': JSON_TYPE }, goJSON(errorObject(401, auth.error ?? UNAUTHORIZED)));
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => this.attach(ws, auth.client));
  }

  attach(ws, client) {
    const conn = { ws, client, pingTimer: undefined, deadline: undefined };
    // gorilla answers a client's close frame with its code and no reason; ws would echo the reason.
    const close = ws.close.bind(ws);
    ws.close = (code, reason) => close(code, ws._closeFrameReceived ? '' : reason);
    this.connections.add(conn);
    this.startTimers(conn);
    ws.on('pong', () => this.extendDeadline(conn));
    ws.on('message', () => {}); // what a client says is ignored
    ws.on('error', () => {}); // e.g. an oversized frame; 'close' follows
    ws.on('close', () => {
      this.stopTimers(conn);
      this.connections.delete(conn);
    });
  }

  startTimers(conn) {
    conn.pingTimer = setInterval(() => conn.ws.ping(), this.store.settings.pingPeriodMs);
    this.extendDeadline(conn);
  }

  /** Like the read deadline: ping period + pong wait after the start or the last pong. */
  extendDeadline(conn) {
    clearTimeout(conn.deadline);
    const { pingPeriodMs, pongWaitMs } = this.store.settings;
    conn.deadline = setTimeout(() => conn.ws.terminate(), pingPeriodMs + pongWaitMs);
  }

  stopTimers(conn) {
    clearInterval(conn.pingTimer);
    clearTimeout(conn.deadline);
  }

  /** After the ping settings change, live connections follow them at once. */
  restartTimers() {
    for (const conn of this.connections) {
      this.stopTimers(conn);
      this.startTimers(conn);
    }
  }

  /** One text frame per message: compact JSON with the encoder's trailing "\n". */
  broadcast(message) {
    const frame = goJSON(message) + '\n';
    for (const { ws } of this.connections) if (ws.readyState === WebSocket.OPEN) ws.send(frame);
  }

  closeAll(code, reason) {
    for (const { ws } of this.connections) ws.close(code, reason);
    return this.count;
  }

  /** Ends the TCP connection with no close frame, as the real server does on revoke, timeout or stop. */
  drop(which = () => true) {
    let dropped = 0;
    for (const conn of this.connections) {
      if (!which(conn)) continue;
      conn.ws.terminate();
      dropped++;
    }
    return dropped;
  }

  dropClient(client) {
    return this.drop((conn) => conn.client === client);
  }
}

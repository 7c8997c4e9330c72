// The control API under /_control/ (no auth; the server listens on loopback only). See README.md.
import { isSendableCloseCode } from './stream.js';
import { readBody } from './wire.js';

const MODES = ['hang', 'html', 'redirect', 'trickle'];
const REDIRECT_STATUSES = [301, 302, 303, 307, 308];
const HTML_PAGE =
  '<!DOCTYPE html><html><head><title>Sign in</title></head>' +
  '<body><h1>Please sign in to the network</h1></body></html>';

function reply(res, status, value) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  res.end(body);
}

class BadRequest extends Error {}

function check(condition, message) {
  if (!condition) throw new BadRequest(message);
}

export class Control {
  constructor({ store, streams, restart }) {
    this.store = store;
    this.streams = streams;
    this.restart = async (downMs) => {
      await restart(downMs);
      this.restarts++;
    };
    this.restarts = 0;
    this.redirectOrigin = ''; // set once the redirect listener is up
    this.modes = new Map(); // path pattern -> { mode, status }
    this.requests = [];
    this.nextSeq = 1;
    this.routes = this.buildRoutes();
  }

  /** Logs a request or stream handshake with every header as received (names keep their case). */
  record(listener, req, upgrade) {
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    this.requests.push({
      seq: this.nextSeq++,
      time: new Date().toISOString(),
      listener,
      method: req.method,
      url: req.url,
      upgrade,
      headers,
    });
  }

  /** A pattern is an exact path, or a prefix ending in "*". */
  modeFor(pathname) {
    for (const [pattern, mode] of this.modes) {
      if (pattern.endsWith('*') ? pathname.startsWith(pattern.slice(0, -1)) : pathname === pattern) return mode;
    }
    return undefined;
  }

  /**
   * What a misbehaving server answers on this path instead of the real thing:
   * undefined (behave normally), { hang: true }, or { status, headers, body }.
   */
  modeAnswer(req, pathname) {
    const mode = this.modeFor(pathname);
    if (!mode) return undefined;
    if (mode.mode === 'hang') return { hang: true };
    if (mode.mode === 'trickle') return { trickle: { everyMs: mode.everyMs, bytes: mode.bytes } };
    if (mode.mode === 'html') {
      return { status: 200, headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: HTML_PAGE };
    }
    return { status: mode.status, headers: { Location: this.redirectOrigin + req.url }, body: '' };
  }

  async handle(req, res, url) {
    const route = this.routes[`${req.method} ${url.pathname}`];
    if (!route) return reply(res, 404, { error: `no control route ${req.method} ${url.pathname}` });
    try {
      const text = req.method === 'POST' ? await readBody(req) : '';
      let body = {};
      try {
        body = text ? JSON.parse(text) : {};
      } catch {
        throw new BadRequest('body is not JSON');
      }
      const [status, value, afterReply] = route(body) ?? [200, { ok: true }];
      if (afterReply) res.once('finish', () => setImmediate(afterReply));
      reply(res, status, value);
    } catch (error) {
      reply(res, error instanceof BadRequest ? 400 : 500, { error: error.message });
    }
  }

  buildRoutes() {
    const { store, streams } = this;
    return {
      'GET /_control/config': () => [200, store.settings],
      'POST /_control/config': (body) => {
        for (const key of ['pingPeriodMs', 'pongWaitMs']) {
          if (body[key] !== undefined)
            check(Number.isInteger(body[key]) && body[key] > 0, `${key} must be a positive integer`);
        }
        if (body.utcOffsetMinutes !== undefined) {
          check(
            Number.isInteger(body.utcOffsetMinutes) && Math.abs(body.utcOffsetMinutes) < 24 * 60,
            'utcOffsetMinutes out of range',
          );
        }
        for (const key of Object.keys(store.settings)) if (body[key] !== undefined) store.settings[key] = body[key];
        streams.restartTimers();
        return [200, store.settings];
      },
      'POST /_control/messages': ({ appid = 1, message, title, priority, extras, date }) => {
        const app = store.appById(appid);
        check(app, `no application ${appid}`);
        check(typeof message === 'string' && message !== '', 'message is required');
        check(priority === undefined || Number.isInteger(priority), 'priority must be an integer');
        check(date === undefined || typeof date === 'string', 'date must be a string');
        return [200, store.createMessage(app, { message, title, priority, extras, date })];
      },
      'POST /_control/applications': ({ name, description = '', defaultPriority }) => {
        check(typeof name === 'string' && name !== '', 'name is required');
        check(typeof description === 'string', 'description must be a string');
        check(defaultPriority === undefined || Number.isInteger(defaultPriority), 'defaultPriority must be an integer');
        const app = store.addApp({ name, description, defaultPriority });
        return [200, { ...store.appJSON(app), token: app.token }];
      },
      'POST /_control/restart': ({ downMs = 0 }) => {
        check(Number.isInteger(downMs) && downMs >= 0 && downMs <= 60_000, 'downMs must be an integer from 0 to 60000');
        return [200, { ok: true }, () => this.restart(downMs).catch((e) => console.error('restart failed:', e))];
      },
      'GET /_control/restarts': () => [200, { count: this.restarts }],
      'POST /_control/clients': ({ name = 'extra-client' }) => {
        const { id, token } = store.addClient(name);
        return [200, { id, token }];
      },
      'POST /_control/tokens/revoke': ({ token }) => {
        const owner = store.revokeToken(token ?? '');
        if (!owner) return [404, { error: 'no such token' }];
        const dropped = owner.client ? streams.dropClient(owner.client) : 0;
        return [200, { revoked: owner.client ? 'client' : 'app', dropped }];
      },
      'GET /_control/streams': () => [200, { count: streams.count }],
      'POST /_control/streams/close': ({ code = 1000, reason = '' }) => {
        check(isSendableCloseCode(code), `close code ${code} cannot be sent`);
        check(
          typeof reason === 'string' && Buffer.byteLength(reason) <= 123,
          'reason must be a string of at most 123 bytes',
        );
        return [200, { closed: streams.closeAll(code, reason) }];
      },
      'POST /_control/streams/drop': () => [200, { dropped: streams.drop() }],
      'GET /_control/modes': () => [200, Object.fromEntries(this.modes)],
      'POST /_control/modes': ({ path, mode, status = 302, everyMs = 100, bytes = 64 }) => {
        check(typeof path === 'string' && path.startsWith('/'), 'path must start with "/"');
        if (mode === 'normal') {
          this.modes.delete(path);
        } else {
          check(MODES.includes(mode), `mode must be one of normal, ${MODES.join(', ')}`);
          check(
            mode !== 'redirect' || REDIRECT_STATUSES.includes(status),
            `status must be one of ${REDIRECT_STATUSES}`,
          );
          if (mode === 'trickle') {
            check(Number.isInteger(everyMs) && everyMs >= 0, 'everyMs must be a non-negative integer');
            check(Number.isInteger(bytes) && bytes > 0, 'bytes must be a positive integer');
          }
          this.modes.set(
            path,
            mode === 'redirect' ? { mode, status } : mode === 'trickle' ? { mode, everyMs, bytes } : { mode },
          );
        }
        return [200, Object.fromEntries(this.modes)];
      },
      'DELETE /_control/modes': () => {
        this.modes.clear();
      },
      'GET /_control/requests': () => [200, this.requests],
      'DELETE /_control/requests': () => {
        this.requests = [];
      },
    };
  }
}

// Users, clients, applications and messages of one Gotify server, in memory.
import { randomBytes, randomInt } from 'node:crypto';
import { goTime, nowNs } from './wire.js';
import { solidPng } from './png.js';

const NAME_CHARS = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
const V2_TOKEN_CHARS = NAME_CHARS + '.-_';

const randomString = (chars, length) => Array.from({ length }, () => chars[randomInt(chars.length)]).join('');

export class Store {
  /**
   * @param {{gotifyVersion?: string, state?: object}} options "3.0.0" (default) or "2.9.1";
   *   `state` is what `toState` returned, and replaces the fresh users, tokens and apps
   */
  constructor({ gotifyVersion = '3.0.0', state } = {}) {
    this.version = gotifyVersion;
    this.v3 = !gotifyVersion.startsWith('2.');
    this.settings = { pingPeriodMs: 45_000, pongWaitMs: 15_000, utcOffsetMinutes: 0 };
    this.buildDate = new Date().toISOString().slice(0, 19) + 'Z';
    this.user = { id: 1, name: 'admin', password: 'admin', createdAt: this.now() };
    this.clients = [];
    this.apps = [];
    this.messages = [];
    this.nextMessageId = 1;
    this.listeners = new Set();
    /** Called after every change worth keeping across a restart. */
    this.onChange = () => {};
    /** relative image path -> PNG bytes, served without auth */
    this.images = new Map([['static/defaultapp.png', solidPng(196, 196, [82, 140, 222])]]);
    if (state) {
      this.loadState(state);
      return;
    }

    this.addClient('nimbrel-test-client');
    this.addApp({ name: 'Test App', description: 'pushes test messages', defaultPriority: 5 });
    const backups = this.addApp({ name: 'Backup Job', description: 'nightly backups', defaultPriority: 2 });
    backups.image = `image/${randomString(NAME_CHARS, 25)}.png`;
    this.images.set(backups.image, solidPng(64, 64, [230, 120, 40]));
  }

  /** Everything a restarted server needs to answer as before. */
  toState() {
    const images = [...this.images]
      .filter(([path]) => path !== 'static/defaultapp.png')
      .map(([path, png]) => [path, png.toString('base64')]);
    const { version, settings, buildDate, user, clients, apps, messages, nextMessageId } = this;
    return { version, settings, buildDate, user, clients, apps, messages, nextMessageId, images };
  }

  loadState(state) {
    if (state.version !== this.version)
      throw new Error(`the state file is of Gotify ${state.version}, not ${this.version}`);
    for (const key of ['settings', 'buildDate', 'user', 'clients', 'apps', 'messages', 'nextMessageId']) {
      this[key] = state[key];
    }
    for (const [path, png] of state.images) this.images.set(path, Buffer.from(png, 'base64'));
  }

  now() {
    return goTime(nowNs(), this.settings.utcOffsetMinutes);
  }

  newToken(kind) {
    if (this.v3) return `gtfy${kind === 'client' ? 'c' : 'a'}.${randomBytes(32).toString('base64url')}`;
    return (kind === 'client' ? 'C' : 'A') + randomString(V2_TOKEN_CHARS, 14);
  }

  /**
   * Why v3 cannot parse a token, or null: v3 parses anything that starts with "gtfy" as a prefix
   * and an unpadded Base64url key of 32 bytes, and says what is wrong the way Go's decoder does.
   */
  tokenParseError(token) {
    if (!this.v3 || !token.startsWith('gtfy')) return null;
    const fields = token.split('.');
    if (fields.length !== 2 && fields.length !== 4) return 'token must have 2 or 4 fields separated by dots';
    if (fields.length === 4) return null; // a shape this server never issues: simply unknown
    const key = fields[1];
    const illegal = key.search(/[^A-Za-z0-9_-]/);
    const at = illegal >= 0 ? illegal : key.length % 4 === 1 ? key.length - 1 : -1;
    if (at >= 0) return `base64 decode failed: illegal base64 data at input byte ${at}`;
    return Buffer.from(key, 'base64url').length === 32 ? null : 'private key must be 32 bytes';
  }

  addClient(name) {
    const client = {
      id: this.clients.length + 1,
      token: this.newToken('client'),
      name,
      createdAt: this.now(),
      lastUsed: null,
    };
    this.clients.push(client);
    this.onChange();
    return client;
  }

  addApp({ name, description = '', defaultPriority = 0 }) {
    const app = {
      id: this.apps.length + 1,
      token: this.newToken('app'),
      name,
      description,
      internal: false,
      image: 'static/defaultapp.png',
      defaultPriority,
      createdAt: this.now(),
      lastUsed: null,
      sortKey: `a${this.apps.length}`,
      revoked: false,
    };
    this.apps.push(app);
    this.onChange();
    return app;
  }

  clientByToken(token) {
    return this.clients.find((c) => c.token === token && !c.revoked);
  }

  appByToken(token) {
    return this.apps.find((a) => a.token === token && !a.revoked);
  }

  appById(id) {
    return this.apps.find((a) => a.id === id);
  }

  /** Makes the token invalid from now on. @returns {{client?: object, app?: object}|null} its owner */
  revokeToken(token) {
    const owner = this.clientByToken(token) ?? this.appByToken(token);
    if (!owner) return null;
    owner.revoked = true;
    this.onChange();
    return this.clients.includes(owner) ? { client: owner } : { app: owner };
  }

  /** The application as GET /application lists it: v3 hides the token, v2 has no createdAt. */
  appJSON(a) {
    return this.v3
      ? {
          id: a.id,
          name: a.name,
          description: a.description,
          internal: a.internal,
          image: a.image,
          defaultPriority: a.defaultPriority,
          createdAt: a.createdAt,
          lastUsed: a.lastUsed,
          sortKey: a.sortKey,
        }
      : {
          id: a.id,
          token: a.token,
          name: a.name,
          description: a.description,
          internal: a.internal,
          image: a.image,
          defaultPriority: a.defaultPriority,
          lastUsed: a.lastUsed,
          sortKey: a.sortKey,
        };
  }

  /** Stores a message the way POST /message does and hands it to stream listeners. */
  createMessage(app, { message, title, priority, extras, date }) {
    const stored = {
      id: this.nextMessageId++,
      appid: app.id,
      message,
      title: title ? title : app.name,
      priority: priority ?? app.defaultPriority,
    };
    if (extras && Object.keys(extras).length > 0) stored.extras = extras;
    stored.date = date ?? this.now();
    app.lastUsed = this.now();
    this.messages.push(stored);
    this.onChange();
    for (const listener of this.listeners) listener(stored);
    return stored;
  }

  /** Newest first, ids below `since` (0 = no bound), one row more than asked to tell if a page follows. */
  page({ appid, limit, since }) {
    const rows = this.messages
      .filter((m) => (appid === undefined || m.appid === appid) && (since === 0n || BigInt(m.id) < since))
      .sort((a, b) => b.id - a.id)
      .slice(0, limit + 1);
    const hasMore = rows.length > limit;
    return { messages: rows.slice(0, limit), hasMore };
  }

  /** @param {bigint} id */
  deleteMessage(id) {
    const index = this.messages.findIndex((m) => BigInt(m.id) === id);
    if (index < 0) return false;
    this.messages.splice(index, 1);
    this.onChange();
    return true;
  }

  deleteMessages(appid) {
    this.messages = this.messages.filter((m) => appid !== undefined && m.appid !== appid);
    this.onChange();
  }
}

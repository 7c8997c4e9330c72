// The REST API of a Gotify server, as far as clients use it.
import { authenticate, UNAUTHORIZED } from './auth.js';
import { goJSON, errorObject, GIN_JSON_TYPE, readBody, sendError, sendJSON } from './wire.js';

const INT64 = [-(2n ** 63n), 2n ** 63n - 1n];
const UINT64 = [0n, 2n ** 64n - 1n];

/** strconv.ParseInt / ParseUint as gin's query binding uses them (an empty value binds as 0). */
function parseGoInteger(raw, unsigned) {
  const text = raw === '' ? '0' : raw;
  const fn = unsigned ? 'ParseUint' : 'ParseInt';
  if (!(unsigned ? /^[0-9]+$/ : /^[+-]?[0-9]+$/).test(text)) {
    return { error: `strconv.${fn}: parsing ${JSON.stringify(text)}: invalid syntax` };
  }
  const value = BigInt(text);
  const [min, max] = unsigned ? UINT64 : INT64;
  if (value < min || value > max)
    return { error: `strconv.${fn}: parsing ${JSON.stringify(text)}: value out of range` };
  return { value };
}

function parsePaging(url) {
  const limit = parseGoInteger(url.searchParams.get('limit') ?? '100', false);
  if (limit.error) return limit;
  const since = parseGoInteger(url.searchParams.get('since') ?? '0', true);
  if (since.error) return since;
  if (limit.value < 1n) return { error: "Field 'limit' must be more or equal to 1" };
  if (limit.value > 200n) return { error: "Field 'limit' must be less or equal to 200" };
  return { limit: Number(limit.value), since: since.value };
}

/** An id path segment as withID reads it (64 bits): a BigInt, or null. */
function parseId(text) {
  return /^[0-9]+$/.test(text) && BigInt(text) <= UINT64[1] ? BigInt(text) : null;
}

function sendEmpty(res) {
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 0 });
  res.end();
}

function sendPage(res, req, url, store, appid) {
  const query = parsePaging(url);
  if (query.error) return sendError(res, 400, query.error);
  const { messages, hasMore } = store.page({ appid, ...query });
  const { limit } = query;
  let paging = { size: messages.length, since: 0, limit };
  if (hasMore) {
    const since = messages.at(-1).id;
    // v3 answers a relative path, 2.9 an absolute URL built from the request's Host.
    const origin = store.v3 ? '' : `http://${req.headers.host}`;
    paging = { next: `${origin}${url.pathname}?limit=${limit}&since=${since}`, size: messages.length, since, limit };
  }
  sendJSON(res, 200, { paging, messages });
}

// Go's json error for a field of the wrong type, e.g. a string priority.
const GO_TYPES = {
  message: 'string',
  title: 'string',
  priority: 'int',
  appid: 'uint',
  extras: 'map[string]interface {}',
};

function jsonTypeName(value) {
  if (Array.isArray(value)) return 'array';
  return { string: 'string', number: 'number', boolean: 'bool', object: 'object' }[typeof value];
}

/**
 * The first JSON value of the body, as Go's json.Decoder reads it: what follows that value is
 * not looked at, and a body that ends too soon or starts with no value gets the decoder's text.
 */
function firstJSONValue(text) {
  const start = text.search(/\S/);
  if (start < 0) return { error: 'EOF' };
  if (!/["{[\-0-9tfn]/.test(text[start])) {
    return { error: `invalid character '${text[start]}' looking for beginning of value` };
  }
  let end = text.length;
  if (text[start] === '{' || text[start] === '[') {
    let depth = 0;
    let inString = false;
    end = -1;
    for (let i = start; i < text.length && end < 0; i++) {
      const c = text[i];
      if (inString) {
        if (c === '\\') i++;
        else if (c === '"') inString = false;
      } else if (c === '"') inString = true;
      else if (c === '{' || c === '[') depth++;
      else if ((c === '}' || c === ']') && --depth === 0) end = i + 1;
    }
    if (end < 0) return { error: 'unexpected EOF' };
  }
  try {
    return { value: JSON.parse(text.slice(start, end)) };
  } catch (e) {
    return { error: e.message };
  }
}

function fieldsFromJSON(text, model) {
  const first = firstJSONValue(text);
  if (first.error) return first;
  const body = first.value ?? {}; // null decodes into the empty struct
  if (typeof body !== 'object' || Array.isArray(body)) {
    return { error: `json: cannot unmarshal ${jsonTypeName(body)} into Go value of type model.${model}` };
  }
  for (const [field, goType] of Object.entries(GO_TYPES)) {
    const value = body[field];
    if (value === undefined || value === null) continue;
    const fits = {
      string: typeof value === 'string',
      'map[string]interface {}': jsonTypeName(value) === 'object',
      int: Number.isInteger(value),
      uint: Number.isInteger(value) && value >= 0,
    }[goType];
    if (!fits) {
      return {
        error: `json: cannot unmarshal ${jsonTypeName(value)} into Go struct field ${model}.${field} of type ${goType}`,
      };
    }
  }
  return { fields: body };
}

function fieldsFromForm(text) {
  const form = new URLSearchParams(text);
  const fields = { message: form.get('message') ?? undefined, title: form.get('title') ?? undefined };
  for (const [name, unsigned] of [
    ['priority', false],
    ['appid', true],
  ]) {
    if (!form.has(name)) continue;
    const parsed = parseGoInteger(form.get(name), unsigned);
    if (parsed.error) return parsed;
    fields[name] = Number(parsed.value);
  }
  return { fields };
}

async function postMessage({ req, res, store, auth }) {
  let app = auth.app;
  if (!app && !(store.v3 && (auth.client || auth.user))) {
    if (auth.user) return sendError(res, 403, 'you are not allowed to access this api'); // 2.9
    return sendError(res, 401, auth.error ?? UNAUTHORIZED);
  }
  const text = await readBody(req);
  const model = store.v3 ? 'CreateMessage' : 'MessageExternal';
  const parsed = /json/i.test(req.headers['content-type'] ?? '') ? fieldsFromJSON(text, model) : fieldsFromForm(text);
  if (parsed.error) return sendError(res, 400, parsed.error);
  const { fields } = parsed;
  if (!app) {
    if (!fields.appid)
      return sendError(res, 400, 'appid is required when not authenticating with an application token');
    app = store.appById(fields.appid);
    if (!app) return sendError(res, 400, 'appid not found');
  }
  if (!fields.message) return sendError(res, 400, "Field 'message' is required");
  sendJSON(res, 200, store.createMessage(app, fields));
}

function notWebSocket({ res }) {
  // gorilla writes its own text answer, then gin's error handler appends the Error JSON.
  const body =
    'Bad Request\n' +
    goJSON(
      errorObject(
        400,
        "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header",
      ),
    );
  res.writeHead(400, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Sec-WebSocket-Version': '13',
    'X-Content-Type-Options': 'nosniff',
    'Content-Length': Buffer.byteLength(body),
  });
  res.end(body);
}

function withApp(handler) {
  return (ctx) => {
    const id = parseId(ctx.params[0]);
    if (id === null) return sendError(ctx.res, 400, 'invalid id');
    // Applications are few and small-numbered: a larger id names none.
    return handler(ctx, id <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(id) : -1);
  };
}

// [method, path, who may call ('none' | 'client' | 'push'), handler]
const ROUTES = [
  [
    'GET',
    /^\/version$/,
    'none',
    ({ res, store }) =>
      sendJSON(res, 200, {
        version: store.version,
        commit: '4e3f2c1d0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e',
        buildDate: store.buildDate,
      }),
  ],
  ['GET', /^\/health$/, 'none', ({ res }) => sendJSON(res, 200, { health: 'green', database: 'green' }, GIN_JSON_TYPE)],
  [
    'GET',
    /^\/gotifyinfo$/,
    'none',
    ({ res, store }) =>
      store.v3
        ? sendJSON(res, 200, { version: store.version, register: false, oidc: false })
        : sendError(res, 404, 'page not found'),
  ],
  [
    'GET',
    /^\/(static\/defaultapp\.png|image\/[^/]+)$/,
    'none',
    ({ res, store, params }) => {
      const png = store.images.get(params[0]);
      if (!png) return sendError(res, 404, 'page not found');
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length });
      res.end(png);
    },
  ],
  [
    'GET',
    /^\/current\/user$/,
    'client',
    ({ res, store, auth }) => {
      const { id, name, createdAt } = store.user;
      sendJSON(
        res,
        200,
        store.v3 ? { id, name, admin: true, createdAt, clientId: auth.client?.id ?? null } : { id, name, admin: true },
      );
    },
  ],
  [
    'GET',
    /^\/application$/,
    'client',
    ({ res, store }) =>
      sendJSON(
        res,
        200,
        store.apps.map((a) => store.appJSON(a)),
      ),
  ],
  [
    'GET',
    /^\/application\/([^/]+)\/message$/,
    'client',
    withApp(({ req, res, url, store }, id) => {
      // A bad limit/since is reported before a missing application.
      if (parsePaging(url).error) return sendPage(res, req, url, store, id);
      if (!store.appById(id)) return sendError(res, 404, 'application does not exist');
      sendPage(res, req, url, store, id);
    }),
  ],
  [
    'DELETE',
    /^\/application\/([^/]+)\/message$/,
    'client',
    withApp(({ res, store }, id) => {
      if (!store.appById(id)) return sendError(res, 404, 'application does not exist');
      store.deleteMessages(id);
      sendEmpty(res);
    }),
  ],
  ['GET', /^\/message$/, 'client', ({ req, res, url, store }) => sendPage(res, req, url, store, undefined)],
  ['POST', /^\/message$/, 'push', postMessage],
  [
    'DELETE',
    /^\/message$/,
    'client',
    ({ res, store }) => {
      store.deleteMessages(undefined);
      sendEmpty(res);
    },
  ],
  [
    'DELETE',
    /^\/message\/([^/]+)$/,
    'client',
    ({ res, store, params }) => {
      const id = parseId(params[0]);
      if (id === null) return sendError(res, 400, 'invalid id');
      if (!store.deleteMessage(id)) return sendError(res, 404, 'message does not exist');
      sendEmpty(res);
    },
  ],
  // Upgrade requests never get here (stream.js takes them); a plain GET does.
  ['GET', /^\/stream$/, 'client', notWebSocket],
];

const routed = (method, pathname) => ROUTES.some(([m, pattern]) => m === method && pattern.test(pathname));

/**
 * The router's own answer to a path that only lacks its trailing slash: 301 for GET, 307 for
 * any other method, to the path without it (query kept). Null when the path is not such a one.
 */
export function trailingSlashRedirect(req, url) {
  const { pathname } = url;
  if (pathname.length < 2 || !pathname.endsWith('/')) return null;
  const target = pathname.replace(/\/+$/, '') || '/';
  if (!routed(req.method, target)) return null;
  const location = target + url.search;
  const body = req.method === 'GET' || req.method === 'HEAD' ? `<a href="${location}">Moved Permanently</a>.\n\n` : '';
  return { status: req.method === 'GET' ? 301 : 307, location, body };
}

/** Answers one REST request (origin already checked). */
export async function handleRest(req, res, url, store) {
  // The CORS middleware answers every preflight itself.
  if (req.method === 'OPTIONS') {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 0 });
    return res.end();
  }
  for (const [method, pattern, access, handler] of ROUTES) {
    const match = pattern.exec(url.pathname);
    if (!match || method !== req.method) continue;
    const auth = access === 'none' ? {} : authenticate(req, url, store);
    if (access === 'client' && !(auth.client || auth.user)) return sendError(res, 401, auth.error ?? UNAUTHORIZED);
    return handler({ req, res, url, store, auth, params: match.slice(1) });
  }
  sendError(res, 404, 'page not found');
}

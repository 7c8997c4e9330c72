// Origin and token checks that real Gotify runs before any handler, REST and /stream alike.

export const UNAUTHORIZED = 'you need to provide a valid access token or user credentials to access this api';

/**
 * The CORS middleware allows no foreign origin by default: an absent Origin, or one that is
 * exactly http(s):// plus the Host header, passes.
 */
export function originAllowed(req) {
  const origin = req.headers.origin;
  if (!origin) return true;
  const host = req.headers.host ?? '';
  return origin === `http://${host}` || origin === `https://${host}`;
}

function cookie(req, name) {
  for (const part of (req.headers.cookie ?? '').split(';')) {
    const [key, ...value] = part.trim().split('=');
    if (key === name) return decodeURIComponent(value.join('='));
  }
  return '';
}

/**
 * Where the server looks for a token, in its order: query, X-Gotify-Key, Bearer, cookie (the
 * cookie only where `withCookie`).
 */
export function tokenFrom(req, url, withCookie = true) {
  const bearer = /^Bearer (.+)$/i.exec(req.headers.authorization ?? '');
  return (
    url.searchParams.get('token') ||
    req.headers['x-gotify-key'] ||
    (bearer ? bearer[1].trim() : '') ||
    (withCookie ? cookie(req, 'gotify-client-token') : '')
  );
}

function basicUser(req, store) {
  const basic = /^Basic (.+)$/i.exec(req.headers.authorization ?? '');
  if (!basic) return null;
  const [name, ...password] = Buffer.from(basic[1], 'base64').toString('utf8').split(':');
  return name === store.user.name && password.join(':') === store.user.password ? store.user : null;
}

/**
 * Who is calling. 2.9.1 reads the cookie on /stream only (`stream`).
 * @returns {{user?: object, client?: object, app?: object, token?: string, error?: string}}
 *   `error` holds the 401 description when nothing valid was presented.
 */
export function authenticate(req, url, store, { stream = false } = {}) {
  const user = basicUser(req, store);
  if (user) return { user };
  const token = tokenFrom(req, url, store.v3 || stream);
  if (!token) return { error: UNAUTHORIZED };
  const unparsable = store.tokenParseError(token);
  if (unparsable) return { error: `cannot parse token: ${unparsable}` };
  const client = store.clientByToken(token);
  if (client) {
    client.lastUsed = store.now();
    return { client, token };
  }
  const app = store.appByToken(token);
  if (app) return { app, token };
  return { error: UNAUTHORIZED };
}

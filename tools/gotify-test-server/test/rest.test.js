import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { openStream, startGotifyTestServer } from '../harness.js';

const UNAUTHORIZED =
  '{"error":"Unauthorized","errorCode":401,"errorDescription":' +
  '"you need to provide a valid access token or user credentials to access this api"}';
// Go RFC3339Nano: fraction of 1..9 digits without trailing zeros, then Z or an offset.
const GO_DATE = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d)$/;

let server;
before(async () => {
  server = await startGotifyTestServer();
});
after(() => server.stop());

const get = (path, headers = {}) => fetch(server.url + path, { headers });
const asClient = (path, init = {}) =>
  fetch(server.url + path, { ...init, headers: { 'X-Gotify-Key': server.clientToken, ...init.headers } });
const basic = 'Basic ' + Buffer.from('admin:admin').toString('base64');

async function pushMessages(count) {
  const pushed = [];
  for (let i = 0; i < count; i++) pushed.push(await server.control('POST', 'messages', { message: `m${i}` }));
  return pushed;
}

describe('auth', () => {
  test('/version needs no token and ignores a bad one', async () => {
    const res = await get('/version', { 'X-Gotify-Key': 'nonsense' });
    assert.equal(res.status, 200);
    assert.deepEqual(Object.keys(await res.json()), ['version', 'commit', 'buildDate']);
  });

  const cases = [
    { name: 'no token', headers: () => ({}), status: 401 },
    { name: 'unknown token', headers: () => ({ 'X-Gotify-Key': 'gtfyc.' + 'A'.repeat(43) }), status: 401 },
    { name: 'app token on a client route', headers: () => ({ 'X-Gotify-Key': server.appToken }), status: 401 },
    { name: 'wrong basic password', headers: () => ({ Authorization: 'Basic ' + btoa('admin:nope') }), status: 401 },
    { name: 'X-Gotify-Key', headers: () => ({ 'X-Gotify-Key': server.clientToken }), status: 200 },
    { name: 'query token', query: () => `?token=${server.clientToken}`, headers: () => ({}), status: 200 },
    { name: 'Bearer', headers: () => ({ Authorization: `Bearer ${server.clientToken}` }), status: 200 },
    { name: 'cookie', headers: () => ({ Cookie: `a=b; gotify-client-token=${server.clientToken}` }), status: 200 },
    { name: 'basic auth', headers: () => ({ Authorization: basic }), status: 200 },
  ];
  for (const c of cases) {
    test(`GET /message with ${c.name} -> ${c.status}`, async () => {
      const res = await get('/message' + (c.query?.() ?? ''), c.headers());
      assert.equal(res.status, c.status);
      if (c.status === 401) {
        assert.match(res.headers.get('content-type'), /^application\/json/);
        assert.equal(await res.text(), UNAUTHORIZED);
      }
    });
  }

  const malformed = [
    ['gtfyc.short', 'base64 decode failed: illegal base64 data at input byte 4'],
    ['gtfya.short', 'base64 decode failed: illegal base64 data at input byte 4'],
    ['gtfyc.ab$def', 'base64 decode failed: illegal base64 data at input byte 2'],
    ['gtfyXYZ', 'token must have 2 or 4 fields separated by dots'],
    ['gtfyc.a.b', 'token must have 2 or 4 fields separated by dots'],
    ['gtfyc.AAAA', 'private key must be 32 bytes'],
    ['gtfyc.not-a-token', 'private key must be 32 bytes'],
  ];
  for (const [token, why] of malformed) {
    test(`a malformed v3 token ${token} says why`, async () => {
      const res = await get('/message', { 'X-Gotify-Key': token });
      assert.equal(res.status, 401);
      assert.equal((await res.json()).errorDescription, `cannot parse token: ${why}`);
    });
  }
});

describe('router and content types', () => {
  const types = [
    ['/version', {}, 200, 'application/json'],
    ['/health', {}, 200, 'application/json; charset=utf-8'],
    ['/message', {}, 401, 'application/json'],
    ['/application', { 'X-Gotify-Key': 'client' }, 200, 'application/json'],
    ['/nope', {}, 404, 'application/json'],
    ['/health', { Origin: 'http://evil.example' }, 200, 'application/json; charset=utf-8'],
  ];
  for (const [path, given, status, type] of types) {
    test(`GET ${path} ${JSON.stringify(given)} -> ${status} ${type}`, async () => {
      const headers = given['X-Gotify-Key'] ? { 'X-Gotify-Key': server.clientToken } : given;
      const res = await get(path, headers);
      assert.deepEqual([res.status, res.headers.get('content-type')], [status, type]);
    });
  }

  test('OPTIONS on an API path is 200 with an empty JSON answer; with a foreign Origin 403', async () => {
    const res = await fetch(server.url + '/message', { method: 'OPTIONS' });
    assert.deepEqual(
      [res.status, res.headers.get('content-type'), res.headers.get('content-length'), await res.text()],
      [200, 'application/json', '0', ''],
    );
    const foreign = await fetch(server.url + '/message', {
      method: 'OPTIONS',
      headers: { Origin: 'http://evil.example' },
    });
    assert.equal(foreign.status, 403);
  });

  const slashes = [
    ['GET', '/message/?limit=2', 301, '/message?limit=2'],
    ['DELETE', '/message/', 307, '/message'],
    ['GET', '/application/2/message/', 301, '/application/2/message'],
    ['GET', '/nope/', 404, null],
  ];
  for (const [method, path, status, location] of slashes) {
    test(`${method} ${path} -> ${status}`, async () => {
      // The router redirects before the Origin check runs.
      const headers = location === null ? {} : { Origin: 'http://evil.example' };
      const res = await fetch(server.url + path, { method, redirect: 'manual', headers });
      assert.equal(res.status, status);
      if (location === null) return;
      assert.equal(res.headers.get('location'), location);
      assert.match(res.headers.get('content-type'), /^text\/html/);
    });
  }
});

describe('origin', () => {
  const cases = [
    { origin: undefined, status: 200 },
    { origin: '', status: 200 },
    { origin: 'same-host', status: 200 },
    { origin: 'http://evil.example', status: 403 },
    { origin: 'null', status: 403 },
  ];
  for (const { origin, status } of cases) {
    test(`Origin ${JSON.stringify(origin)} -> ${status}`, async () => {
      const headers = origin === undefined ? {} : { Origin: origin === 'same-host' ? server.url : origin };
      const res = await asClient('/application', { headers });
      assert.equal(res.status, status);
      if (status !== 403) return;
      assert.equal(await res.text(), '');
      assert.deepEqual([res.headers.get('content-type'), res.headers.get('content-length')], ['application/json', '0']);
    });
  }
});

describe('messages', () => {
  beforeEach(() => asClient('/message', { method: 'DELETE' }));

  test('limit/since paging walks newest first and ends without next', async () => {
    const ids = (await pushMessages(5)).map((m) => m.id);
    const pages = [];
    let path = '/message?limit=2';
    while (path) {
      const res = await asClient(path);
      const text = await res.text();
      const page = JSON.parse(text);
      if (page.paging.next) assert.match(text, /"next":"\/message\?limit=2\\u0026since=\d+"/);
      pages.push(page);
      path = page.paging.next;
    }
    assert.deepEqual(
      pages.map((p) => p.messages.map((m) => m.id)),
      [[ids[4], ids[3]], [ids[2], ids[1]], [ids[0]]],
    );
    assert.deepEqual(
      pages.map((p) => p.paging),
      [
        { next: `/message?limit=2&since=${ids[3]}`, size: 2, since: ids[3], limit: 2 },
        { next: `/message?limit=2&since=${ids[1]}`, size: 2, since: ids[1], limit: 2 },
        { size: 1, since: 0, limit: 2 },
      ],
    );
  });

  test('an empty list is an empty page', async () => {
    const res = await asClient('/message?limit=2');
    assert.equal(await res.text(), '{"paging":{"size":0,"since":0,"limit":2},"messages":[]}');
  });

  test('per-application list holds only that app and pages by its own path', async () => {
    await pushMessages(2);
    const other = await server.control('POST', 'messages', { appid: 2, message: 'x' });
    await server.control('POST', 'messages', { appid: 2, message: 'y' });
    const page = await (await asClient('/application/2/message?limit=1&since=' + (other.id + 1))).json();
    assert.deepEqual(
      page.messages.map((m) => m.id),
      [other.id],
    );
    assert.equal(page.paging.next, undefined);
    const first = await (await asClient('/application/2/message?limit=1')).json();
    assert.equal(first.paging.next, `/application/2/message?limit=1&since=${other.id + 1}`);
  });

  const badQueries = [
    ['/message?limit=0', 400, "Field 'limit' must be more or equal to 1"],
    ['/message?limit=201', 400, "Field 'limit' must be less or equal to 200"],
    ['/message?limit=abc', 400, 'strconv.ParseInt: parsing "abc": invalid syntax'],
    ['/message?since=-1', 400, 'strconv.ParseUint: parsing "-1": invalid syntax'],
    ['/application/99/message', 404, 'application does not exist'],
    ['/application/abc/message', 400, 'invalid id'],
  ];
  for (const [path, status, description] of badQueries) {
    test(`GET ${path} -> ${status}`, async () => {
      const res = await asClient(path);
      assert.equal(res.status, status);
      assert.deepEqual(await res.json(), {
        error: status === 400 ? 'Bad Request' : 'Not Found',
        errorCode: status,
        errorDescription: description,
      });
    });
  }

  test('limit 1 and 200 are accepted', async () => {
    for (const limit of [1, 200]) assert.equal((await asClient(`/message?limit=${limit}`)).status, 200);
  });

  test('DELETE /message/{id}: 200 with an empty JSON body, then 404', async () => {
    const [message] = await pushMessages(1);
    const first = await asClient(`/message/${message.id}`, { method: 'DELETE' });
    assert.equal(first.status, 200);
    assert.equal(first.headers.get('content-type'), 'application/json');
    assert.equal(first.headers.get('content-length'), '0');
    assert.equal(await first.text(), '');
    const second = await asClient(`/message/${message.id}`, { method: 'DELETE' });
    assert.equal(second.status, 404);
    assert.equal((await second.json()).errorDescription, 'message does not exist');
    const bad = await asClient('/message/abc', { method: 'DELETE' });
    assert.deepEqual([bad.status, (await bad.json()).errorDescription], [400, 'invalid id']);
  });

  test('ids are 64-bit: past 32 bits a missing message, past 64 an invalid id', async () => {
    const cases = [
      ['4294967296', 404, 'message does not exist'],
      ['18446744073709551615', 404, 'message does not exist'],
      ['18446744073709551616', 400, 'invalid id'],
    ];
    for (const [id, status, description] of cases) {
      const res = await asClient(`/message/${id}`, { method: 'DELETE' });
      assert.deepEqual([res.status, (await res.json()).errorDescription], [status, description], id);
    }
  });

  test('dates are Go RFC3339Nano, in UTC or with the configured offset', async () => {
    const before = Date.now();
    const [utc] = await pushMessages(1);
    await server.control('POST', 'config', { utcOffsetMinutes: 150 });
    const [shifted] = await pushMessages(1);
    await server.control('POST', 'config', { utcOffsetMinutes: 0 });
    assert.match(utc.date, GO_DATE);
    assert.match(utc.date, /Z$/);
    assert.match(shifted.date, GO_DATE);
    assert.match(shifted.date, /\+02:30$/);
    for (const date of [utc.date, shifted.date]) assert.ok(Math.abs(Date.parse(date) - before) < 5000, date);
    const listed = await (await asClient('/message?limit=2')).json();
    assert.deepEqual(
      listed.messages.map((m) => m.date),
      [shifted.date, utc.date],
    );
  });
});

describe('POST /message', () => {
  const push = (body, headers = { 'X-Gotify-Key': server.appToken }) =>
    fetch(server.url + '/message', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify(body),
    });

  const cases = [
    {
      name: 'defaults from the app',
      body: { message: 'hi' },
      expect: { message: 'hi', title: 'Test App', priority: 5 },
    },
    { name: 'explicit priority 0 stays 0', body: { message: 'hi', priority: 0 }, expect: { priority: 0 } },
    { name: 'title whitespace kept', body: { message: 'hi', title: '  spaced  ' }, expect: { title: '  spaced  ' } },
    { name: 'empty extras omitted', body: { message: 'hi', extras: {} }, expect: { extras: undefined } },
    {
      name: 'extras kept',
      body: { message: 'hi', extras: { 'client::display': { contentType: 'text/markdown' } } },
      expect: { extras: { 'client::display': { contentType: 'text/markdown' } } },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const res = await push(c.body);
      assert.equal(res.status, 200);
      const message = await res.json();
      for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(message[key], value, key);
      assert.equal('extras' in message, message.extras !== undefined);
      assert.deepEqual(
        Object.keys(message).filter((k) => k !== 'extras'),
        ['id', 'appid', 'message', 'title', 'priority', 'date'],
      );
    });
  }

  const refusals = [
    { name: 'no message', body: { title: 't' }, status: 400, description: "Field 'message' is required" },
    {
      name: 'client token without appid',
      body: { message: 'hi' },
      headers: () => ({ 'X-Gotify-Key': server.clientToken }),
      status: 400,
      description: 'appid is required when not authenticating with an application token',
    },
    { name: 'no token', body: { message: 'hi' }, headers: () => ({}), status: 401 },
    {
      name: 'client token with an unknown appid',
      body: { message: 'hi', appid: 99 },
      headers: () => ({ 'X-Gotify-Key': server.clientToken }),
      status: 400,
      description: 'appid not found',
    },
  ];
  const bodies = [
    ['', 400, 'EOF'],
    ['{', 400, 'unexpected EOF'],
    ['xyz', 400, "invalid character 'x' looking for beginning of value"],
    ['null', 400, "Field 'message' is required"],
    ['[1]', 400, 'json: cannot unmarshal array into Go value of type model.CreateMessage'],
    ['{"message":5}', 400, 'json: cannot unmarshal number into Go struct field CreateMessage.message of type string'],
    ['{"message":"a } b"} trailing junk', 200, null],
  ];
  for (const [text, status, description] of bodies) {
    test(`a body of ${JSON.stringify(text)} -> ${status}`, async () => {
      const res = await fetch(server.url + '/message', {
        method: 'POST',
        headers: { 'X-Gotify-Key': server.appToken, 'Content-Type': 'application/json' },
        body: text,
      });
      assert.equal(res.status, status);
      const answer = await res.json();
      if (description) assert.equal(answer.errorDescription, description);
      else assert.equal(answer.message, 'a } b');
    });
  }

  for (const c of refusals) {
    test(`refused: ${c.name}`, async () => {
      const res = await push(c.body, c.headers?.());
      assert.equal(res.status, c.status);
      if (c.description) assert.equal((await res.json()).errorDescription, c.description);
    });
  }

  test('basic auth with appid and a form body push to that app', async () => {
    const res = await fetch(server.url + '/message', {
      method: 'POST',
      headers: { Authorization: basic },
      body: new URLSearchParams({ message: 'form', appid: '2', priority: '7' }),
    });
    assert.equal(res.status, 200);
    const { appid, title, priority } = await res.json();
    assert.deepEqual({ appid, title, priority }, { appid: 2, title: 'Backup Job', priority: 7 });
  });
});

describe('applications and images', () => {
  test('an application created without defaultPriority has 0, and so do its messages without one', async () => {
    const plain = await server.control('POST', 'applications', { name: 'Plain' });
    const loud = await server.control('POST', 'applications', { name: 'Loud', defaultPriority: 7 });
    assert.deepEqual([plain.defaultPriority, loud.defaultPriority], [0, 7]);
    const listed = await (await asClient('/application')).json();
    assert.deepEqual(
      listed.slice(-2).map((a) => [a.name, a.defaultPriority]),
      [
        ['Plain', 0],
        ['Loud', 7],
      ],
    );
    for (const [app, priority] of [
      [plain, 0],
      [loud, 7],
    ]) {
      const res = await fetch(server.url + '/message', {
        method: 'POST',
        headers: { 'X-Gotify-Key': app.token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ message: 'x' }),
      });
      assert.equal((await res.json()).priority, priority);
    }
  });

  test('v3 lists applications without tokens and with relative image paths that are served', async () => {
    const apps = await (await asClient('/application')).json();
    assert.deepEqual(Object.keys(apps[0]), [
      'id',
      'name',
      'description',
      'internal',
      'image',
      'defaultPriority',
      'createdAt',
      'lastUsed',
      'sortKey',
    ]);
    assert.equal(apps[0].image, 'static/defaultapp.png');
    assert.match(apps[1].image, /^image\/[A-Za-z0-9]{25}\.png$/);
    for (const { image } of apps) {
      const res = await get('/' + image); // no token needed
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-type'), 'image/png');
      assert.deepEqual(
        [...new Uint8Array(await res.arrayBuffer()).slice(0, 8)],
        [0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10],
      );
    }
  });

  test('unknown paths and images are 404 page not found', async () => {
    for (const path of ['/application/1', '/image/missing.png', '/nope']) {
      const res = await asClient(path);
      assert.equal(res.status, 404, path);
      assert.equal((await res.json()).errorDescription, 'page not found');
    }
  });
});

describe('2.9.1 flavour', () => {
  let old;
  before(async () => {
    old = await startGotifyTestServer({ args: ['--gotify', '2.9.1'] });
  });
  after(() => old.stop());

  test('short tokens, token in the app list, absolute next, basic push refused', async () => {
    assert.match(old.clientToken, /^C[A-Za-z0-9._-]{14}$/);
    assert.match(old.appToken, /^A[A-Za-z0-9._-]{14}$/);
    const key = { 'X-Gotify-Key': old.clientToken };
    const [app] = await (await fetch(old.url + '/application', { headers: key })).json();
    assert.equal(app.token, old.appToken);
    assert.equal('createdAt' in app, false);
    for (let i = 0; i < 2; i++) await old.control('POST', 'messages', { message: `m${i}` });
    const page = await (await fetch(old.url + '/message?limit=1', { headers: key })).json();
    assert.equal(page.paging.next, `${old.url}/message?limit=1&since=2`);
    const push = await fetch(old.url + '/message', {
      method: 'POST',
      headers: { Authorization: basic },
      body: new URLSearchParams({ message: 'x', appid: '1' }),
    });
    assert.deepEqual(
      [push.status, (await push.json()).errorDescription],
      [403, 'you are not allowed to access this api'],
    );
  });

  test('type errors name the 2.9.1 model', async () => {
    const res = await fetch(old.url + '/message', {
      method: 'POST',
      headers: { 'X-Gotify-Key': old.appToken, 'Content-Type': 'application/json' },
      body: '{"title":1}',
    });
    assert.equal(
      (await res.json()).errorDescription,
      'json: cannot unmarshal number into Go struct field MessageExternal.title of type string',
    );
  });

  test('the client cookie works on /stream only', async () => {
    const cookie = { Cookie: `gotify-client-token=${old.clientToken}` };
    assert.equal((await fetch(old.url + '/message', { headers: cookie })).status, 401);
    const { ws } = await openStream(old.url, { headers: cookie });
    assert.ok(ws, 'the stream takes the cookie');
    ws.terminate();
  });
});

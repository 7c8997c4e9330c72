import assert from 'node:assert/strict';
import { once } from 'node:events';
import { after, afterEach, before, describe, test } from 'node:test';
import { openStream, startGotifyTestServer, waitForStreams } from '../harness.js';

let server;
before(async () => {
  server = await startGotifyTestServer();
});
after(() => server.stop());

const sockets = [];
async function connect(options = {}) {
  const result = await openStream(server.url, { query: `?token=${server.clientToken}`, ...options });
  if (result.ws) sockets.push(result.ws);
  return result;
}
afterEach(async () => {
  for (const ws of sockets.splice(0)) ws.terminate();
  await server.control('POST', 'config', { pingPeriodMs: 45_000, pongWaitMs: 15_000 });
  await waitForStreams(server, 0);
});

describe('handshake', { timeout: 10_000 }, () => {
  const UNAUTHORIZED =
    '{"error":"Unauthorized","errorCode":401,"errorDescription":' +
    '"you need to provide a valid access token or user credentials to access this api"}';
  const cases = [
    { name: 'no token', options: () => ({ query: '' }), status: 401, body: UNAUTHORIZED },
    {
      name: 'unknown token',
      options: () => ({ query: '?token=gtfyc.' + 'B'.repeat(43) }),
      status: 401,
      body: UNAUTHORIZED,
    },
    { name: 'app token', options: () => ({ query: `?token=${server.appToken}` }), status: 401, body: UNAUTHORIZED },
    { name: 'foreign Origin', options: () => ({ origin: 'http://evil.example' }), status: 403, body: '' },
    { name: 'same-host Origin', options: () => ({ origin: server.url }), status: 101 },
    { name: 'query token', options: () => ({}), status: 101 },
    {
      name: 'X-Gotify-Key',
      options: () => ({ query: '', headers: { 'X-Gotify-Key': server.clientToken } }),
      status: 101,
    },
    {
      name: 'Bearer',
      options: () => ({ query: '', headers: { Authorization: `Bearer ${server.clientToken}` } }),
      status: 101,
    },
    {
      name: 'cookie',
      options: () => ({ query: '', headers: { Cookie: `gotify-client-token=${server.clientToken}` } }),
      status: 101,
    },
  ];
  for (const c of cases) {
    test(`${c.name} -> ${c.status}`, async () => {
      const result = await connect(c.options());
      if (c.status === 101) return assert.ok(result.ws, `refused with ${result.status}`);
      assert.equal(result.status, c.status);
      assert.equal(result.body, c.body);
      if (c.status === 401) assert.match(result.headers['content-type'], /^application\/json/);
    });
  }

  test('a plain GET /stream with a token is 400 text', async () => {
    const res = await fetch(`${server.url}/stream?token=${server.clientToken}`);
    assert.equal(res.status, 400);
    assert.match(res.headers.get('content-type'), /^text\/plain/);
    assert.equal(res.headers.get('sec-websocket-version'), '13');
    const [first, json] = (await res.text()).split('\n');
    assert.equal(first, 'Bad Request');
    assert.equal(JSON.parse(json).errorCode, 400);
  });
});

describe('frames', { timeout: 10_000 }, () => {
  test('a pushed message is one compact JSON text frame ending in "\\n", as REST lists it', async () => {
    const { ws } = await connect();
    const frame = once(ws, 'message');
    const pushed = await server.control('POST', 'messages', { message: 'a & b', extras: { x: { y: 1 } } });
    const [data, isBinary] = await frame;
    assert.equal(isBinary, false);
    const text = data.toString();
    assert.ok(text.endsWith('}\n'), JSON.stringify(text));
    assert.equal(text.indexOf('\n'), text.length - 1);
    assert.match(text, /a \\u0026 b/);
    assert.deepEqual(JSON.parse(text), pushed);
  });

  test('a client frame over 64 bytes is closed with 1009, a short one is ignored', async () => {
    const { ws, closed } = await connect();
    ws.send('short');
    const frame = once(ws, 'message');
    await server.control('POST', 'messages', { message: 'still there' });
    await frame;
    ws.send('x'.repeat(100));
    assert.equal((await closed).code, 1009);
  });

  test('a client close is echoed with its code and an empty reason', async () => {
    for (const [code, reason] of [
      [1000, 'bye'],
      [1000, ''],
      [4001, 'custom'],
    ]) {
      const { ws, closed } = await connect();
      ws.close(code, reason);
      assert.deepEqual(await closed, { code, reason: '' });
    }
  });
});

describe('server-side ends', { timeout: 10_000 }, () => {
  test('drop ends every stream without a close frame (1006)', async () => {
    const streams = [await connect(), await connect()];
    assert.deepEqual(await server.control('POST', 'streams/drop'), { dropped: 2 });
    for (const { closed } of streams) assert.equal((await closed).code, 1006);
  });

  test('close sends the chosen code and reason', async () => {
    const { closed } = await connect();
    await server.control('POST', 'streams/close', { code: 4001, reason: 'maintenance' });
    assert.deepEqual(await closed, { code: 4001, reason: 'maintenance' });
  });

  test('a revoked client token drops its streams (1006) and REST answers 401', async () => {
    const { token } = await server.control('POST', 'clients', { name: 'to-revoke' });
    const revoked = await connect({ query: `?token=${token}` });
    const { ws: other } = await connect();
    assert.deepEqual(await server.control('POST', 'tokens/revoke', { token }), { revoked: 'client', dropped: 1 });
    assert.equal((await revoked.closed).code, 1006);
    assert.equal(other.readyState, other.OPEN);
    assert.equal((await fetch(`${server.url}/message`, { headers: { 'X-Gotify-Key': token } })).status, 401);
    assert.equal((await connect({ query: `?token=${token}` })).status, 401);
  });
});

describe('pings', { timeout: 10_000 }, () => {
  test('pings with an empty payload come every configured period', async () => {
    const { ws } = await connect();
    await server.control('POST', 'config', { pingPeriodMs: 50 });
    const pings = [];
    ws.on('ping', (payload) => pings.push(payload.length));
    while (pings.length < 3) await once(ws, 'ping');
    assert.deepEqual(pings.slice(0, 3), [0, 0, 0]);
  });

  test('a client that stops answering pings is dropped without a close frame; one that answers stays', async () => {
    await server.control('POST', 'config', { pingPeriodMs: 50, pongWaitMs: 100 });
    const silent = await connect({ autoPong: false });
    const answering = await connect();
    assert.equal((await silent.closed).code, 1006);
    // Outlive the silent one's deadline a few times over.
    const tenPings = (async () => {
      for (let i = 0; i < 10; i++) await once(answering.ws, 'ping');
      return 'open';
    })();
    assert.equal(await Promise.race([tenPings, answering.closed.then(({ code }) => `closed ${code}`)]), 'open');
  });
});

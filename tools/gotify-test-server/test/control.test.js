import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { openStream, startGotifyTestServer, waitForStreams } from '../harness.js';

let server;
before(async () => { server = await startGotifyTestServer(); });
after(() => server.stop());
afterEach(async () => {
  await server.control('DELETE', 'modes');
  await server.control('DELETE', 'requests');
});

const setMode = (path, mode, extra = {}) => server.control('POST', 'modes', { path, mode, ...extra });
const headerOf = (entry, name) => entry.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];

describe('misbehaving paths', { timeout: 10_000 }, () => {
  const rest = [
    { mode: 'html', check: async (res) => {
      assert.equal(res.status, 200);
      assert.match(res.headers.get('content-type'), /^text\/html/);
      assert.match(await res.text(), /^<!DOCTYPE html>/);
    } },
    { mode: 'redirect', check: async (res) => {
      assert.equal(res.status, 302);
      assert.equal(res.headers.get('location'), `${server.redirectUrl}/version?x=1`);
    } },
    { mode: 'redirect', extra: { status: 307 }, check: async (res) => assert.equal(res.status, 307) },
  ];
  for (const { mode, extra, check } of rest) {
    test(`REST ${mode} ${JSON.stringify(extra ?? {})}`, async () => {
      await setMode('/version', mode, extra);
      await check(await fetch(`${server.url}/version?x=1`, { redirect: 'manual' }));
      await setMode('/version', 'normal');
      assert.equal((await fetch(`${server.url}/version`)).status, 200);
    });
  }

  test('REST hang never answers, on an exact path or a prefix', async () => {
    await setMode('/application*', 'hang');
    const headers = { 'X-Gotify-Key': server.clientToken };
    for (const path of ['/application', '/application/1/message']) {
      await assert.rejects(fetch(server.url + path, { headers, signal: AbortSignal.timeout(300) }), { name: 'TimeoutError' });
    }
    assert.equal((await fetch(server.url + '/message', { headers })).status, 200);
  });

  const stream = [
    { mode: 'html', expect: (r) => assert.equal(r.status, 200) },
    { mode: 'redirect', expect: (r) => {
      assert.equal(r.status, 302);
      assert.equal(r.headers.location, `${server.redirectUrl}/stream?token=${server.clientToken}`);
    } },
  ];
  for (const { mode, expect } of stream) {
    test(`/stream ${mode}`, async () => {
      await setMode('/stream', mode);
      expect(await openStream(server.url, { query: `?token=${server.clientToken}` }));
    });
  }

  test('/stream hang leaves the handshake unanswered', async () => {
    await setMode('/stream', 'hang');
    await assert.rejects(openStream(server.url, { query: `?token=${server.clientToken}`, handshakeTimeout: 300 }),
      /Opening handshake has timed out/);
    await waitForStreams(server, 0);
  });

  test('the redirect target records what the follow-up request carried', async () => {
    await setMode('/message', 'redirect');
    const res = await fetch(`${server.url}/message?limit=1`, { redirect: 'manual', headers: { 'X-Gotify-Key': server.clientToken } });
    await fetch(res.headers.get('location'), { headers: { 'X-Followed': 'yes' } });
    const log = await server.control('GET', 'requests');
    const main = log.filter((e) => e.listener === 'main');
    const target = log.filter((e) => e.listener === 'redirect');
    assert.equal(main.length, 1);
    assert.equal(headerOf(main[0], 'X-Gotify-Key'), server.clientToken);
    assert.deepEqual(target.map((e) => [e.method, e.url, headerOf(e, 'X-Followed'), headerOf(e, 'X-Gotify-Key')]),
      [['GET', '/message?limit=1', 'yes', undefined]]);
  });
});

describe('request log', () => {
  test('keeps REST requests and stream handshakes with every header as sent, and clears', async () => {
    await fetch(`${server.url}/version`, { headers: { 'X-Mixed-Case': 'Value 1' } });
    const { ws } = await openStream(server.url, { headers: { 'X-Gotify-Key': server.clientToken } });
    ws.terminate();
    await server.control('GET', 'streams'); // control calls are not logged

    const log = await server.control('GET', 'requests');
    assert.deepEqual(log.map((e) => [e.listener, e.method, e.url, e.upgrade]),
      [['main', 'GET', '/version', false], ['main', 'GET', '/stream', true]]);
    // Names keep the case they were sent in.
    assert.ok(log[0].headers.some(([n, v]) => n === 'X-Mixed-Case' && v === 'Value 1'));
    assert.ok(log[1].headers.some(([n, v]) => n === 'X-Gotify-Key' && v === server.clientToken));
    assert.match(headerOf(log[1], 'sec-websocket-key'), /==$/);

    await server.control('DELETE', 'requests');
    assert.deepEqual(await server.control('GET', 'requests'), []);
  });
});

describe('control input', () => {
  const bad = [
    ['streams/close', { code: 1006 }],
    ['streams/close', { code: 4000, reason: 'x'.repeat(124) }],
    ['config', { pingPeriodMs: 0 }],
    ['modes', { path: '/version', mode: 'explode' }],
    ['modes', { path: '/version', mode: 'redirect', status: 200 }],
    ['messages', { appid: 99, message: 'x' }],
    ['messages', { title: 'no message' }],
  ];
  for (const [path, body] of bad) {
    test(`POST ${path} ${JSON.stringify(body).slice(0, 60)} -> 400`, async () => {
      const res = await fetch(`${server.url}/_control/${path}`, { method: 'POST', body: JSON.stringify(body) });
      assert.equal(res.status, 400);
      assert.equal(typeof (await res.json()).error, 'string');
    });
  }
});

test('SIGTERM drops streams without a close frame and exits 0', { timeout: 10_000 }, async () => {
  const own = await startGotifyTestServer();
  const { closed } = await openStream(own.url, { query: `?token=${own.clientToken}` });
  await own.control('POST', 'modes', { path: '/version', mode: 'hang' });
  const hung = fetch(own.url + '/version').catch((error) => error);
  while (!(await own.control('GET', 'requests')).some((e) => e.url === '/version')) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.deepEqual(await own.stop(), { code: 0, signal: null });
  assert.equal((await closed).code, 1006);
  assert.ok((await hung) instanceof Error, 'a hung request ends when the server stops');
});

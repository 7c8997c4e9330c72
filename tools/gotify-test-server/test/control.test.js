import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { openStream, startGotifyTestServer, waitForStreams } from '../harness.js';

let server;
before(async () => {
  server = await startGotifyTestServer();
});
after(() => server.stop());
afterEach(async () => {
  await server.control('DELETE', 'modes');
  await server.control('DELETE', 'requests');
});

const setMode = (path, mode, extra = {}) => server.control('POST', 'modes', { path, mode, ...extra });
const headerOf = (entry, name) => entry.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];

describe('misbehaving paths', { timeout: 10_000 }, () => {
  const rest = [
    {
      mode: 'html',
      check: async (res) => {
        assert.equal(res.status, 200);
        assert.match(res.headers.get('content-type'), /^text\/html/);
        assert.match(await res.text(), /^<!DOCTYPE html>/);
      },
    },
    {
      mode: 'redirect',
      check: async (res) => {
        assert.equal(res.status, 302);
        assert.equal(res.headers.get('location'), `${server.redirectUrl}/version?x=1`);
      },
    },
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
      await assert.rejects(fetch(server.url + path, { headers, signal: AbortSignal.timeout(300) }), {
        name: 'TimeoutError',
      });
    }
    assert.equal((await fetch(server.url + '/message', { headers })).status, 200);
  });

  const stream = [
    { mode: 'html', expect: (r) => assert.equal(r.status, 200) },
    {
      mode: 'redirect',
      expect: (r) => {
        assert.equal(r.status, 302);
        assert.equal(r.headers.location, `${server.redirectUrl}/stream?token=${server.clientToken}`);
      },
    },
  ];
  for (const { mode, expect } of stream) {
    test(`/stream ${mode}`, async () => {
      await setMode('/stream', mode);
      expect(await openStream(server.url, { query: `?token=${server.clientToken}` }));
    });
  }

  test('/stream hang leaves the handshake unanswered', async () => {
    await setMode('/stream', 'hang');
    await assert.rejects(
      openStream(server.url, { query: `?token=${server.clientToken}`, handshakeTimeout: 300 }),
      /Opening handshake has timed out/,
    );
    await waitForStreams(server, 0);
  });

  test('the redirect target records what the follow-up request carried', async () => {
    await setMode('/message', 'redirect');
    const res = await fetch(`${server.url}/message?limit=1`, {
      redirect: 'manual',
      headers: { 'X-Gotify-Key': server.clientToken },
    });
    await fetch(res.headers.get('location'), { headers: { 'X-Followed': 'yes' } });
    const log = await server.control('GET', 'requests');
    const main = log.filter((e) => e.listener === 'main');
    const target = log.filter((e) => e.listener === 'redirect');
    assert.equal(main.length, 1);
    assert.equal(headerOf(main[0], 'X-Gotify-Key'), server.clientToken);
    assert.deepEqual(
      target.map((e) => [e.method, e.url, headerOf(e, 'X-Followed'), headerOf(e, 'X-Gotify-Key')]),
      [['GET', '/message?limit=1', 'yes', undefined]],
    );
  });
});

describe('request log', () => {
  test('keeps REST requests and stream handshakes with every header as sent, and clears', async () => {
    await fetch(`${server.url}/version`, { headers: { 'X-Mixed-Case': 'Value 1' } });
    const { ws } = await openStream(server.url, { headers: { 'X-Gotify-Key': server.clientToken } });
    ws.terminate();
    await server.control('GET', 'streams'); // control calls are not logged

    const log = await server.control('GET', 'requests');
    assert.deepEqual(
      log.map((e) => [e.listener, e.method, e.url, e.upgrade]),
      [
        ['main', 'GET', '/version', false],
        ['main', 'GET', '/stream', true],
      ],
    );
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
    ['modes', { path: '/message', mode: 'trickle', bytes: 0 }],
    ['applications', { defaultPriority: 1 }],
    ['restart', { downMs: -1 }],
    ['restart', { downMs: 'soon' }],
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

// Whether the port accepts a TCP connection now.
const accepts = (url) =>
  new Promise((resolve) => {
    const socket = connect(Number(new URL(url).port), '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

describe('restarts keeping the data', { timeout: 20_000 }, () => {
  test('POST /_control/restart drops streams, refuses the port while down, then answers with the same data', async () => {
    const own = await startGotifyTestServer();
    try {
      const before = await own.control('POST', 'messages', { message: 'before' });
      const { closed } = await openStream(own.url, { query: `?token=${own.clientToken}` });
      const started = Date.now();
      const answer = await fetch(`${own.url}/_control/restart`, {
        method: 'POST',
        body: JSON.stringify({ downMs: 400 }),
      });
      assert.deepEqual(await answer.json(), { ok: true });
      assert.deepEqual(await closed, { code: 1006, reason: '' });
      // Probed until refused: a single probe once met an answer on a busy machine.
      let down = false;
      for (const deadline = Date.now() + 300; !down && Date.now() < deadline;) down = !(await accepts(own.url));
      assert.ok(down, 'refuses connections while down');
      while (!(await accepts(own.url))) await new Promise((resolve) => setTimeout(resolve, 10));
      assert.ok(Date.now() - started >= 400, 'kept down for downMs');
      const key = { 'X-Gotify-Key': own.clientToken };
      const listed = await (await fetch(`${own.url}/message`, { headers: key })).json();
      assert.deepEqual(listed.messages, [before]);
      const after = await own.control('POST', 'messages', { message: 'after' });
      assert.equal(after.id, before.id + 1);
      const again = await openStream(own.url, { query: `?token=${own.clientToken}` });
      assert.ok(again.ws, 'the same token opens a stream');
      again.ws.terminate();
    } finally {
      await own.stop();
    }
  });

  test('the harness restart waits until the server is back', async () => {
    const own = await startGotifyTestServer();
    try {
      await own.restart(100);
      assert.deepEqual(await own.control('GET', 'restarts'), { count: 1 });
      assert.equal((await fetch(`${own.url}/version`)).status, 200);
    } finally {
      await own.stop();
    }
  });

  test('--state FILE: a new process on the same file has the same tokens, apps and messages', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'gotify-test-state-'));
    try {
      const state = join(dir, 'state.json');
      const first = await startGotifyTestServer({ args: ['--state', state] });
      const app = await first.control('POST', 'applications', { name: 'Kept' });
      const pushed = await first.control('POST', 'messages', { appid: app.id, message: 'kept' });
      const { token } = await first.control('POST', 'clients', {});
      await first.control('POST', 'tokens/revoke', { token });
      await first.stop();

      const second = await startGotifyTestServer({ args: ['--state', state] });
      try {
        assert.deepEqual([second.clientToken, second.appToken], [first.clientToken, first.appToken]);
        const key = { 'X-Gotify-Key': second.clientToken };
        const apps = await (await fetch(`${second.url}/application`, { headers: key })).json();
        assert.deepEqual(
          apps.map((a) => a.name),
          ['Test App', 'Backup Job', 'Kept'],
        );
        assert.equal((await fetch(`${second.url}/${apps[1].image}`)).status, 200);
        const listed = await (await fetch(`${second.url}/message`, { headers: key })).json();
        assert.deepEqual(listed.messages, [pushed]);
        assert.equal((await second.control('POST', 'messages', { message: 'next' })).id, pushed.id + 1);
        assert.equal((await fetch(`${second.url}/message`, { headers: { 'X-Gotify-Key': token } })).status, 401);
      } finally {
        await second.stop();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

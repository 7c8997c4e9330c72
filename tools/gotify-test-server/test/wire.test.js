import assert from 'node:assert/strict';
import { test } from 'node:test';
import { goJSON, goTime } from '../wire.js';

// 2026-12-21T20:02:13Z in nanoseconds since the epoch.
const SECOND = 1797883333n * 1_000_000_000n;

test('goTime writes Go RFC3339Nano', () => {
  const cases = [
    [SECOND + 961083693n, 0, '2026-12-21T20:02:13.961083693Z'],
    [SECOND + 672715740n, 0, '2026-12-21T20:02:13.67271574Z'], // trailing zeros trimmed
    [SECOND + 500000000n, 0, '2026-12-21T20:02:13.5Z'],
    [SECOND, 0, '2026-12-21T20:02:13Z'], // no fraction at all
    [SECOND + 1n, 150, '2026-12-21T22:32:13.000000001+02:30'],
    [SECOND + 1n, -300, '2026-12-21T15:02:13.000000001-05:00'],
  ];
  for (const [ns, offset, expected] of cases) assert.equal(goTime(ns, offset), expected);
});

test('goJSON escapes like encoding/json', () => {
  assert.equal(
    goJSON({ next: '/message?limit=2&since=6', m: '<b>\u2028' }),
    '{"next":"/message?limit=2\\u0026since=6","m":"\\u003cb\\u003e\\u2028"}',
  );
});

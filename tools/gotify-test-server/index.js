#!/usr/bin/env node
// node tools/gotify-test-server [--port PORT] [--gotify 3.0.0|2.9.1] [--state FILE]
// Prints one JSON line {url, clientToken, appToken, redirectUrl}; stops on SIGTERM or SIGINT.
import { parseArgs } from 'node:util';
import { startServer } from './server.js';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    gotify: { type: 'string', default: '3.0.0' },
    state: { type: 'string' },
  },
});
const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`bad --port ${values.port}`);
  process.exit(2);
}
if (!['3.0.0', '2.9.1'].includes(values.gotify)) {
  console.error(`--gotify must be 3.0.0 or 2.9.1, not ${values.gotify}`);
  process.exit(2);
}

const server = await startServer({ port, gotifyVersion: values.gotify, statePath: values.state });
const { url, clientToken, appToken, redirectUrl } = server;
process.stdout.write(JSON.stringify({ url, clientToken, appToken, redirectUrl }) + '\n');

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.once(signal, async () => {
    await server.stop();
    process.exit(0);
  });
}

// Test helper: the Node-only pieces of the tests against the Gotify test server. Plain JavaScript
// because the pages' TypeScript has no Node or ws typings; node.d.ts declares what the tests use.
export { startGotifyTestServer, waitForStreams } from "../../../../tools/gotify-test-server/harness.js";
export { WebSocket as NodeWebSocket } from "ws";

// The native side's half of the page binding: a call channel that replies with a promise, and a
// hook through which native events reach the page's listeners.
(() => {
  const handler = window.webkit?.messageHandlers?.nimbrel;
  if (!handler) return;
  const listeners = new Map();
  const ipc = Object.freeze({
    invoke: (cmd, args = {}) => handler.postMessage(JSON.stringify({ cmd, args })),
    onNative: (channel, fn) => listeners.set(channel, fn),
    dispatch: (channel, message) => listeners.get(channel)?.(message),
  });
  Object.defineProperty(window, "__nimbrelIpc", { value: ipc, enumerable: false });
})();

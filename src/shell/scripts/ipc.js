// The native side's half of the page binding (see src/shell/PROTOCOL.md).
(() => {
  const handler = window.webkit?.messageHandlers?.nimbrel;
  if (!handler) return;
  const channels = new Map();
  let nextChannel = 1;
  // A lone surrogate would make the text unreadable as JSON on the native side: send U+FFFD for it.
  const wellFormed = (_key, value) => (typeof value === "string" ? value.toWellFormed() : value);
  const post = (message) => handler.postMessage(JSON.stringify(message, wellFormed));
  const ipc = Object.freeze({
    invoke: (cmd, args = {}) => post({ cmd, args }),
    ready: () => post({ ready: true }),
    channel: (fn) => {
      const id = nextChannel++;
      channels.set(id, fn);
      return id;
    },
    closeChannel: (id) => channels.delete(id),
    deliver: (batch) => {
      for (const [id, message] of JSON.parse(batch)) {
        try {
          channels.get(id)?.(message);
        } catch (e) {
          console.error("[app] listener failed:", e); // one failing listener must not cost the others theirs
        }
      }
    },
  });
  Object.defineProperty(window, "__nimbrelIpc", { value: ipc });
})();

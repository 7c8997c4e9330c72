// The controller's dependencies in the real page.
import { createGotifyClient, createStreamClient } from "../gotify";
import { loadIcon, setIconTrustedHost, setMediaTrustedHost } from "../images";
import { logWarn } from "../log";
import { dispatchNotification } from "../notify/dispatch";
import { isNotificationPaused } from "../notify/pause";
import { loadLocalState, loadSettings, resetLocalState, saveLocalState } from "../persistence";
import { getCurrentWindow, invoke, listen } from "../shell";
import { visibleTimer } from "../ui/visibleTimer";
import type { ControllerDeps } from "./controllerCore";

// A task of its own without the timers' clamping: the page draws between two of them.
const taskChannel = new MessageChannel();
const tasks: (() => void)[] = [];
taskChannel.port1.onmessage = () => tasks.shift()?.();
function schedule(callback: () => void): void {
  tasks.push(callback);
  taskChannel.port2.postMessage(null);
}

export function browserDeps(): ControllerDeps {
  return {
    loadSettings,
    loadLocalState,
    saveLocalState,
    resetLocalState,
    createClient: (server) => createGotifyClient(server),
    createStream: (options) => createStreamClient(options),
    dispatch: dispatchNotification,
    isPaused: isNotificationPaused,
    setTrustedHost(host) {
      setIconTrustedHost(host);
      setMediaTrustedHost(host);
    },
    loadIcon: (url) => void loadIcon(url),
    invoke: (command, args) => invoke(command, args),
    listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    isWindowFocused: () => getCurrentWindow().isFocused(),
    onFocusChanged: (handler) => getCurrentWindow().onFocusChanged(handler),
    onVisible(handler) {
      const listener = () => {
        if (document.visibilityState === "visible") handler();
      };
      document.addEventListener("visibilitychange", listener);
      return () => document.removeEventListener("visibilitychange", listener);
    },
    onOnline(handler) {
      window.addEventListener("online", handler);
      return () => window.removeEventListener("online", handler);
    },
    // Looked up at each call: the web view's own dialogs.
    confirm: (text) => window.confirm(text),
    alert: (text) => window.alert(text),
    warn: logWarn,
    now: () => Date.now(),
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    visibleTimer: (callback, delay) => visibleTimer(callback, delay),
    schedule,
  };
}

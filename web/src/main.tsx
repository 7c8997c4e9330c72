import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import "./styles.css";
import { MainController } from "./main/MainController";
import { ToastWindow } from "./toast/ToastWindow";
import { logWarn } from "./log";
import { markReady } from "./shell";
import { windowKindFromHash } from "./windowKind";

// Decided once: the hash does not change the window a page runs in.
const kind = windowKindFromHash(location.hash);
const html = document.documentElement;
// Set before the first render so window-specific styles (the toast's transparency) apply at once.
html.dataset.window = kind;

const container = document.getElementById("root");
if (!container) throw new Error("index.html has no #root element");

// Render synchronously so that "ready" really means the page is in the DOM.
flushSync(() => {
  createRoot(container).render(<StrictMode>{kind === "toast" ? <ToastWindow /> : <MainController />}</StrictMode>);
});
// The window's queued events may go out now.
markReady().catch((error: unknown) => logWarn("shell", "ready signal failed:", error));
html.dataset.ready = "1";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import "./styles.css";
import { MainController } from "./main/MainController";
import { ToastRoot } from "./toast/ToastRoot";
import { markReady } from "./shell";
import { windowKindFromHash } from "./windowKind";

const kind = windowKindFromHash(location.hash);
const html = document.documentElement;
// Set before the first render so window-specific styles (the toast's transparency) apply at once.
html.dataset.window = kind;

const container = document.getElementById("root");
if (!container) throw new Error("index.html has no #root element");

// Render synchronously so that "ready" really means the page is in the DOM.
flushSync(() => {
  createRoot(container).render(
    <StrictMode>{kind === "toast" ? <ToastRoot /> : <MainController />}</StrictMode>,
  );
});
// No page listens for native events yet: the window's queued events may go out.
markReady();
html.dataset.ready = "1";

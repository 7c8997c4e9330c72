import { isTypingTarget } from "../ui/keys";

// Something on top of the feed owns the keyboard: the shortcut help, a modal dialog, an open menu.
const overlays =
  '[data-shortcut-help], [role="dialog"][aria-modal="true"], [role="alertdialog"], dialog[open], details[open] [role="menu"]';

/** Whether the feed must leave a window key press alone. */
export function feedKeysBlocked(event: KeyboardEvent): boolean {
  if (event.defaultPrevented) return true;
  // 229: the key that an input method swallowed while composing.
  if (event.isComposing || event.keyCode === 229) return true;
  if (isTypingTarget(event.target)) return true;
  return document.querySelector(overlays) !== null;
}

import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

/**
 * Gives the focus back to a menu that shut under it (Escape, or an option chosen), which would
 * otherwise fall to the page, so the next Tab would start at the window's top.
 */
export function focusMenu(menu: HTMLDetailsElement | null): void {
  menu?.querySelector("summary")?.focus();
}

/**
 * Shuts an open disclosure menu once the user is done with it: a click outside it, the focus moving
 * out of it, or Escape, which also gives the focus back to its summary. While a menu is open the
 * feed leaves the keys to it, so it must not stay open after the user has turned away.
 */
export function useMenuDismiss(ref: RefObject<HTMLDetailsElement | null>, close: () => void): void {
  const latestClose = useRef(close);
  useLayoutEffect(() => {
    latestClose.current = close;
  });

  useEffect(() => {
    const menu = ref.current;
    if (!menu) return;
    const outside = (target: EventTarget | null) => !(target instanceof Node && menu.contains(target));
    const onClick = (event: MouseEvent) => {
      if (menu.open && outside(event.target)) latestClose.current();
    };
    // No next element (the window itself lost the focus): the menu waits for the user's return.
    const onFocusOut = (event: FocusEvent) => {
      if (menu.open && event.relatedTarget !== null && outside(event.relatedTarget)) latestClose.current();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !menu.open || event.defaultPrevented) return;
      // Taken: the feed must not also clear its selection.
      event.preventDefault();
      latestClose.current();
      focusMenu(menu);
    };
    document.addEventListener("click", onClick);
    document.addEventListener("keydown", onKeyDown);
    menu.addEventListener("focusout", onFocusOut);
    return () => {
      document.removeEventListener("click", onClick);
      document.removeEventListener("keydown", onKeyDown);
      menu.removeEventListener("focusout", onFocusOut);
    };
  }, [ref]);
}

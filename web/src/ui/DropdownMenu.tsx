import {
  createContext,
  useCallback,
  useContext,
  useRef,
  type ButtonHTMLAttributes,
  type MouseEvent,
  type ReactNode,
} from "react";
import { cx } from "./cx";
import { focusMenu, useMenuDismiss } from "./useMenuDismiss";

// An item shuts its menu and gives the focus back to it.
const ChooseItem = createContext<() => void>(() => undefined);

export interface DropdownMenuProps {
  label: ReactNode;
  /** The summary's accessible name, for a label of symbols hidden from assistive technology. */
  "aria-label"?: string;
  className?: string;
  children?: ReactNode;
}

export function DropdownMenu({ label, "aria-label": ariaLabel, className, children }: DropdownMenuProps) {
  const ref = useRef<HTMLDetailsElement>(null);
  const close = useCallback(() => {
    if (ref.current) ref.current.open = false;
  }, []);

  useMenuDismiss(ref, close);
  const chosen = useCallback(() => {
    close();
    focusMenu(ref.current);
  }, [close]);

  return (
    <details ref={ref} className={cx("relative", className)}>
      <summary
        aria-label={ariaLabel}
        className="flex cursor-pointer list-none items-center gap-1 rounded-zq px-3 py-1.5 text-zq-text-muted transition-colors select-none hover:bg-zq-surface-muted hover:text-zq-text focus:outline-none focus-visible:ring-2 focus-visible:ring-zq-primary/40 [&::-webkit-details-marker]:hidden"
      >
        {label}
        <span className="text-xs" aria-hidden="true">
          ▾
        </span>
      </summary>
      <div
        role="menu"
        className="absolute top-full right-0 z-50 mt-2 flex w-60 flex-col rounded-zq border border-zq-border bg-zq-surface py-1 shadow-lg"
      >
        <ChooseItem.Provider value={chosen}>{children}</ChooseItem.Provider>
      </div>
    </details>
  );
}

export interface DropdownMenuItemProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
}

export function DropdownMenuItem({ onClick, className, ...rest }: DropdownMenuItemProps) {
  const chosen = useContext(ChooseItem);
  return (
    <button
      type="button"
      role="menuitem"
      className={cx(
        "w-full px-3 py-1.5 text-left text-sm text-zq-text transition-colors hover:bg-zq-surface-muted focus:bg-zq-surface-muted focus:outline-none disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent",
        className,
      )}
      onClick={(event) => {
        chosen();
        onClick?.(event);
      }}
      {...rest}
    />
  );
}

export function DropdownMenuSeparator() {
  return <hr className="my-1 border-0 border-t border-zq-border" />;
}

import { forwardRef, type ButtonHTMLAttributes } from "react";
import { disabledLook, focusRing } from "./Button";
import { cx } from "./cx";

export type IconButtonTone = "ghost" | "active" | "danger";

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tone?: IconButtonTone;
}

const tones: Record<IconButtonTone, string> = {
  ghost: "text-zq-text-muted hover:bg-zq-surface-muted hover:text-zq-text",
  active: "text-zq-accent hover:bg-zq-accent/10",
  danger: "text-zq-text-muted hover:bg-zq-danger/10 hover:text-zq-danger",
};

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { tone = "ghost", className, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      className={cx(
        "inline-flex size-7 shrink-0 items-center justify-center rounded-zq transition-colors",
        focusRing,
        disabledLook,
        tones[tone],
        className,
      )}
      {...rest}
    />
  );
});
IconButton.displayName = "IconButton";

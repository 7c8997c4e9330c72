import { forwardRef, type ButtonHTMLAttributes } from "react";
import { cx } from "./cx";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
}

// Shared with IconButton.
export const focusRing = "focus:outline-none focus:ring-2 focus:ring-zq-primary/40";
export const disabledLook = "disabled:cursor-not-allowed disabled:opacity-50";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-zq-primary text-white hover:bg-zq-primary/90 active:bg-zq-primary/80",
  secondary: "bg-zq-surface-muted text-zq-text hover:bg-zq-border active:bg-zq-border/80",
  ghost: "bg-transparent text-zq-text-muted hover:bg-zq-surface-muted hover:text-zq-text",
  danger: "bg-zq-danger text-white hover:bg-zq-danger/90 active:bg-zq-danger/80",
};

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", className, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      className={cx(
        "inline-flex items-center justify-center gap-2 rounded-zq px-4 py-2 text-sm font-medium transition-colors",
        focusRing,
        disabledLook,
        variants[variant],
        className,
      )}
      {...rest}
    />
  );
});
Button.displayName = "Button";

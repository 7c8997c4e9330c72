import { forwardRef, type ButtonHTMLAttributes } from "react";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";

const looks: Record<ButtonVariant, string> = {
  primary: "bg-zq-primary text-white",
  secondary: "bg-zq-surface-muted text-zq-text",
  ghost: "bg-transparent text-zq-text-muted",
  danger: "bg-zq-danger text-white",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", className = "", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      className={`inline-flex items-center justify-center gap-2 rounded-zq px-4 py-2 text-sm font-medium disabled:opacity-50 ${looks[variant]} ${className}`}
      {...rest}
    />
  );
});
Button.displayName = "Button";

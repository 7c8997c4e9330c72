import type { HTMLAttributes } from "react";
import { cx } from "./cx";

export type BadgeTone = "neutral" | "primary" | "accent" | "success" | "warning" | "danger";

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: BadgeTone;
}

const tones: Record<BadgeTone, string> = {
  neutral: "bg-zq-surface-muted text-zq-text-muted",
  primary: "bg-zq-primary/15 text-zq-primary",
  accent: "bg-zq-accent/15 text-zq-accent",
  success: "bg-zq-success/15 text-zq-success",
  warning: "bg-zq-warning/15 text-zq-warning",
  danger: "bg-zq-danger/15 text-zq-danger",
};

export function Badge({ tone = "neutral", className, ...rest }: BadgeProps) {
  return (
    <span
      className={cx("inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium", tones[tone], className)}
      {...rest}
    />
  );
}

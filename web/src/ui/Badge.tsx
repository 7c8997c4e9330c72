import type { HTMLAttributes } from "react";

export type BadgeTone = "neutral" | "primary" | "accent" | "success" | "warning" | "danger";

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: BadgeTone;
}

export function Badge({ tone = "neutral", className = "", ...rest }: BadgeProps) {
  return <span data-tone={tone} className={`rounded-full px-2 py-0.5 text-xs font-medium ${className}`} {...rest} />;
}

import type { HTMLAttributes } from "react";
import { cx } from "../../ui";

/** The panel every settings card is drawn in. */
export function SettingsCard({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cx("rounded-zq border border-zq-border bg-zq-surface shadow-xs", className)} {...rest} />;
}

// The panel every settings card is drawn in, and the one- or two-column flow of such cards.
import type { HTMLAttributes, ReactNode } from "react";
import { cx } from "../../ui";

export function SettingsCard({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cx("rounded-zq border border-zq-border bg-zq-surface shadow-xs", className)} {...rest} />;
}

export function SettingsCardColumn({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  // Inline boxes: WebKit can leave a sliver of a card at the top of the next column otherwise.
  return (
    <div
      className={cx(
        "columns-1 gap-4 lg:columns-2 [&>*]:mb-4 [&>*]:inline-flex [&>*]:w-full [&>*]:flex-col [&>*]:align-top [&>*]:break-inside-avoid",
        className,
      )}
      {...rest}
    />
  );
}

/** A card's heading and its muted description. */
export function CardHeading({ heading, children }: { heading: string; children?: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <h3 className="text-base font-semibold text-zq-text">{heading}</h3>
      {children !== undefined && <p className="text-sm text-zq-text-muted">{children}</p>}
    </div>
  );
}

/** A card with 1.25 rem padding: heading, description, then its controls. */
export function PaddedCard({
  heading,
  description,
  children,
  className,
  ...rest
}: { heading: string; description?: ReactNode } & HTMLAttributes<HTMLDivElement>) {
  return (
    <SettingsCard className={cx("flex flex-col gap-4 p-5", className)} aria-label={heading} role="region" {...rest}>
      <CardHeading heading={heading}>{description}</CardHeading>
      {children}
    </SettingsCard>
  );
}

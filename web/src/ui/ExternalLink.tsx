import type { AnchorHTMLAttributes } from "react";

export type ExternalLinkProps = AnchorHTMLAttributes<HTMLAnchorElement> & { href?: string };

// Minimal anchor until the UI kit's link (with hover reporting) lands.
export function ExternalLink({ href, children, ...rest }: ExternalLinkProps) {
  return (
    <a href={href} {...rest}>
      {children}
    </a>
  );
}

// Web addresses in plain text turned into links.
import type { AnchorHTMLAttributes, ComponentType, ReactNode } from "react";

const address = /https?:\/\/[^\s)<>]+/g;

export type LinkSegment = { text: string; link: boolean };

/** The text cut into plain runs and addresses, left to right. Only lower-case "http://" and
 * "https://" start an address; it ends before whitespace, ")", "<" or ">", so a full stop
 * right after it stays part of it. */
export function linkSegments(text: string): LinkSegment[] {
  const segments: LinkSegment[] = [];
  let last = 0;
  for (const m of text.matchAll(address)) {
    if (m.index > last) segments.push({ text: text.slice(last, m.index), link: false });
    segments.push({ text: m[0], link: true });
    last = m.index + m[0].length;
  }
  if (last < text.length) segments.push({ text: text.slice(last), link: false });
  return segments;
}

export type LinkComponent = ComponentType<AnchorHTMLAttributes<HTMLAnchorElement> & { href: string }>;

const PlainLink: LinkComponent = (props) => <a {...props} />;

const linkClass =
  "text-[var(--zq-primary)] underline hover:text-[color-mix(in_srgb,var(--zq-primary)_80%,transparent)]";

/** The text with its addresses as links; text without any is returned unchanged. Pass the UI
 * kit's `ExternalLink` as `Link` so clicks go to the browser and hovers reach the link strip. */
export function linkify(text: string | null | undefined, Link: LinkComponent = PlainLink): ReactNode {
  if (!text) return text;
  const segments = linkSegments(text);
  if (!segments.some((s) => s.link)) return text;
  return segments.map((s, i) =>
    s.link ? (
      <Link key={i} href={s.text} target="_blank" rel="noopener noreferrer" className={linkClass}>
        {s.text}
      </Link>
    ) : (
      s.text
    ),
  );
}

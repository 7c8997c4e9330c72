// Stand-in: the full Markdown view is written elsewhere and replaces this file.
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { ExternalLink } from "../ui/ExternalLink";

export interface MarkdownViewProps {
  source?: string | null;
  variant: "full" | "preview";
  gotifyUrl?: string;
}

const previewComponents: Components = {
  img: () => null,
  a: ({ children }) => <span className="text-zq-primary underline">{children}</span>,
  p: ({ children }) => <p className="m-0">{children}</p>,
};

const fullComponents: Components = {
  // Server images go through the media cache only; the stand-in shows their text.
  img: ({ alt }) => <span className="text-xs text-zq-text-muted">[image: {alt}]</span>,
  a: ({ href, children }) => (
    <ExternalLink href={href ?? ""} className="text-zq-primary underline">
      {children}
    </ExternalLink>
  ),
  p: ({ children }) => <p className="mb-2 last:mb-0">{children}</p>,
};

export function MarkdownView({ source, variant }: MarkdownViewProps) {
  if (source == null) return null;
  return (
    <ReactMarkdown remarkPlugins={[remarkGfm]} components={variant === "preview" ? previewComponents : fullComponents}>
      {source}
    </ReactMarkdown>
  );
}

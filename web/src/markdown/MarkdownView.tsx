import { Component, useMemo, type ErrorInfo, type ReactElement, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { ExternalLink } from "../ui/ExternalLink";
import { logWarn } from "../log";
import { exceedsMarkdownLimits } from "./complexity";
import { MarkdownImage } from "./MarkdownImage";

export type MarkdownVariant = "full" | "preview";

export interface MarkdownViewProps {
  source?: string | null;
  variant: MarkdownVariant;
  /** The server URL: the base of relative image references (full variant). */
  gotifyUrl?: string;
}

/**
 * Raw HTML is only ever shown as text, so it is read as text from the start: an HTML opener with
 * no closer (`<?`, `<!x`, `<!--`) otherwise sends the parser to the end of its paragraph looking
 * for one, and a body of thousands of them takes seconds.
 */
function remarkHtmlAsText(this: { data(): object }) {
  const data = this.data() as { micromarkExtensions?: object[] };
  (data.micromarkExtensions ??= []).push({ disable: { null: ["htmlFlow", "htmlText"] } });
}

const remarkPlugins = [remarkGfm, remarkHtmlAsText];

// Renders of the standard elements; `node` is react-markdown's syntax node, not an attribute.
const base: Components = {
  strong: ({ node: _n, ...p }) => <strong className="font-bold" {...p} />,
  b: ({ node: _n, ...p }) => <strong className="font-bold" {...p} />,
  em: ({ node: _n, ...p }) => <em className="italic" {...p} />,
  p: ({ node: _n, ...p }) => <p className="mb-2 last:mb-0" {...p} />,
  ul: ({ node: _n, ...p }) => <ul className="mb-2 list-disc pl-5 last:mb-0" {...p} />,
  ol: ({ node: _n, ...p }) => <ol className="mb-2 list-decimal pl-5 last:mb-0" {...p} />,
  li: ({ node: _n, ...p }) => <li className="mb-0.5" {...p} />,
  h1: ({ node: _n, ...p }) => <h4 className="mb-1 text-base font-semibold text-zq-text" {...p} />,
  h2: ({ node: _n, ...p }) => <h4 className="mb-1 text-base font-semibold text-zq-text" {...p} />,
  h3: ({ node: _n, ...p }) => <h4 className="mb-1 text-sm font-semibold text-zq-text" {...p} />,
  h4: ({ node: _n, ...p }) => <h4 className="mb-1 text-sm font-semibold text-zq-text" {...p} />,
  h5: ({ node: _n, ...p }) => <h4 className="mb-1 text-sm font-semibold text-zq-text" {...p} />,
  h6: ({ node: _n, ...p }) => <h4 className="mb-1 text-sm font-semibold text-zq-text" {...p} />,
  code: ({ node: _n, className, ...p }) =>
    className?.startsWith("language-") ? (
      <code className={`${className} font-mono text-xs`} {...p} />
    ) : (
      <code className="rounded-sm bg-zq-surface-muted px-1 py-0.5 font-mono text-xs" {...p} />
    ),
  pre: ({ node: _n, ...p }) => (
    <pre className="mb-2 overflow-x-auto rounded-zq bg-zq-surface-muted p-3 text-xs last:mb-0" {...p} />
  ),
  blockquote: ({ node: _n, ...p }) => (
    <blockquote className="mb-2 border-l-2 border-zq-border pl-3 italic last:mb-0" {...p} />
  ),
  table: ({ node: _n, ...p }) => <table className="mb-2 w-full border-collapse text-xs last:mb-0" {...p} />,
  th: ({ node: _n, ...p }) => <th className="border-b border-zq-border px-2 py-1 text-left font-semibold" {...p} />,
  td: ({ node: _n, ...p }) => <td className="border-b border-zq-border/50 px-2 py-1" {...p} />,
  hr: ({ node: _n, ...p }) => <hr className="my-2 border-zq-border" {...p} />,
};

const linkClass = "text-zq-primary underline hover:text-zq-primary/80";

/** Elements of the detail pane: links open in the browser, images load through the media cache. */
export function fullMarkdownComponents(gotifyUrl?: string): Components {
  return {
    ...base,
    a: ({ node: _n, href, children }) => (
      <ExternalLink href={href ?? ""} target="_blank" rel="noopener noreferrer" className={linkClass}>
        {children}
      </ExternalLink>
    ),
    img: ({ node: _n, src, alt }) => (
      <MarkdownImage src={typeof src === "string" ? src : undefined} alt={alt} baseUrl={gotifyUrl} />
    ),
  };
}

/** Elements of one-line previews and toast cards: nothing clickable, no image loaded. */
export const previewMarkdownComponents: Components = {
  ...fullMarkdownComponents(),
  a: ({ children }) => <span className="text-zq-primary underline">{children}</span>,
  img: () => null,
};

function PlainBody({ text }: { text: string }) {
  return <div className="break-words whitespace-pre-wrap">{text}</div>;
}

interface BoundaryProps {
  source: string;
  children: ReactNode;
}

interface BoundaryState {
  source: string;
  failed: boolean;
}

/** A renderer fault shows the body as plain text instead of unmounting the window. */
class MarkdownBoundary extends Component<BoundaryProps, BoundaryState> {
  override state: BoundaryState = { source: this.props.source, failed: false };

  static getDerivedStateFromProps(props: BoundaryProps, state: BoundaryState): Partial<BoundaryState> | null {
    return props.source === state.source ? null : { source: props.source, failed: false };
  }

  static getDerivedStateFromError(): Partial<BoundaryState> {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo): void {
    logWarn("app", "markdown render failed; showing plain text", error);
  }

  override render() {
    return this.state.failed ? <PlainBody text={this.props.source} /> : this.props.children;
  }
}

// A preview is drawn from its text alone, so each text is parsed once: the feed mounted again
// (when the settings close) finds its rows' previews made. The oldest goes first past the bound.
const previewCacheSize = 400;
const previews = new Map<string, ReactElement>();

function Preview({ source }: { source: string }) {
  let tree = previews.get(source);
  if (tree === undefined) {
    tree = Markdown({ children: source, remarkPlugins, components: previewMarkdownComponents });
    if (previews.size >= previewCacheSize) previews.delete(previews.keys().next().value as string);
  } else {
    previews.delete(source);
  }
  previews.set(source, tree);
  return tree;
}

export function MarkdownView({ source, variant, gotifyUrl }: MarkdownViewProps) {
  // Kept across renders: new element functions would remount every image and restart its load.
  const full = useMemo(() => fullMarkdownComponents(gotifyUrl), [gotifyUrl]);
  if (source == null) return null;
  if (exceedsMarkdownLimits(source)) return <PlainBody text={source} />;
  return (
    <MarkdownBoundary source={source}>
      {variant === "full" ? (
        <Markdown remarkPlugins={remarkPlugins} components={full}>
          {source}
        </Markdown>
      ) : (
        <Preview source={source} />
      )}
    </MarkdownBoundary>
  );
}

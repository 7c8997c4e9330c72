export {
  fullMarkdownComponents,
  MarkdownView,
  previewMarkdownComponents,
  type MarkdownVariant,
  type MarkdownViewProps,
} from "./MarkdownView";
export { MarkdownImage, type MarkdownImageProps } from "./MarkdownImage";
export {
  exceedsMarkdownLimits,
  MARKDOWN_MAX_DELIMITERS,
  MARKDOWN_MAX_LENGTH,
  MARKDOWN_MAX_NESTING,
} from "./complexity";

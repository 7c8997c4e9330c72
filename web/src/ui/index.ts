// The UI kit every page part draws with.
export { Badge, type BadgeProps, type BadgeTone } from "./Badge";
export { Button, type ButtonProps, type ButtonVariant } from "./Button";
export { ConnectionIndicator, type ConnectionIndicatorProps } from "./ConnectionIndicator";
export type { ConnectionState } from "./connectionState";
export { cx } from "./cx";
export {
  DropdownMenu,
  DropdownMenuItem,
  DropdownMenuSeparator,
  type DropdownMenuItemProps,
  type DropdownMenuProps,
} from "./DropdownMenu";
export { EmptyState, type EmptyStateProps } from "./EmptyState";
export { ExternalLink, LinkHoverContext, safeHttpUrl, type ExternalLinkProps } from "./ExternalLink";
export { IconButton, type IconButtonProps, type IconButtonTone } from "./IconButton";
export * from "./icons";
export { isTypingTarget } from "./keys";
export { prefersReducedMotion } from "./motion";
export { useMenuDismiss } from "./useMenuDismiss";
export { subscribeWhileMounted, useShellEvent, type ShellEventOptions } from "./useShellEvent";
export {
  documentVisibility,
  visibleTimer,
  type Timers,
  type VisibilitySource,
  type VisibleTimer,
} from "./visibleTimer";

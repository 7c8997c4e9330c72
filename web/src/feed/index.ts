// The main window's message feed.
export { MessageFeed, type MessageFeedProps, type SelectRequest } from "./MessageFeed";
export { MessageRow, type MessageRowProps } from "./MessageRow";
export { MessageDetail, type MessageDetailProps } from "./MessageDetail";
export { MediaGallery, MediaItem } from "./MediaGallery";
export { FilterBar, FilterChip, type FilterBarProps } from "./FilterBar";
export { msUntilNineAm, formatMuteLabel, muteOptions, collapsePreview } from "./rowModel";

// Stand-in: the image module's entry is written elsewhere and replaces this file.
export { AppAvatar, type AppAvatarProps } from "./AppAvatar";
export { invalidateMedia, loadMedia, setMediaTrustedHost } from "./mediaCache";
export { useCachedImage, type CachedImageStatus } from "./useCachedImage";

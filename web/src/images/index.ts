export {
  FAILURE_MEMORY_MS,
  invalidateIcon,
  invalidateMedia,
  knownIcon,
  knownMedia,
  loadIcon,
  loadMedia,
  setIconTrustedHost,
  setMediaTrustedHost,
} from "./imageCache";
export { useCachedImage, type CachedImage, type CachedImageStatus } from "./useCachedImage";
export { AppAvatar, avatarHue, avatarInitials, type AppAvatarProps } from "./AppAvatar";

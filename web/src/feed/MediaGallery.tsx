import { invalidateMedia, knownMedia, loadMedia, useCachedImage } from "../images";
import type { MessageImage } from "../messages";
import { ExternalLink } from "../ui/ExternalLink";

export interface MediaItemProps {
  item: MessageImage;
}

export function MediaItem({ item }: MediaItemProps) {
  const { src, status, retry, onError } = useCachedImage(loadMedia, invalidateMedia, item.url, knownMedia);
  if (status === "error") {
    return (
      <div className="flex flex-col items-start gap-1 py-2">
        <ExternalLink href={item.url} className="text-sm text-zq-primary underline">
          Open image
        </ExternalLink>
        <button type="button" className="text-xs text-zq-text-muted underline" onClick={retry}>
          Retry
        </button>
      </div>
    );
  }
  if (status !== "ok" || src === "") {
    return <div className="h-32 animate-pulse rounded-zq bg-zq-surface-muted" aria-hidden="true" />;
  }
  return (
    <ExternalLink href={item.url} className="block">
      <img src={src} alt={item.alt} onError={onError} className="max-h-96 w-full rounded object-contain" />
    </ExternalLink>
  );
}

export interface MediaGalleryProps {
  media: readonly MessageImage[];
}

export function MediaGallery({ media }: MediaGalleryProps) {
  if (media.length === 0) return null;
  return (
    <section>
      <h3 className="mb-2 text-sm font-semibold tracking-wider text-zq-text-muted uppercase">Media</h3>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {media.map((item) => (
          <figure key={item.url} className="m-0 rounded border border-zq-border bg-zq-surface-muted p-2">
            <MediaItem item={item} />
            <figcaption className="mt-1 truncate text-xs text-zq-text-muted">{item.alt}</figcaption>
          </figure>
        ))}
      </div>
    </section>
  );
}

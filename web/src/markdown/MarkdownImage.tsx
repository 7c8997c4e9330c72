import type { MouseEvent } from "react";
import { invalidateMedia, knownMedia, loadMedia } from "../images/imageCache";
import { useCachedImage } from "../images/useCachedImage";

export interface MarkdownImageProps {
  src?: string;
  alt?: string;
  baseUrl?: string;
}

/** An absolute http(s) URL for an image reference, relative ones against the server URL. */
function resolveImageReference(reference: string | undefined, base: string | undefined): string {
  const trimmed = (reference ?? "").trim();
  if (!trimmed) return "";
  try {
    const url = base ? new URL(trimmed, base) : new URL(trimmed);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : "";
  } catch {
    return "";
  }
}

export function MarkdownImage({ src, alt, baseUrl }: MarkdownImageProps) {
  const url = resolveImageReference(src, baseUrl);
  const image = useCachedImage(loadMedia, invalidateMedia, url, knownMedia);
  // A linked image puts Retry inside the link: the click must not reach it and open the address.
  const retry = (event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    event.stopPropagation();
    image.retry();
  };

  if (!url || image.status === "error") {
    return (
      <span className="text-xs text-zq-text-muted">
        {`[image unavailable${alt ? `: ${alt}` : ""}]`}
        {url && (
          <>
            {" "}
            <button type="button" className="underline" onClick={retry}>
              Retry
            </button>
          </>
        )}
      </span>
    );
  }
  if (image.status !== "ok" || !image.src) {
    return (
      <span
        role="progressbar"
        aria-label="Loading image"
        className="block h-32 animate-pulse rounded-zq bg-zq-surface-muted"
      />
    );
  }
  return (
    <img
      src={image.src}
      alt={alt ?? ""}
      className="my-2 block max-h-96 max-w-full rounded-zq border border-zq-border object-contain"
      onError={image.onError}
    />
  );
}

// The images of a message: the notification's own image and those written in its body.
import { bigImageUrl, type MessageLike } from "./content";
import { imageReferences } from "./scan";

export interface MessageImage {
  /** Absolute http(s) URL in its serialised form (also the key for duplicates). */
  url: string;
  alt: string;
  source: "notification" | "markdown";
}

/** An absolute http or https URL for the reference, resolved against `base` when given. */
export function resolveImageUrl(reference: string, base?: string): string | null {
  const ref = reference.trim();
  if (ref === "") return null;
  let url: URL;
  try {
    url = base ? new URL(ref, base) : new URL(ref);
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}

export function extractMessageImages(message: MessageLike, gotifyUrl: string): MessageImage[] {
  const list: MessageImage[] = [];
  const seen = new Set<string>();
  // A body often names one image many times: parse each reference once.
  const resolved = new Map<string, string | null>();
  const add = (reference: string, alt: string, source: MessageImage["source"]) => {
    let url = resolved.get(reference);
    if (url === undefined) {
      url = resolveImageUrl(reference, gotifyUrl === "" ? undefined : gotifyUrl);
      resolved.set(reference, url);
    }
    if (url === null || seen.has(url)) return;
    seen.add(url);
    list.push({ url, alt: alt.trim() || "Notification image", source });
  };
  const notificationImage = bigImageUrl(message);
  if (notificationImage !== undefined)
    add(notificationImage, typeof message.title === "string" ? message.title : "", "notification");
  const body = typeof message.message === "string" ? message.message : "";
  for (const ref of imageReferences(body)) add(ref.target, ref.alt, "markdown");
  return list;
}

import type { CSSProperties } from "react";
import type { GotifyApplication } from "../gotify/model";
import { invalidateIcon, knownIcon, loadIcon } from "./imageCache";
import { useCachedImage } from "./useCachedImage";

export interface AppAvatarProps {
  application?: GotifyApplication | null;
  fallbackId: number;
  size?: number;
  sizeVar?: string;
  radiusVar?: string;
  className?: string;
}

/** Spreads hues of neighbouring ids around the wheel. */
export function avatarHue(id: number): number {
  return (((id * 137) % 360) + 360) % 360;
}

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

function firstCharacter(word: string): string {
  for (const { segment } of graphemes.segment(word)) return segment;
  return "";
}

/** One or two upper-cased first characters; whole graphemes, so an emoji or accent is never split. */
export function avatarInitials(name: string | null | undefined): string {
  const trimmed = (name ?? "").trim();
  if (!trimmed) return "?";
  const words = trimmed.split(/\s+/);
  return words
    .slice(0, 2)
    .map((w) => firstCharacter(w).toUpperCase())
    .join("");
}

export function AppAvatar({ application, fallbackId, size = 40, sizeVar, radiusVar, className = "" }: AppAvatarProps) {
  const { src, status, onError } = useCachedImage(loadIcon, invalidateIcon, application?.image ?? "", knownIcon);
  const name = application?.name;
  const label = name ? name : `app #${fallbackId}`;
  const box: CSSProperties = {
    width: sizeVar ? `var(${sizeVar})` : `${size}px`,
    height: sizeVar ? `var(${sizeVar})` : `${size}px`,
    borderRadius: radiusVar ? `var(${radiusVar})` : `${Math.round(size * 0.22)}px`,
  };

  if (status === "ok" && src) {
    return <img src={src} alt={label} className={`shrink-0 object-cover ${className}`} style={box} onError={onError} />;
  }
  const hue = avatarHue(application ? application.id : fallbackId);
  return (
    <div
      role="img"
      aria-label={label}
      className={`flex shrink-0 items-center justify-center font-semibold text-white select-none ${className}`}
      style={{
        ...box,
        fontSize: sizeVar ? `calc(var(${sizeVar}) * 0.42)` : `${Math.round(size * 0.42)}px`,
        backgroundColor: `hsl(${hue}, 60%, 40%)`,
      }}
    >
      {avatarInitials(name)}
    </div>
  );
}

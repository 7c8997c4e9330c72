// Stand-in: the application avatar is written elsewhere and replaces this file.
import type { GotifyApplication } from "../gotify/model";

export interface AppAvatarProps {
  application?: GotifyApplication | null;
  fallbackId: number;
  size?: number;
  sizeVar?: string;
  radiusVar?: string;
  className?: string;
}

export function AppAvatar({ application, fallbackId, size = 40, className = "" }: AppAvatarProps) {
  const id = application?.id ?? fallbackId;
  const name = application?.name?.trim() ?? "";
  const words = name.split(/\s+/).filter(Boolean);
  const initials = words.length === 0 ? "?" : words.slice(0, 2).map((w) => [...w][0].toUpperCase()).join("");
  const hue = (((id * 137) % 360) + 360) % 360;
  return (
    <span
      role="img"
      aria-label={application?.name || `app #${fallbackId}`}
      className={`inline-flex shrink-0 items-center justify-center font-semibold text-white ${className}`}
      style={{
        width: size,
        height: size,
        borderRadius: Math.round(size * 0.22),
        fontSize: Math.round(size * 0.42),
        background: `hsl(${hue} 60% 40%)`,
      }}
    >
      {initials}
    </span>
  );
}

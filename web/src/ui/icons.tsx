import type { SVGProps } from "react";

export interface IconProps extends SVGProps<SVGSVGElement> {
  size?: number;
}

function icon(paths: string[]) {
  return function Icon({ size = 16, ...rest }: IconProps) {
    return (
      <svg viewBox="0 0 24 24" width={size} height={size} fill="none" stroke="currentColor" strokeWidth={2}
        strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" {...rest}>
        {paths.map((d) => <path key={d} d={d} />)}
      </svg>
    );
  };
}

export const IconAlertCircle = icon(["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18", "M12 8v5", "M12 16.5v.01"]);
export const IconClock = icon(["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18", "M12 7v5l3 2"]);
export const IconPlug = icon(["M9 2v5", "M15 2v5", "M7 7h10v4a5 5 0 0 1-10 0z", "M12 16v6"]);

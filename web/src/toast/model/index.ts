// Placements and the card's style table (stand-in until the toast model lands).
import type { ToastPlacement, ToastStyle } from "../../persistence";

export { clampDismissSeconds, clampMaxStack } from "../../persistence";

export const toastPlacements: readonly { id: ToastPlacement; label: string }[] = [
  { id: "top-left", label: "Top left" },
  { id: "top-center", label: "Top center" },
  { id: "top-right", label: "Top right" },
  { id: "bottom-left", label: "Bottom left" },
  { id: "bottom-center", label: "Bottom center" },
  { id: "bottom-right", label: "Bottom right" },
];

export function normalizePlacement(value: unknown): ToastPlacement {
  return toastPlacements.some((p) => p.id === value) ? (value as ToastPlacement) : "bottom-right";
}

export interface ToastStyleField {
  group: string;
  key: string;
  label: string;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  kind?: "boolean";
}

export const defaultToastStyle = {
  cardPadding: 10,
  cardGap: 6,
  cardRadius: 0,
  cardBorderWidth: 1,
  cardShadowBlur: 24,
  cardShadowAlpha: 0.32,
  cardHeight: 180,
  appNameSize: 12,
  appNameWeight: 500,
  appNameLetterSpacingX100: 6,
  appNameUppercase: true,
  titleSize: 14,
  titleWeight: 600,
  bodySize: 12,
  bodyWeight: 400,
  bodyLineHeightX100: 145,
  bodyClamp: 3,
  footerSize: 11,
  iconSize: 36,
  iconRadius: 7,
  badgeRadius: 4,
  openWeight: 500,
} as const satisfies ToastStyle;

export const toastStyleFields: readonly ToastStyleField[] = [
  { group: "Card", key: "cardPadding", label: "Card padding", min: 2, max: 28, step: 1, unit: "px" },
  { group: "Card", key: "cardGap", label: "Card gap", min: 0, max: 16, step: 1, unit: "px" },
  { group: "Card", key: "cardRadius", label: "Border radius", min: 0, max: 24, step: 1, unit: "px" },
  { group: "Card", key: "cardBorderWidth", label: "Border width", min: 0, max: 4, step: 1, unit: "px" },
  { group: "Card", key: "cardShadowBlur", label: "Shadow blur", min: 0, max: 64, step: 1, unit: "px" },
  { group: "Card", key: "cardShadowAlpha", label: "Shadow alpha", min: 0, max: 0.8, step: 0.02 },
  { group: "Card", key: "cardHeight", label: "Per-card height envelope", min: 100, max: 280, step: 1, unit: "px" },
  { group: "Typography", key: "appNameSize", label: "App-name size", min: 9, max: 20, step: 1, unit: "px" },
  { group: "Typography", key: "appNameWeight", label: "App-name weight", min: 300, max: 800, step: 100 },
  { group: "Typography", key: "appNameLetterSpacingX100", label: "App-name letter spacing (÷100 em)", min: 0, max: 20, step: 1 },
  { group: "Typography", key: "appNameUppercase", label: "App-name uppercase", min: 0, max: 1, step: 1, kind: "boolean" },
  { group: "Typography", key: "titleSize", label: "Title size", min: 11, max: 24, step: 1, unit: "px" },
  { group: "Typography", key: "titleWeight", label: "Title weight", min: 300, max: 800, step: 100 },
  { group: "Typography", key: "bodySize", label: "Body size", min: 10, max: 20, step: 1, unit: "px" },
  { group: "Typography", key: "bodyWeight", label: "Body weight", min: 300, max: 800, step: 100 },
  { group: "Typography", key: "bodyLineHeightX100", label: "Body line height (÷100)", min: 100, max: 200, step: 1 },
  { group: "Typography", key: "bodyClamp", label: "Body line clamp", min: 1, max: 6, step: 1 },
  { group: "Typography", key: "footerSize", label: "Footer size", min: 9, max: 16, step: 1, unit: "px" },
  { group: "Typography", key: "openWeight", label: "Open-button weight", min: 300, max: 800, step: 100 },
  { group: "Icon & badge", key: "iconSize", label: "Icon size", min: 24, max: 56, step: 1, unit: "px" },
  { group: "Icon & badge", key: "iconRadius", label: "Icon radius", min: 0, max: 28, step: 1, unit: "px" },
  { group: "Icon & badge", key: "badgeRadius", label: "Badge radius", min: 0, max: 16, step: 1, unit: "px" },
];

const variables: readonly [string, string, (v: number | boolean) => string][] = [
  ["cardPadding", "--toast-card-padding", (v) => `${v}px`],
  ["cardGap", "--toast-card-gap", (v) => `${v}px`],
  ["cardRadius", "--toast-card-radius", (v) => `${v}px`],
  ["cardBorderWidth", "--toast-card-border-width", (v) => `${v}px`],
  ["cardShadowBlur", "--toast-card-shadow-blur", (v) => `${v}px`],
  ["cardShadowAlpha", "--toast-card-shadow-alpha", (v) => `${v}`],
  ["cardHeight", "--toast-card-height", (v) => `${v}px`],
  ["appNameSize", "--toast-appname-size", (v) => `${v}px`],
  ["appNameWeight", "--toast-appname-weight", (v) => `${v}`],
  ["appNameLetterSpacingX100", "--toast-appname-letter-spacing", (v) => `${Number(v) / 100}em`],
  ["appNameUppercase", "--toast-appname-transform", (v) => (v === true ? "uppercase" : "none")],
  ["titleSize", "--toast-title-size", (v) => `${v}px`],
  ["titleWeight", "--toast-title-weight", (v) => `${v}`],
  ["bodySize", "--toast-body-size", (v) => `${v}px`],
  ["bodyWeight", "--toast-body-weight", (v) => `${v}`],
  ["bodyLineHeightX100", "--toast-body-line-height", (v) => `${Number(v) / 100}`],
  ["bodyClamp", "--toast-body-clamp", (v) => `${v}`],
  ["footerSize", "--toast-footer-size", (v) => `${v}px`],
  ["iconSize", "--toast-icon-size", (v) => `${v}px`],
  ["iconRadius", "--toast-icon-radius", (v) => `${v}px`],
  ["badgeRadius", "--toast-badge-radius", (v) => `${v}px`],
  ["openWeight", "--toast-open-weight", (v) => `${v}`],
];

export function applyToastStyle(element: HTMLElement, style: ToastStyle | null | undefined): void {
  const defaults: ToastStyle = defaultToastStyle;
  for (const [key, property, text] of variables) {
    const value = style?.[key] ?? defaults[key];
    element.style.setProperty(property, text(value));
  }
}

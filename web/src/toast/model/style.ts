import { clamp, isFiniteNumber } from "./numbers";

/** The toast card's look: 21 numbers and one switch. */
export interface ToastStyle {
  cardPadding: number;
  cardGap: number;
  cardRadius: number;
  cardBorderWidth: number;
  cardShadowBlur: number;
  cardShadowAlpha: number;
  cardHeight: number;
  appNameSize: number;
  appNameWeight: number;
  appNameLetterSpacingX100: number;
  appNameUppercase: boolean;
  titleSize: number;
  titleWeight: number;
  bodySize: number;
  bodyWeight: number;
  bodyLineHeightX100: number;
  bodyClamp: number;
  footerSize: number;
  iconSize: number;
  iconRadius: number;
  badgeRadius: number;
  openWeight: number;
}

export type ToastStyleKey = keyof ToastStyle;

/** A style as stored or sent: any subset, values unchecked. */
export type StoredToastStyle = { readonly [K in ToastStyleKey]?: unknown } | Record<string, unknown>;

export const defaultToastStyle: Readonly<ToastStyle> = Object.freeze({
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
});

const px = (v: number | boolean) => `${v}px`;
const plain = (v: number | boolean) => `${v}`;

/** The CSS custom properties, in the order they are set. */
export const toastStyleVariables: readonly {
  key: ToastStyleKey;
  property: string;
  text: (value: number | boolean) => string;
}[] = [
  { key: "cardPadding", property: "--toast-card-padding", text: px },
  { key: "cardGap", property: "--toast-card-gap", text: px },
  { key: "cardRadius", property: "--toast-card-radius", text: px },
  { key: "cardBorderWidth", property: "--toast-card-border-width", text: px },
  { key: "cardShadowBlur", property: "--toast-card-shadow-blur", text: px },
  { key: "cardShadowAlpha", property: "--toast-card-shadow-alpha", text: plain },
  { key: "cardHeight", property: "--toast-card-height", text: px },
  { key: "appNameSize", property: "--toast-appname-size", text: px },
  { key: "appNameWeight", property: "--toast-appname-weight", text: plain },
  { key: "appNameLetterSpacingX100", property: "--toast-appname-letter-spacing", text: (v) => `${Number(v) / 100}em` },
  { key: "appNameUppercase", property: "--toast-appname-transform", text: (v) => (v === true ? "uppercase" : "none") },
  { key: "titleSize", property: "--toast-title-size", text: px },
  { key: "titleWeight", property: "--toast-title-weight", text: plain },
  { key: "bodySize", property: "--toast-body-size", text: px },
  { key: "bodyWeight", property: "--toast-body-weight", text: plain },
  { key: "bodyLineHeightX100", property: "--toast-body-line-height", text: (v) => `${Number(v) / 100}` },
  { key: "bodyClamp", property: "--toast-body-clamp", text: plain },
  { key: "footerSize", property: "--toast-footer-size", text: px },
  { key: "iconSize", property: "--toast-icon-size", text: px },
  { key: "iconRadius", property: "--toast-icon-radius", text: px },
  { key: "badgeRadius", property: "--toast-badge-radius", text: px },
  { key: "openWeight", property: "--toast-open-weight", text: plain },
];

export type ToastStyleGroup = "Card" | "Typography" | "Icon & badge";

export interface ToastStyleField {
  group: ToastStyleGroup;
  key: ToastStyleKey;
  label: string;
  min: number;
  max: number;
  step: number;
  unit?: string;
  kind?: "boolean";
}

const field = (
  group: ToastStyleGroup,
  key: ToastStyleKey,
  label: string,
  min: number,
  max: number,
  extra: { step?: number; unit?: string; kind?: "boolean" } = {},
): ToastStyleField => ({ group, key, label, min, max, step: extra.step ?? 1, ...extra });

/** The editor's rows, in its order; also the ranges every stored value is clamped to. */
export const toastStyleFields: readonly ToastStyleField[] = [
  field("Card", "cardPadding", "Card padding", 2, 28, { unit: "px" }),
  field("Card", "cardGap", "Card gap", 0, 16, { unit: "px" }),
  field("Card", "cardRadius", "Border radius", 0, 24, { unit: "px" }),
  field("Card", "cardBorderWidth", "Border width", 0, 4, { unit: "px" }),
  field("Card", "cardShadowBlur", "Shadow blur", 0, 64, { unit: "px" }),
  field("Card", "cardShadowAlpha", "Shadow alpha", 0, 0.8, { step: 0.02 }),
  field("Card", "cardHeight", "Per-card height envelope", 100, 280, { unit: "px" }),
  field("Typography", "appNameSize", "App-name size", 9, 20, { unit: "px" }),
  field("Typography", "appNameWeight", "App-name weight", 300, 800, { step: 100 }),
  field("Typography", "appNameLetterSpacingX100", "App-name letter spacing (÷100 em)", 0, 20),
  field("Typography", "appNameUppercase", "App-name uppercase", 0, 1, { kind: "boolean" }),
  field("Typography", "titleSize", "Title size", 11, 24, { unit: "px" }),
  field("Typography", "titleWeight", "Title weight", 300, 800, { step: 100 }),
  field("Typography", "bodySize", "Body size", 10, 20, { unit: "px" }),
  field("Typography", "bodyWeight", "Body weight", 300, 800, { step: 100 }),
  field("Typography", "bodyLineHeightX100", "Body line height (÷100)", 100, 200),
  field("Typography", "bodyClamp", "Body line clamp", 1, 6),
  field("Typography", "footerSize", "Footer size", 9, 16, { unit: "px" }),
  field("Typography", "openWeight", "Open-button weight", 300, 800, { step: 100 }),
  field("Icon & badge", "iconSize", "Icon size", 24, 56, { unit: "px" }),
  field("Icon & badge", "iconRadius", "Icon radius", 0, 28, { unit: "px" }),
  field("Icon & badge", "badgeRadius", "Badge radius", 0, 16, { unit: "px" }),
];

const fieldByKey = new Map(toastStyleFields.map((f) => [f.key, f]));

function styleValue(style: unknown, key: ToastStyleKey): number | boolean {
  const raw = style !== null && typeof style === "object" ? (style as Record<string, unknown>)[key] : undefined;
  const fallback = defaultToastStyle[key];
  if (raw === undefined || raw === null) return fallback;
  if (key === "appNameUppercase") return raw === true;
  const range = fieldByKey.get(key)!;
  // A stored "abc" or 1e5 must not reach the window size or the style sheet.
  return isFiniteNumber(raw) ? clamp(raw, range.min, range.max) : fallback;
}

/** A complete style from a stored or sent one: missing keys default, each value within its range. */
export function normalizeToastStyle(style: unknown): ToastStyle {
  const out = {} as Record<ToastStyleKey, number | boolean>;
  for (const { key } of toastStyleVariables) out[key] = styleValue(style, key);
  return out as unknown as ToastStyle;
}

/** The card height the toast window sizes itself by. */
export function toastCardHeight(style: unknown): number {
  return styleValue(style, "cardHeight") as number;
}

/** Sets the 22 properties on the element, in table order. */
export function applyToastStyle(
  element: { style: { setProperty(name: string, value: string): void } },
  style?: unknown,
): void {
  const values = normalizeToastStyle(style);
  for (const { key, property, text } of toastStyleVariables) element.style.setProperty(property, text(values[key]));
}

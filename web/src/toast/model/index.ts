// The toast card's style fields: the editor and the backup checks walk these rows.
export interface ToastStyleField {
  group: "Card" | "Typography" | "Icon & badge";
  key: string;
  label: string;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  kind?: "boolean";
}

export const toastStyleFields: readonly ToastStyleField[] = [
  { group: "Card", key: "cardPadding", label: "Card padding", min: 2, max: 28, unit: "px" },
  { group: "Card", key: "cardGap", label: "Card gap", min: 0, max: 16, unit: "px" },
  { group: "Card", key: "cardRadius", label: "Border radius", min: 0, max: 24, unit: "px" },
  { group: "Card", key: "cardBorderWidth", label: "Border width", min: 0, max: 4, unit: "px" },
  { group: "Card", key: "cardShadowBlur", label: "Shadow blur", min: 0, max: 64, unit: "px" },
  { group: "Card", key: "cardShadowAlpha", label: "Shadow alpha", min: 0, max: 0.8, step: 0.02 },
  { group: "Card", key: "cardHeight", label: "Per-card height envelope", min: 100, max: 280, unit: "px" },
  { group: "Typography", key: "appNameSize", label: "App-name size", min: 9, max: 20, unit: "px" },
  { group: "Typography", key: "appNameWeight", label: "App-name weight", min: 300, max: 800, step: 100 },
  { group: "Typography", key: "appNameLetterSpacingX100", label: "App-name letter spacing (÷100 em)", min: 0, max: 20 },
  { group: "Typography", key: "appNameUppercase", label: "App-name uppercase", min: 0, max: 1, kind: "boolean" },
  { group: "Typography", key: "titleSize", label: "Title size", min: 11, max: 24, unit: "px" },
  { group: "Typography", key: "titleWeight", label: "Title weight", min: 300, max: 800, step: 100 },
  { group: "Typography", key: "bodySize", label: "Body size", min: 10, max: 20, unit: "px" },
  { group: "Typography", key: "bodyWeight", label: "Body weight", min: 300, max: 800, step: 100 },
  { group: "Typography", key: "bodyLineHeightX100", label: "Body line height (÷100)", min: 100, max: 200 },
  { group: "Typography", key: "bodyClamp", label: "Body line clamp", min: 1, max: 6 },
  { group: "Typography", key: "footerSize", label: "Footer size", min: 9, max: 16, unit: "px" },
  { group: "Typography", key: "openWeight", label: "Open-button weight", min: 300, max: 800, step: 100 },
  { group: "Icon & badge", key: "iconSize", label: "Icon size", min: 24, max: 56, unit: "px" },
  { group: "Icon & badge", key: "iconRadius", label: "Icon radius", min: 0, max: 28, unit: "px" },
  { group: "Icon & badge", key: "badgeRadius", label: "Badge radius", min: 0, max: 16, unit: "px" },
];

import { describe, expect, it } from "vitest";
import {
  applyToastStyle,
  defaultToastStyle,
  normalizeToastStyle,
  toastCardHeight,
  toastStyleFields,
  toastStyleVariables,
} from "./style";

/** An element whose inline style records every property set, in order. */
function fakeElement() {
  const set: [string, string][] = [];
  return { set, style: { setProperty: (name: string, value: string) => void set.push([name, value]) } };
}

const defaultProperties: [string, string][] = [
  ["--toast-card-padding", "10px"],
  ["--toast-card-gap", "6px"],
  ["--toast-card-radius", "0px"],
  ["--toast-card-border-width", "1px"],
  ["--toast-card-shadow-blur", "24px"],
  ["--toast-card-shadow-alpha", "0.32"],
  ["--toast-card-height", "180px"],
  ["--toast-appname-size", "12px"],
  ["--toast-appname-weight", "500"],
  ["--toast-appname-letter-spacing", "0.06em"],
  ["--toast-appname-transform", "uppercase"],
  ["--toast-title-size", "14px"],
  ["--toast-title-weight", "600"],
  ["--toast-body-size", "12px"],
  ["--toast-body-weight", "400"],
  ["--toast-body-line-height", "1.45"],
  ["--toast-body-clamp", "3"],
  ["--toast-footer-size", "11px"],
  ["--toast-icon-size", "36px"],
  ["--toast-icon-radius", "7px"],
  ["--toast-badge-radius", "4px"],
  ["--toast-open-weight", "500"],
];

describe("applyToastStyle", () => {
  it.each([
    ["no style", undefined],
    ["null", null],
    ["an empty record", {}],
    ["a record of nulls", { cardHeight: null, appNameUppercase: null }],
    ["not a record", "big"],
  ])("sets every default, in table order, for %s", (_name, style) => {
    const el = fakeElement();
    applyToastStyle(el, style);
    expect(el.set).toEqual(defaultProperties);
  });

  it.each([
    [{ cardHeight: 200 }, "--toast-card-height", "200px"],
    [{ appNameUppercase: false }, "--toast-appname-transform", "none"],
    [{ appNameUppercase: "true" }, "--toast-appname-transform", "none"],
    [{ appNameUppercase: 1 }, "--toast-appname-transform", "none"],
    [{ appNameLetterSpacingX100: 15 }, "--toast-appname-letter-spacing", "0.15em"],
    [{ bodyLineHeightX100: 120 }, "--toast-body-line-height", "1.2"],
    [{ cardShadowAlpha: 0.5 }, "--toast-card-shadow-alpha", "0.5"],
    [{ cardHeight: "abc" }, "--toast-card-height", "180px"],
    [{ cardHeight: 100000 }, "--toast-card-height", "280px"],
    [{ cardHeight: -5 }, "--toast-card-height", "100px"],
    [{ cardHeight: NaN }, "--toast-card-height", "180px"],
    [{ cardHeight: Infinity }, "--toast-card-height", "180px"],
    [{ cardShadowAlpha: 3 }, "--toast-card-shadow-alpha", "0.8"],
    [{ bodyClamp: 0 }, "--toast-body-clamp", "1"],
    [{ titleWeight: 950 }, "--toast-title-weight", "800"],
  ])("with %j sets only the changed property away from its default", (style, property, text) => {
    const el = fakeElement();
    applyToastStyle(el, style);
    const expected = defaultProperties.map(([p, v]): [string, string] => [p, p === property ? text : v]);
    expect(el.set).toEqual(expected);
  });
});

describe("style tables", () => {
  it("lists the 22 editor rows in the editor's order with their labels and ranges", () => {
    expect(
      toastStyleFields.map((f) => [f.group, f.key, f.label, f.min, f.max, f.step, f.unit ?? "", f.kind ?? ""]),
    ).toEqual([
      ["Card", "cardPadding", "Card padding", 2, 28, 1, "px", ""],
      ["Card", "cardGap", "Card gap", 0, 16, 1, "px", ""],
      ["Card", "cardRadius", "Border radius", 0, 24, 1, "px", ""],
      ["Card", "cardBorderWidth", "Border width", 0, 4, 1, "px", ""],
      ["Card", "cardShadowBlur", "Shadow blur", 0, 64, 1, "px", ""],
      ["Card", "cardShadowAlpha", "Shadow alpha", 0, 0.8, 0.02, "", ""],
      ["Card", "cardHeight", "Per-card height envelope", 100, 280, 1, "px", ""],
      ["Typography", "appNameSize", "App-name size", 9, 20, 1, "px", ""],
      ["Typography", "appNameWeight", "App-name weight", 300, 800, 100, "", ""],
      ["Typography", "appNameLetterSpacingX100", "App-name letter spacing (÷100 em)", 0, 20, 1, "", ""],
      ["Typography", "appNameUppercase", "App-name uppercase", 0, 1, 1, "", "boolean"],
      ["Typography", "titleSize", "Title size", 11, 24, 1, "px", ""],
      ["Typography", "titleWeight", "Title weight", 300, 800, 100, "", ""],
      ["Typography", "bodySize", "Body size", 10, 20, 1, "px", ""],
      ["Typography", "bodyWeight", "Body weight", 300, 800, 100, "", ""],
      ["Typography", "bodyLineHeightX100", "Body line height (÷100)", 100, 200, 1, "", ""],
      ["Typography", "bodyClamp", "Body line clamp", 1, 6, 1, "", ""],
      ["Typography", "footerSize", "Footer size", 9, 16, 1, "px", ""],
      ["Typography", "openWeight", "Open-button weight", 300, 800, 100, "", ""],
      ["Icon & badge", "iconSize", "Icon size", 24, 56, 1, "px", ""],
      ["Icon & badge", "iconRadius", "Icon radius", 0, 28, 1, "px", ""],
      ["Icon & badge", "badgeRadius", "Badge radius", 0, 16, 1, "px", ""],
    ]);
  });

  it("every default lies within its field's range and both tables name the same keys", () => {
    const fieldKeys = toastStyleFields.map((f) => f.key).sort();
    expect(toastStyleVariables.map((v) => v.key).sort()).toEqual(fieldKeys);
    expect(Object.keys(defaultToastStyle).sort()).toEqual(fieldKeys);
    for (const f of toastStyleFields) {
      const value = Number(defaultToastStyle[f.key]);
      expect(value, f.key).toBeGreaterThanOrEqual(f.min);
      expect(value, f.key).toBeLessThanOrEqual(f.max);
    }
  });

  it.each([
    [undefined, 180],
    [{ cardHeight: "abc" }, 180],
    [{ cardHeight: "200" }, 180],
    [{ cardHeight: 100000 }, 280],
    [{ cardHeight: 0 }, 100],
    [{ cardHeight: 212.5 }, 212.5],
  ])("the window's card height for %j is %d", (style, height) => {
    const value = toastCardHeight(style);
    expect(value).toBe(height);
    expect(normalizeToastStyle(style).cardHeight).toBe(height);
  });

  it("normalises a partial stored style into a complete one and ignores unknown keys", () => {
    const style = normalizeToastStyle({ iconSize: 99, bodyWeight: "bold", extra: 5 });
    expect(style).toEqual({ ...defaultToastStyle, iconSize: 56 });
    expect(Object.keys(style)).toEqual(toastStyleVariables.map((v) => v.key));
  });
});

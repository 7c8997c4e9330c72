import { describe, expect, it, vi } from "vitest";
import { applyCardShadow, cardShadowGeometry, cardShadowProperties } from "./cardShadow";

describe("cardShadowGeometry", () => {
  it.each([
    // blur, radius → extent, sides, bottom (the offset of 12 and the radius below the card)
    [24, 0, { extent: 34, top: 68, side: 68, bottom: 68, width: 137, height: 137 }],
    [24, 10, { extent: 34, top: 78, side: 78, bottom: 78, width: 157, height: 157 }],
    [4, 24, { extent: 6, top: 36, side: 36, bottom: 42, width: 73, height: 79 }],
    [0, 0, { extent: 0, top: 0, side: 0, bottom: 12, width: 1, height: 13 }],
    [1, 0, { extent: 2, top: 4, side: 4, bottom: 14, width: 9, height: 19 }],
  ])("blur %d, radius %d", (blur, radius, expected) => {
    expect(cardShadowGeometry(blur, radius)).toEqual(expected);
  });
});

function recorder() {
  const props = new Map<string, string>();
  return {
    props,
    element: {
      style: {
        setProperty: (name: string, value: string) => void props.set(name, value),
        removeProperty: (name: string) => {
          props.delete(name);
          return "";
        },
      },
    },
  };
}

describe("applyCardShadow", () => {
  it("sets the image, its slices in device pixels, the box around the card, and turns the box-shadow off", () => {
    const { props, element } = recorder();
    const draw = vi.fn(() => "data:image/png;base64,AAAA");
    applyCardShadow(element, { cardShadowBlur: 24, cardShadowAlpha: 0.5, cardRadius: 0 }, 2, draw);
    expect(draw).toHaveBeenCalledWith(expect.objectContaining({ cardShadowBlur: 24, cardShadowAlpha: 0.5 }), 2);
    expect(Object.fromEntries(props)).toEqual({
      "--toast-card-shadow-image": 'url("data:image/png;base64,AAAA")',
      "--toast-card-shadow-slice": "136 136 136",
      "--toast-card-shadow-widths": "68px 68px 68px",
      // From 12 - 34 below the card's top, 34 past its sides, 12 + 34 past its bottom.
      "--toast-card-shadow-inset": "-22px -34px -46px",
      "--toast-card-box-shadow": "none",
    });
  });

  it("takes the style as stored: a value out of range is clamped before drawing", () => {
    const draw = vi.fn(() => "data:,");
    applyCardShadow(recorder().element, { cardShadowBlur: "wide", cardShadowAlpha: 3 }, 1, draw);
    expect(draw).toHaveBeenCalledWith(expect.objectContaining({ cardShadowBlur: 24, cardShadowAlpha: 0.8 }), 1);
  });

  const cannotDraw = (): string | null => null;
  const draws = (): string | null => "data:,";
  it.each([
    ["the page cannot draw", { cardShadowBlur: 24 }, cannotDraw],
    // Blur 64 reaches 90 px: a card of 100 px leaves no middle row between the slices.
    ["the blur is too wide for the card's height", { cardShadowBlur: 64, cardHeight: 100 }, draws],
  ])("keeps the box-shadow where %s", (_, style, draw) => {
    const { props, element } = recorder();
    applyCardShadow(element, { cardShadowBlur: 8 }, 1, () => "data:,");
    expect(props.size).toBe(cardShadowProperties.length);
    applyCardShadow(element, style, 1, draw);
    expect(props.size).toBe(0);
  });
});

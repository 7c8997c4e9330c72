// The toast window draws its cards' drop shadow from an image made once per style, in nine slices.
// Its cards are painted again on every frame of their slide in and out, and a blurred box-shadow
// is blurred again on each of those frames: about 10 ms of the page's thread per card here. A
// sliced image is only copied. The settings' preview keeps the card's own box-shadow.
import { normalizeToastStyle, type ToastStyle } from "./model";

/** How far below the card its shadow falls, as the card's own box-shadow has it. */
export const cardShadowOffsetY = 12;

export interface CardShadowGeometry {
  /** How far the blur reaches past the shadow's shape: WebKit stops a box-shadow at 1.4 × blur. */
  extent: number;
  /** The slices' widths in CSS pixels: the middle row and column between them are all alike. */
  top: number;
  side: number;
  bottom: number;
  /** The image's size in CSS pixels: the slices around a middle of one pixel. */
  width: number;
  height: number;
}

export function cardShadowGeometry(blur: number, radius: number): CardShadowGeometry {
  const extent = Math.ceil(blur * 1.4);
  // The blur changes the shadow within one extent on either side of the shape's edge, and the
  // rounded corners within one radius more; the card cut out of it sits the offset higher.
  const side = 2 * extent + radius;
  const bottom = Math.max(side, extent + cardShadowOffsetY + radius);
  return { extent, top: side, side, bottom, width: 2 * side + 1, height: side + bottom + 1 };
}

type ShadowStyle = Pick<ToastStyle, "cardShadowBlur" | "cardShadowAlpha" | "cardRadius">;

/**
 * The shadow of a card with the style, drawn as the card's box-shadow is (a blur of standard
 * deviation blur / 2, black at the style's alpha) and with the card's own shape cut out, as a PNG
 * data URL at `scale` device pixels per CSS pixel; null where the page cannot draw.
 */
export function drawCardShadow(style: ShadowStyle, scale: number, doc: Document = document): string | null {
  const g = cardShadowGeometry(style.cardShadowBlur, style.cardRadius);
  const canvas = doc.createElement("canvas");
  canvas.width = Math.ceil(g.width * scale);
  canvas.height = Math.ceil(g.height * scale);
  const context = canvas.getContext("2d");
  if (!context || typeof context.roundRect !== "function") return null;
  // Shadow offsets and blur ignore the canvas's transform, so everything is in device pixels.
  const s = (n: number) => n * scale;
  const shape = { x: g.extent, y: g.extent, width: g.width - 2 * g.extent, height: g.height - 2 * g.extent };
  const away = canvas.width + canvas.height;
  const fillShape = (x: number, y: number) => {
    context.beginPath();
    context.roundRect(s(x), s(y), s(shape.width), s(shape.height), s(style.cardRadius));
    context.fill();
  };
  // The shape is drawn off the canvas, so only its shadow lands on it.
  context.shadowColor = `rgba(0, 0, 0, ${style.cardShadowAlpha})`;
  context.shadowBlur = s(style.cardShadowBlur);
  context.shadowOffsetX = away;
  fillShape(shape.x - away / scale, shape.y);
  // A box-shadow is never drawn under its box: the card fades in over nothing but the desktop.
  context.shadowColor = "transparent";
  context.globalCompositeOperation = "destination-out";
  fillShape(shape.x, shape.y - cardShadowOffsetY);
  return canvas.toDataURL("image/png");
}

/** The custom properties the toast window's style sheet draws the shadow from. */
export const cardShadowProperties = [
  "--toast-card-shadow-image",
  "--toast-card-shadow-slice",
  "--toast-card-shadow-widths",
  "--toast-card-shadow-inset",
  "--toast-card-box-shadow",
] as const;

/**
 * Sets the toast window's shadow image for the style on `element`, and turns the cards' own
 * box-shadow off. The box-shadow stays where no image can be drawn, and where a blur so wide
 * for the card's height leaves no middle to stretch (the card is always wider than that).
 */
export function applyCardShadow(
  element: { style: Pick<CSSStyleDeclaration, "setProperty" | "removeProperty"> },
  style: unknown,
  scale: number = window.devicePixelRatio || 1,
  draw: (style: ShadowStyle, scale: number) => string | null = drawCardShadow,
): void {
  const values = normalizeToastStyle(style);
  const g = cardShadowGeometry(values.cardShadowBlur, values.cardRadius);
  const fits = values.cardHeight + 2 * g.extent >= g.height;
  const image = fits ? draw(values, scale) : null;
  if (image === null) {
    for (const property of cardShadowProperties) element.style.removeProperty(property);
    return;
  }
  const slices = [g.top, g.side, g.bottom];
  element.style.setProperty("--toast-card-shadow-image", `url("${image}")`);
  element.style.setProperty("--toast-card-shadow-slice", slices.map((n) => n * scale).join(" "));
  element.style.setProperty("--toast-card-shadow-widths", slices.map((n) => `${n}px`).join(" "));
  element.style.setProperty(
    "--toast-card-shadow-inset",
    `${cardShadowOffsetY - g.extent}px ${-g.extent}px ${-(cardShadowOffsetY + g.extent)}px`,
  );
  element.style.setProperty("--toast-card-box-shadow", "none");
}

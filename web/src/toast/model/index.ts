export type { ToastPayload } from "./payload";
export * from "./placement";
export * from "./style";
export * from "./stack";
export { roundHalfUp } from "./numbers";

// The pages' console logger. Each line begins with its area in brackets ("[gotify]", "[stream]");
// the further values follow as arguments of their own so objects and errors stay inspectable.
export function logWarn(tag: string, ...values: unknown[]): void {
  console.warn(`[${tag}]`, ...values);
}

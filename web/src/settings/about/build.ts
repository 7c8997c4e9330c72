// What the build fixed into the bundle (see vite.config.ts); the fallbacks serve runs without it.
declare const __NIMBREL_BUILD_COMMIT__: string | undefined;
declare const __NIMBREL_BUILD_TIME__: string | undefined;

export const buildVersion = "0.3.13";
export const buildCommit: string = typeof __NIMBREL_BUILD_COMMIT__ === "string" ? __NIMBREL_BUILD_COMMIT__ : "unknown";
export const buildTime: string =
  typeof __NIMBREL_BUILD_TIME__ === "string" ? __NIMBREL_BUILD_TIME__ : new Date(0).toISOString();

export { AboutBuild } from "./AboutBuild";
export { AboutTab } from "./AboutTab";
export { buildCommit, buildTime, buildVersion } from "./build";
export { UpdateCard, type UpdateCardState } from "./UpdateCard";

// The source revision a build is made from: a short hash, marked "-dirty" when the sources hold
// uncommitted changes; "unknown" outside a git checkout.
import { execSync } from "node:child_process";

export function buildCommit() {
  try {
    const run = (cmd) => execSync(cmd, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
    return run("git rev-parse --short HEAD") + (run("git status --porcelain") ? "-dirty" : "");
  } catch {
    return "unknown";
  }
}

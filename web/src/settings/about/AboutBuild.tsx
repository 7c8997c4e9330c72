import { buildCommit, buildTime, buildVersion } from "./build";
import { SettingsCard } from "../controls/SettingsCard";

export function AboutBuild() {
  return (
    <SettingsCard>
      <div className="flex flex-col gap-1 p-6">
        <h2 className="text-lg font-semibold text-zq-text">About this build</h2>
        <p className="text-sm text-zq-text-muted">
          Version <span className="font-mono">{buildVersion}</span> · commit{" "}
          <span className="font-mono">{buildCommit}</span> · built{" "}
          <span className="font-mono">{new Date(buildTime).toLocaleString()}</span>
        </p>
      </div>
    </SettingsCard>
  );
}

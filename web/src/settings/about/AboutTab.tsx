import { AboutBuild } from "./AboutBuild";
import { UpdateCard } from "./UpdateCard";

/** The about tab's content: the build card, then the update card, in the settings card flow. */
export function AboutTab() {
  return (
    <div className="gap-4 lg:columns-2 [&>*]:mb-4 [&>*]:break-inside-avoid">
      <AboutBuild />
      <UpdateCard />
    </div>
  );
}

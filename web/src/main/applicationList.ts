// The application list a fetch brings, sharing what has not changed with the list already shown:
// every refresh (each focus or show of the window) fetches the applications again, and a new object
// for an unchanged application would re-render every row that shows it.
import type { GotifyApplication } from "../gotify";

export function reuseApplications(
  current: readonly GotifyApplication[],
  fetched: readonly GotifyApplication[],
): readonly GotifyApplication[] {
  const byId = new Map(current.map((app) => [app.id, app]));
  const next = fetched.map((app) => {
    const old = byId.get(app.id);
    return old !== undefined && JSON.stringify(old) === JSON.stringify(app) ? old : app;
  });
  const unchanged = next.length === current.length && next.every((app, i) => app === current[i]);
  return unchanged ? current : next;
}

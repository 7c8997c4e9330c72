import { describe, expect, it } from "vitest";
import type { GotifyApplication } from "../gotify";
import { reuseApplications } from "./applicationList";

const app = (id: number, name = `App ${id}`): GotifyApplication => ({
  id,
  name,
  description: "",
  internal: false,
  image: `image/${id}.png`,
});

describe("reuseApplications", () => {
  const current = [app(1), app(2), app(3)];

  it.each([
    ["the same applications, fetched afresh", [app(1), app(2), app(3)], true, [true, true, true]],
    ["one renamed", [app(1), app(2, "Renamed"), app(3)], false, [true, false, true]],
    ["one added", [app(1), app(2), app(3), app(4)], false, [true, true, true, false]],
    ["one removed", [app(1), app(3)], false, [true, true]],
    ["a new order", [app(3), app(1), app(2)], false, [true, true, true]],
  ])("%s", (_name, fetched, sameList, reused) => {
    const next = reuseApplications(current, fetched);
    expect(next === current).toBe(sameList);
    expect(next).toEqual(fetched);
    expect(next.map((a) => current.includes(a))).toEqual(reused);
  });
});

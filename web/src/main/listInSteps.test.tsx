// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { afterEach, expect, it } from "vitest";
import type { GotifyMessage } from "../gotify";
import { rowsAddedPerCommit, useListInSteps } from "./listInSteps";
import { messages } from "./testing/fakeDeps";

afterEach(cleanup);

// Every list the view committed, in order.
function mountSteps(first: readonly GotifyMessage[]) {
  const commits: number[][] = [];
  function View({ list }: { list: readonly GotifyMessage[] }) {
    const steps = useListInSteps(list);
    useLayoutEffect(() => {
      steps.shown(steps.list);
      commits.push(steps.list.map((m) => m.id));
    });
    return null;
  }
  const view = render(<View list={first} />);
  return { commits, show: (list: readonly GotifyMessage[]) => act(() => view.rerender(<View list={list} />)) };
}

it("a burst that replaces the whole list reaches the screen in steps of at most the step", async () => {
  const { commits, show } = mountSteps(messages(1, 200));
  const burst = messages(1001, 1200);
  await show(burst);
  expect(commits.at(-1)).toEqual(burst.map((m) => m.id));
  for (let i = 1; i < commits.length; i++) {
    const before = new Set(commits[i - 1]);
    expect(commits[i].filter((id) => !before.has(id)).length).toBeLessThanOrEqual(rowsAddedPerCommit);
  }
});

it("a message or two are drawn in the commit that brings them", async () => {
  const { commits, show } = mountSteps(messages(1, 200));
  await show(messages(3, 202));
  expect(commits.slice(1)).toEqual([messages(3, 202).map((m) => m.id)]);
});

import { afterEach, describe, expect, it } from "vitest";
import { deferred, type Deferred } from "../shell/fakeNative";
import { FakeShellStores } from "./fakeShellStores";
import { createLocalStateStore, emptyLocalState, type LocalState } from "./localState";

const FILE = "local_state.json";

let fake: FakeShellStores;
afterEach(() => fake.uninstall());

function setUp(state?: unknown) {
  fake = new FakeShellStores(state === undefined ? {} : { [FILE]: { state } });
  return createLocalStateStore();
}

const marks = (pinned: number[] = [], dismissed: number[] = [], read: number[] = []): LocalState => ({
  pinnedIds: new Set(pinned),
  dismissedIds: new Set(dismissed),
  readIds: new Set(read),
});

const writtenStates = () => (fake.saved.get(FILE) ?? []).map((text) => JSON.parse(text).state);

// Holds every save until the test lets it go; `failNext` makes the next released save fail.
function holdSaves() {
  const held: Deferred<void>[] = [];
  fake.before.set("plugin:store|save", () => {
    const gate = deferred<void>();
    held.push(gate);
    return gate.promise;
  });
  return held;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("loading", () => {
  it.each<[string, unknown, LocalState]>([
    ["no file", undefined, marks()],
    [
      "ids in any order, repeated",
      { pinned: [10, 9, 100, 9], dismissed: [3], read: [1, 2] },
      marks([9, 10, 100], [3], [1, 2]),
    ],
    ["a state without read", { pinned: [1], dismissed: [] }, marks([1])],
    ["a state that is not a record", ["pinned"], marks()],
    ["arrays that are not arrays", { pinned: "1,2", dismissed: { 0: 1 }, read: null }, marks()],
    [
      "ids that are not safe integers",
      { pinned: [1.5, "2", 2 ** 53, -4, null, 7], dismissed: [true], read: [1e300] },
      marks([-4, 7]),
    ],
  ])("%s", async (_, state, expected) => {
    const store = setUp(state);
    expect(await store.loadLocalState()).toEqual(expected);
  });
});

describe("saving", () => {
  it("writes ascending numeric arrays and saves the file", async () => {
    const store = setUp({ pinned: [10, 9, 100] });
    await store.saveLocalState(await store.loadLocalState());
    expect(writtenStates()).toEqual([{ pinned: [9, 10, 100], dismissed: [], read: [] }]);
  });

  it("writes one value at a time: of A, B and C handed in quickly, A then C, and all settle after C", async () => {
    const store = setUp();
    const held = holdSaves();
    const settled: string[] = [];
    const calls = (["A", "B", "C"] as const).map((name, i) =>
      store.saveLocalState(marks([i + 1])).then(() => settled.push(name)),
    );
    await settle();
    expect(held).toHaveLength(1);
    held[0].resolve();
    await settle();
    expect(settled).toEqual([]);
    expect(held).toHaveLength(2);
    held[1].resolve();
    await Promise.all(calls);
    expect(writtenStates().map((s) => s.pinned)).toEqual([[1], [3]]);
    expect(settled).toEqual(["A", "B", "C"]);
  });

  it("goes on after a failed write, and every caller of that chain sees the failure", async () => {
    const store = setUp();
    const held = holdSaves();
    const first = store.saveLocalState(marks([1]));
    const second = store.saveLocalState(marks([2]));
    await settle();
    held[0].reject("disk full");
    await settle();
    held[1].resolve();
    await expect(first).rejects.toBe("disk full");
    await expect(second).rejects.toBe("disk full");
    expect(writtenStates().map((s) => s.pinned)).toEqual([[2]]);
    // A new chain starts clean.
    fake.before.delete("plugin:store|save");
    await expect(store.saveLocalState(marks([3]))).resolves.toBeUndefined();
  });

  it("resetLocalState during a write writes the empty marks right after it", async () => {
    const store = setUp();
    const held = holdSaves();
    const saving = store.saveLocalState(marks([1], [2], [3]));
    const reset = store.resetLocalState();
    await settle();
    held[0].resolve();
    await settle();
    held[1].resolve();
    await saving;
    expect(await reset).toBe(emptyLocalState);
    expect(writtenStates().at(-1)).toEqual({ pinned: [], dismissed: [], read: [] });
  });

  it("tries a failed opening again at the next call", async () => {
    const store = setUp();
    let failures = 1;
    fake.before.set("plugin:store|load", () => {
      if (failures-- > 0) throw "store unavailable";
    });
    await expect(store.saveLocalState(marks([1]))).rejects.toBe("store unavailable");
    await store.saveLocalState(marks([2]));
    expect(writtenStates()).toEqual([{ pinned: [2], dismissed: [], read: [] }]);
  });
});

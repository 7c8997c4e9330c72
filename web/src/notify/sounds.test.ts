import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  closeSoundContext,
  normalizeNotificationSound,
  playNotificationSound,
  resumeTimeoutMs,
  shouldPlaySound,
} from "./sounds";

// A Web Audio stand-in that records what the player schedules.
type Call = [string, ...unknown[]];

class FakeParam {
  constructor(readonly calls: Call[]) {}
  setValueAtTime(v: number, t: number) {
    this.calls.push(["set", v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.calls.push(["ramp", v, t]);
  }
}

class FakeOscillator {
  type = "sine";
  readonly frequencyCalls: Call[] = [];
  readonly frequency = new FakeParam(this.frequencyCalls);
  started = -1;
  stopped = -1;
  connectedTo: unknown = null;
  connect(node: unknown) {
    this.connectedTo = node;
  }
  start(t: number) {
    this.started = t;
  }
  stop(t: number) {
    this.stopped = t;
  }
}

class FakeGain {
  readonly gainCalls: Call[] = [];
  readonly gain = new FakeParam(this.gainCalls);
  connectedTo: unknown = null;
  connect(node: unknown) {
    this.connectedTo = node;
  }
}

let contexts: FakeContext[] = [];
let startSuspended = false;
let resumeNeverSettles = false;
// As engines may do: closing a context fails the resume it has pending.
let closeRejectsResume = false;

class FakeContext {
  state: "running" | "suspended" | "closed" = startSuspended ? "suspended" : "running";
  currentTime = 10;
  readonly destination = { destination: true };
  readonly oscillators: FakeOscillator[] = [];
  readonly gains: FakeGain[] = [];
  closeCalls = 0;
  #resolveResume: (() => void) | null = null;
  #rejectResume: ((error: Error) => void) | null = null;
  constructor() {
    contexts.push(this);
  }
  createOscillator() {
    const o = new FakeOscillator();
    this.oscillators.push(o);
    return o;
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
  resume() {
    if (resumeNeverSettles) return new Promise<void>(() => undefined);
    return new Promise<void>((resolve, reject) => {
      this.#resolveResume = () => {
        this.state = "running";
        resolve();
      };
      this.#rejectResume = reject;
    });
  }
  finishResume() {
    this.#resolveResume?.();
  }
  close() {
    this.closeCalls++;
    this.state = "closed";
    if (closeRejectsResume) this.#rejectResume?.(new Error("InvalidStateError: the context was closed"));
    return Promise.resolve();
  }
}

const on = (change: Record<string, unknown> = {}) => ({
  enabled: true,
  volume: 100,
  mode: "all",
  preset: "chime",
  ...change,
});

beforeEach(() => {
  contexts = [];
  startSuspended = false;
  resumeNeverSettles = false;
  closeRejectsResume = false;
  vi.useFakeTimers();
  vi.stubGlobal("AudioContext", FakeContext);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  closeSoundContext();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("which messages sound", () => {
  it.each([
    // mode, priority, sounds
    ["all", 0, true],
    ["all", 7, true],
    ["high-and-critical", 7, false],
    ["high-and-critical", 8, true],
    ["critical-only", 8, false],
    ["critical-only", 9, true],
    ["high-and-critical", 9, true],
    ["critical-only", 10, true],
    ["nonsense", 1, true], // an unknown mode acts as "all"
  ])("mode %s, priority %d: %s", (mode, priority, expected) => {
    expect(shouldPlaySound(on({ mode }), priority)).toBe(expected);
  });

  it.each([
    [{ enabled: false }, false],
    [{ enabled: "true" }, false],
    [{ enabled: 1 }, false],
    [{ volume: 0 }, false],
    [{ volume: 0.4 }, false], // rounds to 0
    [{ volume: Number.NaN }, true], // the default volume
  ])("%j sounds: %s", (change, expected) => {
    expect(shouldPlaySound(on(change), 10)).toBe(expected);
  });

  it.each([
    [undefined, { enabled: false, volume: 45, mode: "all", preset: "chime" }],
    [
      { enabled: true, volume: 150, mode: "x", preset: "bell" },
      { enabled: true, volume: 100, mode: "all", preset: "chime" },
    ],
    [
      { enabled: "yes", volume: 44.5 },
      { enabled: false, volume: 45, mode: "all", preset: "chime" },
    ],
    [{ volume: Number.POSITIVE_INFINITY }, { enabled: false, volume: 45, mode: "all", preset: "chime" }],
    [
      { volume: -3, mode: "critical-only", preset: "alert" },
      { enabled: false, volume: 0, mode: "critical-only", preset: "alert" },
    ],
  ])("normalises %j", (stored, expected) => {
    expect(normalizeNotificationSound(stored)).toEqual(expected);
  });
});

describe("playing", () => {
  it.each([
    // preset, waveform, [frequency, start s, end s] per note, close after ms
    [
      "soft",
      "sine",
      [
        [523.25, 0, 0.09],
        [659.25, 0.09, 0.21],
      ],
      290,
    ],
    [
      "chime",
      "sine",
      [
        [659.25, 0, 0.08],
        [880, 0.09, 0.23],
      ],
      310,
    ],
    [
      "alert",
      "square",
      [
        [880, 0, 0.09],
        [1174.66, 0.11, 0.27],
      ],
      350,
    ],
  ])("%s: two %s notes, then the context closes", async (preset, waveform, notes, closeMs) => {
    await playNotificationSound(on({ preset, volume: 45 }), 5);
    const [context] = contexts;
    expect(context.oscillators).toHaveLength(2);
    const t0 = context.currentTime;
    const peak = 0.45 * 0.18;
    (notes as number[][]).forEach(([frequency, start, end], i) => {
      const s = t0 + start;
      const e = t0 + end;
      const osc = context.oscillators[i];
      const gain = context.gains[i];
      expect(osc.type).toBe(waveform);
      expect(osc.frequencyCalls).toEqual([["set", frequency, s]]);
      expect(gain.gainCalls.map(([kind, v]) => [kind, v])).toEqual([
        ["set", 0.0001],
        ["ramp", peak],
        ["ramp", 0.0001],
      ]);
      const times = gain.gainCalls.map((c) => c[2] as number);
      expect(times[0]).toBeCloseTo(s, 9);
      expect(times[1]).toBeCloseTo(s + 0.015, 9);
      expect(times[2]).toBeCloseTo(e, 9);
      expect(osc.started).toBeCloseTo(s, 9);
      expect(osc.stopped).toBeCloseTo(e + 0.02, 9);
      expect(osc.connectedTo).toBe(gain);
      expect(gain.connectedTo).toBe(context.destination);
    });
    vi.advanceTimersByTime(closeMs - 1);
    expect(context.closeCalls).toBe(0);
    vi.advanceTimersByTime(1);
    expect(context.closeCalls).toBe(1);
  });

  it("reaches 0.18 at full volume and never ramps to zero at the quietest", async () => {
    await playNotificationSound(on({ volume: 100 }), 5);
    await playNotificationSound(on({ volume: 0.5 }), 5); // rounds to 1
    expect(contexts[0].gains[0].gainCalls[1][1]).toBeCloseTo(0.18, 12);
    expect(contexts[1].gains[0].gainCalls[1][1]).toBeCloseTo(0.0018, 12);
  });

  it("creates no context when the sound is off or the priority is not admitted", async () => {
    await playNotificationSound(on({ enabled: false }), 10);
    await playNotificationSound(on({ volume: 0 }), 10);
    await playNotificationSound(on({ mode: "critical-only" }), 8);
    expect(contexts).toHaveLength(0);
  });

  it("plays nothing and logs nothing without an audio facility", async () => {
    vi.stubGlobal("AudioContext", undefined);
    await expect(playNotificationSound(on(), 10)).resolves.toBeUndefined();
    expect(console.warn).not.toHaveBeenCalled();
  });

  it("cuts the first sound off when a second starts; only the second remains and closes 80 ms after its last note", async () => {
    await playNotificationSound(on(), 5);
    vi.advanceTimersByTime(50);
    await playNotificationSound(on(), 5);
    const [first, second] = contexts;
    expect(first.closeCalls).toBe(1);
    expect(second.closeCalls).toBe(0);
    vi.advanceTimersByTime(309);
    expect(second.closeCalls).toBe(0);
    vi.advanceTimersByTime(1);
    expect([first.closeCalls, second.closeCalls]).toEqual([1, 1]);
  });

  it("gives up a suspended context that is overtaken while resuming", async () => {
    startSuspended = true;
    const first = playNotificationSound(on(), 5);
    startSuspended = false;
    await playNotificationSound(on(), 5);
    contexts[0].finishResume();
    await first;
    expect(contexts[0].oscillators).toHaveLength(0);
    expect(contexts[0].state).toBe("closed");
    expect(contexts[1].oscillators).toHaveLength(2);
  });

  it("an overtaken sound whose resume fails as it is closed leaves the newer one playing", async () => {
    startSuspended = true;
    closeRejectsResume = true;
    const first = playNotificationSound(on(), 5);
    startSuspended = false;
    await playNotificationSound(on(), 5);
    await first;
    expect(contexts[0].oscillators).toHaveLength(0);
    expect(contexts[1].oscillators).toHaveLength(2);
    expect(contexts[1].closeCalls).toBe(0);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it("plays once a suspended context resumes", async () => {
    startSuspended = true;
    const playing = playNotificationSound(on(), 5);
    contexts[0].finishResume();
    await playing;
    expect(contexts[0].oscillators).toHaveLength(2);
  });

  it("does not hang on a resume that never settles: it logs, closes and returns", async () => {
    startSuspended = true;
    resumeNeverSettles = true;
    const playing = playNotificationSound(on(), 5);
    await vi.advanceTimersByTimeAsync(resumeTimeoutMs);
    await expect(playing).resolves.toBeUndefined();
    expect(contexts[0].oscillators).toHaveLength(0);
    expect(contexts[0].closeCalls).toBe(1);
    expect(console.warn).toHaveBeenCalledWith("[sound]", "notification sound failed:", expect.any(Error));
  });

  it("never fails towards its caller and logs a failing close", async () => {
    vi.stubGlobal(
      "AudioContext",
      class extends FakeContext {
        override createOscillator(): FakeOscillator {
          throw new Error("no oscillator");
        }
        override close() {
          this.closeCalls++;
          return Promise.reject(new Error("busy"));
        }
      },
    );
    await expect(playNotificationSound(on(), 5)).resolves.toBeUndefined();
    await Promise.resolve();
    expect(console.warn).toHaveBeenCalledWith(
      "[sound]",
      "notification sound failed:",
      expect.objectContaining({ message: "no oscillator" }),
    );
    expect(console.warn).toHaveBeenCalledWith(
      "[sound]",
      "audio context close failed:",
      expect.objectContaining({ message: "busy" }),
    );
  });
});

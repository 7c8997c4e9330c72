// Short generated notification tones: two notes of a preset through Web Audio. Only the main
// window plays them; one audio context at a time, closed shortly after its last note.
import { logWarn } from "../log";
import { priorityTier, type PriorityTier } from "../messages/priority";
import {
  defaultNotificationSound,
  normalizeNotificationSound,
  soundModes,
  soundPresets,
  type NotificationSound,
  type SoundMode,
  type SoundPreset,
} from "../persistence";

export { defaultNotificationSound, normalizeNotificationSound, soundModes, soundPresets };

export interface SoundNote {
  frequency: number;
  startsAtMs: number;
  durationMs: number;
}

export const soundPresetNotes: Readonly<Record<SoundPreset, readonly SoundNote[]>> = {
  soft: [
    { frequency: 523.25, startsAtMs: 0, durationMs: 90 },
    { frequency: 659.25, startsAtMs: 90, durationMs: 120 },
  ],
  chime: [
    { frequency: 659.25, startsAtMs: 0, durationMs: 80 },
    { frequency: 880, startsAtMs: 90, durationMs: 140 },
  ],
  alert: [
    { frequency: 880, startsAtMs: 0, durationMs: 90 },
    { frequency: 1174.66, startsAtMs: 110, durationMs: 160 },
  ],
};

const admitted: Readonly<Record<SoundMode, readonly PriorityTier[]>> = {
  all: ["low", "normal", "high", "critical"],
  "high-and-critical": ["high", "critical"],
  "critical-only": ["critical"],
};

/** The gain at full volume; a note's level is volume / 100 of it. */
export const fullVolumeGain = 0.18;
const silentGain = 0.0001;
const attackSeconds = 0.015;
const stopAfterReleaseSeconds = 0.02;
/** The context is closed this long after the last note ends. */
export const closeAfterLastNoteMs = 80;
/** A background page's context may stay suspended: resume() then never settles. */
export const resumeTimeoutMs = 1000;

export function shouldPlaySound(stored: unknown, priority: number): boolean {
  const sound = normalizeNotificationSound(stored);
  if (!sound.enabled || sound.volume === 0) return false;
  return admitted[sound.mode].includes(priorityTier(priority));
}

type AudioContextClass = new () => AudioContext;

function audioContextClass(): AudioContextClass | undefined {
  const g = globalThis as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return g.AudioContext ?? g.webkitAudioContext;
}

let current: AudioContext | null = null;
let closeTimer: ReturnType<typeof setTimeout> | null = null;

function closeQuietly(context: AudioContext): void {
  if (context.state === "closed") return;
  context.close().catch((error: unknown) => logWarn("sound", "audio context close failed:", error));
}

/** Ends the current sound at once. */
export function closeSoundContext(): void {
  if (closeTimer !== null) {
    clearTimeout(closeTimer);
    closeTimer = null;
  }
  const context = current;
  current = null;
  if (context) closeQuietly(context);
}

const timedOut = Symbol("timed out");

function resumeWithin(context: AudioContext, ms: number): Promise<void | typeof timedOut> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<typeof timedOut>((resolve) => {
    timer = setTimeout(() => resolve(timedOut), ms);
  });
  return Promise.race([context.resume(), timeout]).finally(() => clearTimeout(timer));
}

function schedule(context: AudioContext, sound: NotificationSound): void {
  const t0 = context.currentTime;
  const peak = Math.max((sound.volume / 100) * fullVolumeGain, silentGain);
  for (const note of soundPresetNotes[sound.preset]) {
    const s = t0 + note.startsAtMs / 1000;
    const e = s + note.durationMs / 1000;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = sound.preset === "alert" ? "square" : "sine";
    oscillator.frequency.setValueAtTime(note.frequency, s);
    gain.gain.setValueAtTime(silentGain, s);
    gain.gain.exponentialRampToValueAtTime(peak, s + attackSeconds);
    gain.gain.exponentialRampToValueAtTime(silentGain, e);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(s);
    oscillator.stop(e + stopAfterReleaseSeconds);
  }
  const lastEndMs = Math.max(...soundPresetNotes[sound.preset].map((n) => n.startsAtMs + n.durationMs));
  closeTimer = setTimeout(() => {
    closeTimer = null;
    if (current === context) current = null;
    closeQuietly(context);
  }, lastEndMs + closeAfterLastNoteMs);
}

/** Plays the tones for a message of `priority` when the stored record allows it. Never rejects. */
export async function playNotificationSound(stored: unknown, priority: number): Promise<void> {
  if (!shouldPlaySound(stored, priority)) return;
  const sound = normalizeNotificationSound(stored);
  const AudioContextClass = audioContextClass();
  if (!AudioContextClass) return;
  closeSoundContext();
  let context: AudioContext | null = null;
  try {
    context = new AudioContextClass();
    current = context;
    if (context.state === "suspended") {
      const resumed = await resumeWithin(context, resumeTimeoutMs);
      if (current !== context) {
        // A newer sound started meanwhile: this one gives up.
        if ((context.state as AudioContextState) !== "closed") context.close().catch(() => undefined);
        return;
      }
      if (resumed === timedOut) throw new Error(`audio context did not resume within ${resumeTimeoutMs} ms`);
    }
    schedule(context, sound);
  } catch (error) {
    // Overtaken (a newer sound closed this one while it resumed): the newer one plays on.
    if (context !== null && current !== context) {
      closeQuietly(context);
      return;
    }
    logWarn("sound", "notification sound failed:", error);
    closeSoundContext();
  }
}

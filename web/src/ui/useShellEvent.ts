import { useEffect, useRef } from "react";
import { listen, type ShellEvent, type UnlistenFn } from "../shell";

/**
 * Runs a registration that resolves to its removal and returns a function that undoes it. When
 * that function is called before the registration has resolved, the registration is removed as
 * soon as it does; `alive` tells handlers whether they still count, so nothing that arrives in
 * between is handled. A failed registration goes to `onError` (ignored by default).
 */
export function subscribeWhileMounted(
  register: (alive: () => boolean) => Promise<UnlistenFn>,
  onError: (reason: unknown) => void = () => undefined,
): () => void {
  let active = true;
  let unlisten: UnlistenFn | undefined;
  const alive = () => active;
  let pending: Promise<UnlistenFn>;
  try {
    pending = register(alive);
  } catch (reason) {
    onError(reason);
    return () => undefined;
  }
  pending.then(
    (remove) => {
      if (active) unlisten = remove;
      else remove();
    },
    (reason) => {
      if (active) onError(reason);
    },
  );
  return () => {
    if (!active) return;
    active = false;
    unlisten?.();
    unlisten = undefined;
  };
}

export interface ShellEventOptions {
  /** While false nothing is registered. */
  enabled?: boolean;
  onError?: (reason: unknown) => void;
}

/**
 * Hands every `event` sent to this window to `handler` while the component is mounted. The
 * handler may change between renders without registering again; under strict mode's double
 * mount the first registration is removed, so each event is handled once.
 */
export function useShellEvent<T = unknown>(
  event: string,
  handler: (payload: T, event: ShellEvent<T>) => unknown,
  { enabled = true, onError }: ShellEventOptions = {},
): void {
  const handlerRef = useRef(handler);
  const onErrorRef = useRef(onError);
  useEffect(() => {
    handlerRef.current = handler;
    onErrorRef.current = onError;
  });

  useEffect(() => {
    if (!enabled) return;
    return subscribeWhileMounted(
      (alive) =>
        listen<T>(event, (e) => {
          if (alive()) return handlerRef.current(e.payload, e);
        }),
      (reason) => onErrorRef.current?.(reason),
    );
  }, [event, enabled]);
}

// The text of a number field that stores what it commits. The field stays usable while its stores
// run (a disabled field loses the keyboard focus in the web view, and a held arrow key its steps),
// so the text must not be thrown back to a stored value that a newer step has already passed.
import { useEffect, useRef, useState } from "react";

export interface StoredText {
  text: string;
  setText: (text: string) => void;
  /**
   * Shows `next` and, when it differs from the value in force, hands it to `store`. The value in
   * force is the last one sent while stores of the field's own are running, else the stored one.
   * Once the last of them has settled the field shows the stored value (which the owner may have
   * rounded, or kept when it refused), unless the text was edited since.
   */
  send: (next: number, store: (next: number) => unknown) => Promise<unknown> | undefined;
}

export function useStoredText(value: number): StoredText {
  const [text, setText] = useState(String(value));
  const stored = useRef(value);
  stored.current = value;
  const pending = useRef(0);
  const lastSent = useRef(value);
  const lastShown = useRef("");
  // Counts the times the field's stores have all settled; drawn with the owner's answer to them.
  const [settled, setSettled] = useState(0);
  useEffect(() => {
    if (pending.current === 0) setText(String(value));
  }, [value]);
  useEffect(() => {
    // Read in the render that carries the stored value: when the store's promise settles, the
    // owner's new value may not have been drawn yet.
    if (settled > 0 && pending.current === 0)
      setText((now) => (now === lastShown.current ? String(stored.current) : now));
  }, [settled]);

  const send = (next: number, store: (next: number) => unknown) => {
    const shown = String(next);
    setText(shown);
    if (next === (pending.current > 0 ? lastSent.current : stored.current)) return undefined;
    pending.current++;
    lastSent.current = next;
    lastShown.current = shown;
    let result: Promise<unknown>;
    try {
      result = Promise.resolve(store(next));
    } catch (error) {
      result = Promise.reject(error);
    }
    const done = () => {
      pending.current--;
      if (pending.current === 0) setSettled((n) => n + 1);
    };
    result.then(done, done);
    return result;
  };

  return { text, setText, send };
}

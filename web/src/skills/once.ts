// Work started from an effect, once per change of what it depends on.
//
// In development, strict mode runs every mount effect, its clean-up and the effect again on the
// same component (refs kept). A command sent straight from such an effect would reach the core
// twice: `once` holds what the first run started, and a run with the same inputs gets that back
// instead of starting it again. A real new mount has new refs, so it starts afresh.
import { useCallback, useEffect, useRef, type RefObject } from "react";

interface Held {
  deps: readonly unknown[];
  value: unknown;
}

export type Once = <T>(slot: string, deps: readonly unknown[], start: () => T) => T;

const sameDeps = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

export function useOnce(): Once {
  const held = useRef(new Map<string, Held>());
  return useCallback(<T>(slot: string, deps: readonly unknown[], start: () => T): T => {
    const last = held.current.get(slot);
    if (last && sameDeps(last.deps, deps)) return last.value as T;
    const value = start();
    held.current.set(slot, { deps: [...deps], value });
    return value;
  }, []);
}

// True between mount and unmount, across strict mode's second mount: replies to work started by
// `once` check it when they arrive, not a flag of the effect run that started them.
export function useMounted(): RefObject<boolean> {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

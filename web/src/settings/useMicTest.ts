// A microphone level test: readings while it runs, stopped by the caller, a time limit or unmount.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, type UnlistenFn } from "../bridge";
import { MIC_TEST, startMicTest, stopMicTest } from "../kit";
import { pushLevel } from "../skills";

export interface MicReading {
  name: string;
  level: number;
  open: boolean;
  problem: string | null;
}

export function useMicTest(limitMs: number | null) {
  const [testing, setTesting] = useState(false);
  const [levels, setLevels] = useState<number[]>([]);
  const [reading, setReading] = useState<MicReading | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = useRef(0);
  const off = useRef<Promise<UnlistenFn> | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const end = useCallback((running: boolean) => {
    run.current += 1;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const unlisten = off.current;
    off.current = null;
    if (unlisten) void unlisten.then((f) => f()).catch(() => undefined);
    if (running) stopMicTest().catch(() => undefined);
  }, []);

  const stop = useCallback(() => {
    end(off.current !== null);
    setTesting(false);
  }, [end]);

  const start = useCallback(
    async (microphone: string | null) => {
      end(off.current !== null);
      const mine = run.current;
      setLevels([]);
      setReading(null);
      setError(null);
      // Listening first, so no early reading is missed.
      off.current = listen<MicReading>(MIC_TEST, (e) => {
        if (run.current !== mine) return;
        setReading(e.payload);
        setLevels((l) => pushLevel(l, e.payload.level));
      });
      try {
        await startMicTest(microphone);
      } catch (err) {
        if (run.current === mine) {
          end(false);
          setTesting(false);
          setError(err instanceof Error ? err.message : String(err));
        }
        return false;
      }
      if (run.current !== mine) return false;
      setTesting(true);
      if (limitMs !== null) timer.current = setTimeout(() => stop(), limitMs);
      return true;
    },
    [end, limitMs, stop],
  );

  // Running or still starting: `testing` turns true only once the core has answered.
  const active = useCallback(() => off.current !== null, []);

  useEffect(() => () => end(off.current !== null), [end]);
  return { testing, active, levels, reading, error, setError, start, stop };
}

// A streamed value shown at most once per animation frame, whatever the rate it changes at. The
// first change after a quiet frame shows at once; later ones in the same frame wait for the next.
import { useEffect, useReducer, useRef } from "react";

export function useFrameValue<T>(value: T): T {
  const latest = useRef(value);
  const shown = useRef(value);
  // Open when no new value was shown since the last frame began.
  const open = useRef(true);
  const frame = useRef(0);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  latest.current = value;
  if (open.current && !Object.is(value, shown.current)) {
    shown.current = value;
    open.current = false;
  }
  useEffect(() => {
    if (open.current || frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      open.current = true;
      if (!Object.is(latest.current, shown.current)) redraw();
    });
  });
  useEffect(
    () => () => {
      cancelAnimationFrame(frame.current);
      frame.current = 0;
      open.current = true;
    },
    [],
  );
  return shown.current;
}

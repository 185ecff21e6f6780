// Which keys of a lesson's shortcut show pressed: from the page's own key events, and from the
// core's report of the global shortcut, which the desktop grabs before the page sees it.
import { useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { listen, SHELL_EVENTS } from "../bridge";
import { LUMOVA_SHORTCUT_KEY } from "../kit/events";

export const SHORTCUT_HOLD_MS = 1500;

type KeyLike = Pick<KeyboardEvent, "key" | "code">;

const isMac = () => typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");

export function keyMatches(token: string, e: KeyLike, mac = isMac()): boolean {
  switch (token) {
    case "Ctrl":
    case "Control":
      return e.key === "Control";
    case "CommandOrControl":
      return e.key === (mac ? "Meta" : "Control");
    case "Super":
    case "Meta":
    case "Cmd":
    case "Command":
      return e.key === "Meta";
    case "Alt":
    case "Option":
      return e.key === "Alt";
    case "Shift":
      return e.key === "Shift";
    case "Space":
      return e.code === "Space";
    default:
      return (
        e.key.toUpperCase() === token.toUpperCase() ||
        e.code === token ||
        e.code === `Key${token}` ||
        e.code === `Digit${token}`
      );
  }
}

export function useHeldKeys(accelerator: string, lesson: "write" | "dictate"): boolean[] {
  const tokens = accelerator.split("+");
  const [held, setHeld] = useState<boolean[]>(() => tokens.map(() => false));
  const [shortcut, setShortcut] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const list = accelerator.split("+");
    setHeld(list.map(() => false));
    setShortcut(false);
    const mark = (e: KeyboardEvent, down: boolean) =>
      setHeld((h) => list.map((t, i) => (keyMatches(t, e) ? down : (h[i] ?? false))));
    const onDown = (e: KeyboardEvent) => mark(e, true);
    const onUp = (e: KeyboardEvent) => mark(e, false);
    const onBlur = () => setHeld(list.map(() => false));
    window.addEventListener("keydown", onDown);
    window.addEventListener("keyup", onUp);
    window.addEventListener("blur", onBlur);
    const offFocus = listen<boolean>(SHELL_EVENTS.focus, (e) => {
      if (e.payload === false) onBlur();
    });
    const off = listen<{ shortcut: string; pressed: boolean }>(LUMOVA_SHORTCUT_KEY, (e) => {
      if (e.payload?.shortcut !== lesson) return;
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      // Drawn in this task rather than a later one: the press is shown as soon as it is known.
      flushSync(() => setShortcut(e.payload.pressed === true));
      if (e.payload.pressed === true) timer.current = setTimeout(() => setShortcut(false), SHORTCUT_HOLD_MS);
    });
    return () => {
      window.removeEventListener("keydown", onDown);
      window.removeEventListener("keyup", onUp);
      window.removeEventListener("blur", onBlur);
      void off.then((f) => f()).catch(() => undefined);
      void offFocus.then((f) => f()).catch(() => undefined);
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
    };
  }, [accelerator, lesson]);

  return tokens.map((_, i) => shortcut || (held[i] ?? false));
}

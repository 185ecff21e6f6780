// Accelerator texts: shown with the UI language's key names, and recorded from key presses.
import { uiCatalog } from "../i18n";

const isMac = () => typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");

function keyLabel(token: string, mac: boolean): string {
  const keys = uiCatalog.main.shortcut.keys;
  switch (token) {
    case "CommandOrControl":
      return mac ? "⌘" : keys.ctrl;
    case "Super":
      return mac ? "⌘" : "Win";
    case "Alt":
      return mac ? "⌥" : "Alt";
    case "Control":
    case "Ctrl":
      return keys.ctrl;
    case "Shift":
      return keys.shift;
    case "Space":
      return keys.space;
    default:
      return token;
  }
}

export function formatAccelerator(accelerator: string): string {
  // A record without the shortcut (an older or damaged one) shows no keys rather than breaking
  // the page.
  if (typeof accelerator !== "string" || accelerator === "") return "";
  const mac = isMac();
  return accelerator
    .split("+")
    .map((t) => keyLabel(t, mac))
    .join("+");
}

type KeyEventLike = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

const MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "OS"]);

export function acceleratorFromKeyEvent(e: KeyEventLike): string | null {
  if (MODIFIERS.has(e.key)) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey) parts.push("Super");
  let main: string;
  if (/^[a-zA-Z]$/.test(e.key)) main = e.key.toUpperCase();
  else if (e.code.startsWith("Digit")) main = e.code.slice("Digit".length);
  else main = e.code;
  parts.push(main);
  return parts.join("+");
}

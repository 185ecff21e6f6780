// Keyboard-key components: key caps, combinations with their playback, key buttons, the brand key.
import { useEffect, useState, type ReactNode } from "react";
import { uiCatalog } from "../i18n";
import { brandKeyPreset, presets, presetStyle } from "./keyface";
import { prefersReducedMotion } from "./motion";

export type KeyCapSize = "sm" | "md" | "hero";

const capSizes: Record<KeyCapSize, { height: number; radius: number; pad: number; text: number }> = {
  sm: { height: 20, radius: 5, pad: 6, text: 10 },
  md: { height: 30, radius: 7, pad: 10, text: 13 },
  hero: { height: 72, radius: 14, pad: 20, text: 28 },
};
const capPresets = { sm: presets.keyCapSm, md: presets.keyCapMd, hero: presets.keyCapHero };

const cx = (...names: (string | false | null | undefined)[]) => names.filter(Boolean).join(" ");

export function KeyCap(props: { children: ReactNode; size?: KeyCapSize; pressed?: boolean; className?: string }) {
  const size = props.size ?? "md";
  const m = capSizes[size];
  return (
    <span
      className={cx("touche inline-flex items-center justify-center font-mono", props.className)}
      data-pressed={props.pressed ? "true" : undefined}
      style={{
        ...presetStyle(capPresets[size]),
        height: m.height,
        minWidth: m.height,
        borderRadius: m.radius,
        paddingLeft: m.pad,
        paddingRight: m.pad,
        fontSize: m.text,
      }}
    >
      {props.children}
    </span>
  );
}

export const PLAY_STEP_MS = 160;
export const PLAY_HOLD_MS = 380;

export function KeyCombo(props: {
  keys: string;
  size?: KeyCapSize;
  play?: number;
  held?: boolean;
  className?: string;
}) {
  const keys = props.keys.split("+");
  const [reached, setReached] = useState(-1);
  const n = keys.length;
  useEffect(() => {
    setReached(-1);
    if (!props.play || prefersReducedMotion()) return;
    const timers: ReturnType<typeof setTimeout>[] = [];
    for (let i = 0; i < n; i++) timers.push(setTimeout(() => setReached(i), i * PLAY_STEP_MS));
    timers.push(setTimeout(() => setReached(-1), (n - 1) * PLAY_STEP_MS + PLAY_HOLD_MS));
    return () => {
      timers.forEach(clearTimeout);
      setReached(-1);
    };
  }, [props.play, n]);
  const hero = props.size === "hero";
  return (
    <span
      className={cx("inline-flex items-center gap-1", props.className)}
      role="img"
      aria-label={keys.join(uiCatalog.main.shortcut.plus)}
    >
      {keys.map((k, i) => (
        <span key={i} className="inline-flex items-center gap-1">
          {i > 0 && <span className={cx("text-gris", hero ? "text-2xl" : "text-xs")}>+</span>}
          <KeyCap size={props.size} pressed={props.held || i <= reached}>
            {k}
          </KeyCap>
        </span>
      ))}
    </span>
  );
}

export function KeyButton(props: {
  children: ReactNode;
  onClick?: () => void;
  variant?: "blue" | "white";
  icon?: ReactNode;
  disabled?: boolean;
  type?: "button" | "submit" | "reset";
  pressed?: boolean;
  className?: string;
}) {
  const variant = props.variant ?? "blue";
  return (
    <button
      type={props.type ?? "button"}
      onClick={props.onClick}
      disabled={props.disabled}
      data-pressed={props.pressed ? "true" : undefined}
      className={cx(
        "touche inline-flex h-9 items-center gap-2 whitespace-nowrap px-4 text-sm font-semibold disabled:opacity-50",
        props.className,
      )}
      style={{ ...presetStyle(variant === "blue" ? presets.keyButtonBlue : presets.keyButtonWhite), borderRadius: 9 }}
    >
      {props.icon}
      {props.children}
    </button>
  );
}

export function BrandKey(props: { size?: number; className?: string }) {
  const size = props.size ?? 24;
  return (
    <span
      aria-hidden="true"
      className={cx("touche touche-k inline-flex items-center justify-center", props.className)}
      style={{ ...presetStyle(brandKeyPreset(size)), width: size, height: size, borderRadius: Math.round(size * 0.22) }}
    >
      <svg viewBox="0 0 24 24" width={Math.round(size * 0.6)} height={Math.round(size * 0.6)} fill="none">
        <path d="M7 4v16h10" stroke="#fff" strokeWidth="3.2" strokeLinecap="round" strokeLinejoin="round" />
        <circle cx="17" cy="7" r="2.2" fill="#fff" />
      </svg>
    </span>
  );
}

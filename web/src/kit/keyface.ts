// Key faces: the keyboard-key look of the kit, drawn with stacked shadows the theme reads.
import type { CSSProperties } from "react";

export interface Palette {
  face: string;
  border: string | null;
  edge: string;
  halo: string | null;
  shine: number | null;
  ink: string;
}

export const palettes = {
  blue: {
    face: "linear-gradient(180deg,#5B7CFF,#2F5BFF)",
    border: null,
    edge: "#1C3BC4",
    halo: "rgba(47,91,255,.45)",
    shine: 0.45,
    ink: "#FFFFFF",
  },
  white: {
    face: "linear-gradient(180deg,#FFFFFF,#EEF1F7)",
    border: "#DCE1EB",
    edge: "#C4CCDC",
    halo: "rgba(20,24,42,.16)",
    shine: 0.9,
    ink: "#14182A",
  },
  card: { face: "#FFFFFF", border: "#E1E6F0", edge: "#D5DCEB", halo: null, shine: null, ink: "#14182A" },
} satisfies Record<string, Palette>;

export type PaletteName = keyof typeof palettes;

export interface Preset {
  palette: PaletteName;
  depth: number;
  halo?: number;
}

export const presets = {
  keyCapSm: { palette: "white", depth: 2 },
  keyCapMd: { palette: "white", depth: 3 },
  keyCapHero: { palette: "white", depth: 6 },
  keyButtonBlue: { palette: "blue", depth: 4, halo: 40 },
  keyButtonWhite: { palette: "white", depth: 4 },
  keySelect: { palette: "white", depth: 3 },
} satisfies Record<string, Preset>;

export function brandKeyPreset(size: number): Preset {
  return { palette: "blue", depth: Math.max(2, Math.round(size * 0.075)), halo: size < 40 ? 0 : size };
}

export interface KeyFaceOptions {
  edge?: string;
  halo?: number;
}

export type KeyFaceStyle = CSSProperties & Record<`--${string}`, string>;

export function keyFaceStyle(palette: Palette, depth: number, options: KeyFaceOptions = {}): KeyFaceStyle {
  const inner: string[] = [];
  if (palette.shine !== null) inner.push(`inset 0 1.5px 0 rgba(255,255,255,${palette.shine})`);
  if (palette.border !== null) inner.push(`inset 0 0 0 1px ${palette.border}`);
  const edge = options.edge ?? palette.edge;
  const stack = (n: number) => {
    const out: string[] = [];
    for (let r = 1; r <= n; r++) out.push(`${r}px ${r}px 0 0 ${edge}`);
    return out;
  };
  const a = options.halo ?? 0;
  const glow: string[] = [];
  if (palette.halo !== null && a > 0) {
    glow.push(`0 ${Math.round(a * 0.3)}px ${Math.round(a * 0.6)}px -${Math.round(a * 0.2)}px ${palette.halo}`);
  }
  const d = Math.round(depth * 0.7);
  const join = (list: string[]) => (list.length ? list.join(",") : "none");
  return {
    "--face": palette.face,
    "--encre": palette.ink,
    "--d": `${d}px`,
    "--sh": join([...inner, ...stack(depth), ...glow]),
    "--sh-haut": join([...inner, ...stack(depth + 1), ...glow]),
    "--sh-bas": join([...inner, ...stack(depth - d)]),
  };
}

export function presetStyle(preset: Preset): KeyFaceStyle {
  return keyFaceStyle(palettes[preset.palette], preset.depth, { halo: preset.halo });
}

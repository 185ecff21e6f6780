// The microphone's input level: the last 40 readings as bars of a fixed width.
import { uiCatalog } from "../i18n";

export const LEVEL_BARS = 40;

export function pushLevel(levels: number[], level: number): number[] {
  return [...levels, level].slice(-LEVEL_BARS);
}

function barColour(level: number, active: boolean): string {
  if (!active) return "bg-gris-clair/40";
  if (level > 0.95) return "bg-ambre";
  if (level > 0.25) return "bg-bleu";
  return "bg-bleu/30";
}

export function LevelMeter({
  levels,
  active,
  className = "",
}: {
  levels: number[];
  active: boolean;
  className?: string;
}) {
  const shown = levels.slice(-LEVEL_BARS);
  const padded = [...Array<number>(LEVEL_BARS - shown.length).fill(0), ...shown];
  const last = shown.length > 0 ? shown[shown.length - 1] : 0;
  return (
    <div
      role="meter"
      aria-label={uiCatalog.main.microphone.volume}
      aria-valuemin={0}
      aria-valuemax={1}
      aria-valuenow={last}
      className={`flex h-6 items-center gap-[2px] ${className}`}
    >
      {padded.map((level, i) => (
        <span
          key={i}
          data-level-bar=""
          className={`w-[3px] rounded-full transition-[height] duration-75 motion-reduce:transition-none ${barColour(level, active)}`}
          style={{ height: `${Math.max(8, level * 100)}%` }}
        />
      ))}
    </div>
  );
}

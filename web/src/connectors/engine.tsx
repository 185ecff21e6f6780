// The engine marks: a dot per state and a badge with the engine's name. Every page draws its
// engine dots here, so the bar, the dictation view and the AI tab give one state one colour.
import type { CSSProperties, ReactNode } from "react";
import { uiCatalog } from "../i18n";
import type { EngineStatus, PlacementKind } from "../records";

// What a dot shows: where a request goes, or the automatic mode's choice between the two.
export type EngineDotState = PlacementKind | "auto";

export const autoDotStyle: CSSProperties = { background: "linear-gradient(90deg, #17914f 50%, #2f5bff 50%)" };

const dotColour: Record<PlacementKind, string> = { local: "bg-vert", remote: "bg-bleu", unavailable: "bg-destructive" };

// A placement or a run may name the local engine while that engine is in error (a picture is
// bound to it, or the run picked it before it failed): nothing can answer there, so its dot is
// the unavailable one, as the badge's words already say.
export function engineDotState(kind: EngineDotState, engine?: EngineStatus | null): EngineDotState {
  return kind === "local" && engine?.state === "error" ? "unavailable" : kind;
}

export function EngineDot({ kind, engine }: { kind: EngineDotState; engine?: EngineStatus | null }) {
  const state = engineDotState(kind, engine);
  return (
    <span
      aria-hidden="true"
      className={`inline-block size-2 shrink-0 rounded-full ${state === "auto" ? "" : dotColour[state]}`}
      style={state === "auto" ? autoDotStyle : undefined}
      data-testid="engine-dot"
      data-state={state}
    />
  );
}

// `engine`: the local engine's status, which the dot follows (see `engineDotState`).
export function EngineBadge(props: {
  kind: PlacementKind | null;
  engine?: EngineStatus | null;
  title?: string;
  label?: ReactNode;
  className?: string;
}) {
  if (!props.kind) return null;
  return (
    <span title={props.title} className={`inline-flex items-center gap-1.5 ${props.className ?? ""}`} data-testid="engine-badge">
      <EngineDot kind={props.kind} engine={props.engine} />
      <span>{props.label ?? uiCatalog.bar.engine[props.kind]}</span>
    </span>
  );
}
